#!/usr/bin/env python3
"""Fails when a function or type that the design documents name in backticks is not in the code.

The documents are the Markdown files of the design folder beside the repository. Every name in
backticks after a document's first numbered section heading that has
the form of a function or type name (CamelCase of two words or more; `A::B` counts as A) must
appear as an identifier in the engine's sources, comments not counted. NOT_BUILT holds the
names left out on purpose, each with its reason; a listed name that the code has after all
fails as well, so the list stays true. The folder lies beside the checkout in CI; elsewhere (the
CI variable unset or false) a missing folder ends the check as skipped, with exit code 77.

usage: names_in_code.py [SOURCE_ROOT [DOCUMENT_FOLDER]]   check the tree (documents by default in
                                                          the design folder beside SOURCE_ROOT)
       names_in_code.py --self-test                       show that a missing name and a stale entry fail
"""
import os
import pathlib
import re
import sys
import tempfile

SKIPPED = 77  # the test's SKIP_RETURN_CODE: ctest counts it as skipped, not passed
SECTION = re.compile(r"^# \w+ \d+\.\d+:", re.M)  # a numbered section: names before the first are overview

NOT_BUILT = {
    # One thing, two names in the documents: the code keeps the first and one name per thing.
    "InPlaceFilterFlag": "the same int as FilterSelfTestPassed, which the code keeps",
    "PackedAddSaturate32": "PackedAdd8888 in its form keeping the low bits; the code keeps that one function",
    "PackedAddSaturate16": "PackedAdd565 in its form keeping the low bits; the code keeps that one function",
    "PackedSubtractSaturate32": "the same subtraction as PackedSub8888, which the code keeps",
    "PackedSubtractSaturate16": "the same subtraction as PackedSub565, which the code keeps",
    "FlushDrawBatch": "the same flush as FlushVertexBatch, which the code keeps",
    # Platform and file formats: what the code reaches another way, or data with no code name.
    "CreateProcessA": "the ranking tool is started by its full path through CreateProcessW",
    "LzBlock": "a block format, read and written by DecodeLzBlock and its encoder",
    "ArchiveDirectoryRecord": "the archive's directory entries are parsed in place, not copied into a record",
    "ArchiveKey": "the key is derived and applied by DeriveArchiveKey and ApplyArchiveKey",
    "BgraImageFile": "a file format, read by LoadBgraImage",
    "JobParamBlock": "the packed bytes of AsyncJob::params, written and read by the JobParam calls",
    "SoftImageHandle": "a handle of kHandleTypeSoftImage, a plain HandleId",
    "FontType": "the font type is a plain int of bits (kFontEdgeBit, kFontAntialiasBit)",
    "SoundPlayType": "the play type is a plain int argument",
    "DrawFlags": "the flag word is the plain uint32_t flags argument of PrepareDeviceForDraw",
    "EngineLock": "the lock is EngineLockRecord, taken by LockEngine",
    # Tables and caches kept as module state under their own field names.
    "BitCountTable": "built by BuildBitCountTable into the font module's record",
    "EdgeMaskTable": "the edge masks are kEdgeMask2 to kEdgeMask4",
    "ProgrammableShadersInUse": "the flag is the shader record's available field",
    "BasicShaderArchive": "the built-in shader blocks are kBasicShaderBlock and its siblings",
    "FilterShaderArchive": "the built-in shader blocks are kFilterShaderBlock and its siblings",
    "ModelShaderCodeTable": "the built-in shader blocks are kModelShaderBlock and its siblings",
    "RgbaMixShaderTable": "the built-in shader blocks are kRgbaMixShaderBlock and its siblings",
    "StageProgramTable": "stage programmes are built by BuildStageProgramme, not held in a table",
    "TextureFormatTable": "the texture formats are kept by texture_formats.cpp under its own names",
    "MemoryTextureCache": "the staging textures are kept by AcquireMemoryTexture's module record",
    "ScreenSurfaces": "the screen's surfaces are fields of the Direct3D record",
    "DeviceCapsSummary": "the caps are fields of the device profile",
    "MemImgColorFormatCache": "the formats are kept by GetMemImgColorFormat",
    "MemImgPaletteScratch": "a field of the software renderer's record (paletteScratch)",
    "MemImgRunLengthTable": "built by BuildRunLengthTable into the memory image",
    "RotateRowTables": "the rotated draw's row tables are a buffer of the rasteriser (kRotateRowCapacity rows)",
    "TextAlphaWorkImage": "TextWorkImage(withAlpha) gives either of the two work images",
    "TriangleEdgeSegment": "the rasteriser's edge segment is EdgeSegment",
    "TriangleRasterState": "the rasteriser's state lives in its own record",
    "IndexBufferHandleRecord": "both buffer handle types share one record type, BufferHandleRecord",
    "VertexBufferHandleRecord": "both buffer handle types share one record type, BufferHandleRecord",
    # Calls the code does not need as functions of their own.
    "BufferLock": "buffers are locked through LockVertexBufferAsync and LockIndexBufferAsync",
    "BufferUnlock": "buffers are unlocked through the Unlock...BufferAsync calls",
    "LockBufferAsync": "one call per buffer kind: LockVertexBufferAsync, LockIndexBufferAsync",
    "UnlockBufferAsync": "one call per buffer kind: UnlockVertexBufferAsync, UnlockIndexBufferAsync",
    "ReleaseDirect3DObject": "the Direct3D objects are released through ReleaseComObject",
    "ReleaseDirectDrawObject": "the DirectDraw object is released through ReleaseComObject",
    "FlushVertexBatchRequest": "FlushVertexBatch takes the worker flag itself",
    "CreatePieceStagingTexture": "pieces are filled through FillPieceThroughStaging",
    "DeriveGraphicInto": "DeriveGraphic makes and links the derived graphic in one step",
    "LinkDerivedGraphic": "DeriveGraphic makes and links the derived graphic in one step",
    "ShareGraphicReloadData": "the reload data is shared by reference count inside the reload-data code",
    "DrawGraphicSoftware": "the software path of each draw call is its branch in the call",
    "DrawGraphicStretchedSoftware": "the software path of each draw call is its branch in the call",
    "DrawGraphicRotatedSoftware": "the software path of each draw call is its branch in the call",
    "DrawGraphicCornersSoftware": "the software path of each draw call is its branch in the call",
    "DrawGraphicQuadSoftware": "the software path of each draw call is its branch in the call",
    "DrawGraphicQuadFCore": "DrawGraphicQuadF holds the shared steps itself",
    "RefillSoftSoundPlayer": "RefillSoftSoundPlayersLocked refills every player in one loop",
}

BACKTICKED = re.compile(r"`([A-Za-z_]\w*)(?:::\w+)?`")
TYPE_OR_FUNCTION = re.compile(r"[A-Z][a-z0-9]+[A-Z]\w*")
SOURCE_SUFFIXES = {".cpp", ".h", ".c"}
# Comments and literals in one pass, so that "//" inside a string is no comment; literals are
# kept (a platform function is often named by the text handed to GetProcAddress).
LEXEMES = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")


def named_in_documents(folder):
    """Each function or type name of the numbered sections, with the first document that names it."""
    names = {}
    for document in sorted(folder.glob("*.md")):
        text = document.read_text(encoding="utf-8")
        first_section = SECTION.search(text)
        if not first_section:
            continue
        for match in BACKTICKED.finditer(text[first_section.start():]):
            if TYPE_OR_FUNCTION.fullmatch(match.group(1)):
                names.setdefault(match.group(1), document.name)
    return names


def identifiers_in_code(root):
    found = set()
    for path in root.rglob("*"):
        relative = path.relative_to(root).parts
        if path.suffix not in SOURCE_SUFFIXES or relative[0] in ("tests", ".git") or relative[0].startswith("build"):
            continue
        text = LEXEMES.sub(lambda m: " " if m.group(0).startswith("/") else m.group(0), path.read_text(errors="replace"))
        found.update(IDENTIFIER.findall(text))
    return found


def check(folder, root, not_built):
    names = named_in_documents(folder)
    found = identifiers_in_code(root)
    problems = [f"{name} ({document}) is not in the code" for name, document in sorted(names.items())
                if name not in found and name not in not_built]
    problems += [f"{name} is listed as not built but the code has it: drop it from NOT_BUILT"
                 for name in sorted(not_built) if name in found]
    problems += [f"{name} is listed as not built but no document names it" for name in sorted(not_built)
                 if name not in names]
    return problems


def self_test():
    """A name only in a comment and a stale list entry must fail; the complete tree must pass."""
    with tempfile.TemporaryDirectory() as folder:
        design, root = pathlib.Path(folder) / "design", pathlib.Path(folder) / "repo"
        design.mkdir()
        (root / "core").mkdir(parents=True)
        (design / "a.md").write_text("Overview `OverviewOnly`.\n# Section 1.1: x\n`DrawThing`(x), `Kind::Value`, "
                                     "`NotBuiltThing`, `plainField`.\n", encoding="utf-8")
        source = root / "core" / "a.cpp"
        source.write_text("int DrawThing(int x);\nenum Kind { Value };\n", encoding="utf-8")
        if check(design, root, {"NotBuiltThing": "reason"}):
            return ["the complete tree fails"]
        source.write_text('// DrawThing\nconst char* t = "// x"; enum Kind { Value }; int NotBuiltThing;\n',
                          encoding="utf-8")
        problems = check(design, root, {"NotBuiltThing": "reason"})
        wanted = ["DrawThing (a.md) is not in the code", "NotBuiltThing is listed as not built"]
        return [f"not caught: {w}" for w in wanted if not any(p.startswith(w) for p in problems)]


def main():
    here = pathlib.Path(__file__).resolve().parents[2]
    if sys.argv[1:] == ["--self-test"]:
        problems = self_test()
    else:
        root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here
        design = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else root.resolve().parent / "shared" / "spec"
        if not list(design.glob("*.md")):
            if os.environ.get("CI", "") in ("", "0", "false"):
                print(f"names in code: skipped, no design documents in {design} (they are there in CI only)")
                return SKIPPED
            print(f"names in code: FAILED, no documents in {design}")
            return 1
        problems = check(design, root, NOT_BUILT)
    for problem in problems:
        print(problem)
    print("names in code: " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
