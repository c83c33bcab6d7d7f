#!/usr/bin/env python3
"""Fails when an object of the engine uses a function or variable defined in a layer above it.

The layers are include_direction.py's table. Each object file of the engine's libraries is mapped
back to its source file, and so to a layer; the symbol table (nm) gives what each object defines
and what it leaves undefined. An undefined symbol of an object that only objects of higher layers
define is a call up the layers, whatever header declared it. A symbol that an object at or below
the caller also defines (an inline function or template both compile) is no such call.

usage: layer_symbols.py --nm NM BUILD_ROOT [OBJECT...]   check the objects (by default every object
                                                         in BUILD_ROOT of a source in a layer that
                                                         is still there)
       layer_symbols.py --self-test                      show that a call up the layers fails
"""
import functools
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import include_direction  # noqa: E402  the one table of layers

# <subfolder>/CMakeFiles/<target>.dir/<source path relative to the subfolder>.obj
OBJECT = re.compile(r"^(?:(.*)/)?CMakeFiles/[^/]+\.dir/(.*)\.(?:obj|o)$")
NM_LINE = re.compile(r"^(.*?):(?:[0-9a-fA-F]+)?\s+([A-Za-z])\s+(.+)$")


def layer_of(source):
    """The source's layer in the map; the core's window files stand above its base services only
    for includes (they share the core's state record), so here core is one layer."""
    layer = include_direction.layer_of(source)
    return None if layer is None else int(layer)


def source_of(build_root, obj):
    """The source path (relative to the source root) that an object was compiled from, or None."""
    match = OBJECT.match(pathlib.Path(os.path.relpath(obj, build_root)).as_posix())
    if not match:
        return None
    subfolder, path = match.groups()
    # CMake writes a source outside the target's folder with "__" for each "..".
    path = re.sub(r"(^|/)__(?=/)", r"\1..", path)
    return pathlib.Path(os.path.normpath(os.path.join(subfolder or "", path))).as_posix()


def symbol_tables(nm_output):
    """object -> (defined symbols, undefined symbols), from `nm -A -C` output."""
    tables = {}
    for line in nm_output.splitlines():
        match = NM_LINE.match(line)
        if not match:
            continue
        obj, kind, name = match.groups()
        defined, undefined = tables.setdefault(obj, (set(), set()))
        if kind == "U":
            undefined.add(name)
        elif kind.isupper():
            defined.add(name)
    return tables


def calls_up(tables, source_of_object):
    """Each use of a symbol that only objects of higher layers define, as a printable line."""
    definers = {}
    for obj, (defined, _) in tables.items():
        for name in defined:
            definers.setdefault(name, []).append(source_of_object(obj))
    problems = []
    for obj, (_, undefined) in sorted(tables.items()):
        caller = source_of_object(obj)
        for name in sorted(undefined & definers.keys()):
            sources = definers[name]
            if all(layer_of(source) > layer_of(caller) for source in sources):
                definitions = ", ".join(f"{source} (layer {layer_of(source)})" for source in sorted(sources))
                problems.append(f"{caller} (layer {layer_of(caller)}) uses {name}, defined in {definitions}")
    return problems


def unplaced(tables, source_of_object):
    return [f"{source_of_object(obj)}: its folder has no layer (give it a row in include_direction.py's LAYERS)"
            for obj in sorted(tables) if layer_of(source_of_object(obj)) is None]


def engine_objects(build_root):
    """The objects of sources in a layer that are still there (a moved file leaves its old object)."""
    source_root = read_source_root(build_root)
    for obj in sorted(build_root.rglob("CMakeFiles/*.dir/**/*.obj")):
        source = source_of(build_root, obj)
        if layer_of(source) is not None and ((source_root / source).exists() or (build_root / source).exists()):
            yield obj


def read_source_root(build_root):
    cache = (build_root / "CMakeCache.txt").read_text(encoding="utf-8")
    return pathlib.Path(re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache, re.M).group(1))


def check(nm, build_root, objects):
    build_root = pathlib.Path(build_root)
    # CMake hands each library's objects over as one ;-separated argument, with the objects of
    # the precompiled headers, which hold no code.
    objects = [obj for arg in objects for obj in arg.split(";") if obj.endswith(".obj")] or \
        [str(obj) for obj in engine_objects(build_root)]
    output = subprocess.run([nm, "-A", "-C", *objects], check=True, capture_output=True, text=True).stdout
    tables = symbol_tables(output)
    source_of_object = functools.partial(source_of, build_root)
    return unplaced(tables, source_of_object) or calls_up(tables, source_of_object)


FIXTURE_NM = """\
CMakeFiles/qovra.dir/core/log.cpp.obj:0000000000000870 T WriteLog(char const*)
CMakeFiles/qovra.dir/core/log.cpp.obj:                 U FormatText(char*, char const*)
CMakeFiles/qovra.dir/core/log.cpp.obj:0000000000000000 t .text
CMakeFiles/qovra.dir/core/text.cpp.obj:0000000000000010 T FormatText(char*, char const*)
CMakeFiles/qovra.dir/core/window.cpp.obj:                 U WriteLog(char const*)
CMakeFiles/qovra.dir/core/window.cpp.obj:                 U DrawScreenLog()
CMakeFiles/qovra.dir/core/window.cpp.obj:                 U GetSystemMetrics
CMakeFiles/qovra.dir/graphics/present.cpp.obj:0000000000000020 T PresentFrame()
CMakeFiles/qovra.dir/graphics/present.cpp.obj:                 U DrawScreenLog()
CMakeFiles/qovra.dir/graphics/present.cpp.obj:                 U std::vector<int, std::allocator<int> >::~vector()
CMakeFiles/qovra.dir/font/screen_log.cpp.obj:0000000000000030 T DrawScreenLog()
CMakeFiles/qovra.dir/font/screen_log.cpp.obj:                 U PresentFrame()
CMakeFiles/qovra.dir/font/screen_log.cpp.obj:0000000000000000 T std::vector<int, std::allocator<int> >::~vector()
CMakeFiles/qovra.dir/sound/play.cpp.obj:0000000000000000 T std::vector<int, std::allocator<int> >::~vector()
CMakeFiles/qovra.dir/sound/play.cpp.obj:                 U g_graphics
CMakeFiles/qovra.dir/graphics/device.cpp.obj:0000000000000000 B g_graphics
game/CMakeFiles/brevant_game.dir/battle.cpp.obj:0000000000000040 T StartBattle()
game/CMakeFiles/brevant_game.dir/battle.cpp.obj:                 U PresentFrame()
CMakeFiles/qovra.dir/core/spine.cpp.obj:                 U StartBattle()
"""
FIXTURE_PROBLEMS = [
    "core/window.cpp (layer 0) uses DrawScreenLog(), defined in font/screen_log.cpp (layer 5)",
    "graphics/present.cpp (layer 4) uses DrawScreenLog(), defined in font/screen_log.cpp (layer 5)",
    "sound/play.cpp (layer 1) uses g_graphics, defined in graphics/device.cpp (layer 4)",
    "core/spine.cpp (layer 0) uses StartBattle(), defined in game/battle.cpp (layer 7)",
]


def self_test():
    """The fixture's calls up are found, and nothing else: not a call down, not a system call, not
    a template two layers both compile, not a symbol defined in the caller's own layer."""
    found = calls_up(symbol_tables(FIXTURE_NM), functools.partial(source_of, pathlib.Path(".")))
    problems = [f"not caught: {p}" for p in FIXTURE_PROBLEMS if p not in found]
    problems += [f"caught wrongly: {p}" for p in found if p not in FIXTURE_PROBLEMS]
    outside = source_of(pathlib.Path("."), "tests/CMakeFiles/qovra.dir/__/net/socket.cpp.obj")
    if outside != "net/socket.cpp":
        problems.append(f"a source outside its target's folder maps to {outside}")
    return problems


def main(args):
    if args == ["--self-test"]:
        problems = self_test()
    elif len(args) >= 3 and args[0] == "--nm":
        problems = check(args[1], args[2], args[3:])
    else:
        print(__doc__)
        return 2
    for problem in problems:
        print(problem)
    print("layer symbols: " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
