#!/usr/bin/env python3
"""Fails when a file reaches a header above its own layer, or another module's local header.

LAYERS below is the order of the engine, lowest first: a file may include, directly or through
the headers it reaches (quoted includes are followed through every header), only headers of its
own layer or below. Within core, the window and the pump stand above the base services (log,
allocator, clocks, threads, handles, streams, files, text, math), which call nothing of them.

A module reaches another only through its public header, <folder>/<folder name>.h or one named
in PUBLIC_HEADERS for its audience; every include from one module into another is checked for that. Modules of one
layer (sound and dshow; font, filter and model) may use each other that way, but only one way
round: two modules of a layer that reach each other are a cycle, and one of them belongs above.

Headers named in FREE_OF must not reach the system headers given there, so the game is built
without Direct3D.

core/engine.h, the game's umbrella header, stands in the game's layer, so no module below
includes it; of the folders outside the order only tests/ may.

tests/ and tools/ stand outside the order and may include anything else. Every other source
file must fall under a row of LAYERS, so a new folder gets a place before it lands.

usage: include_direction.py [SOURCE_ROOT]   check the tree
       include_direction.py --self-test     show that each kind of wrong include fails
"""
import pathlib
import re
import sys
import tempfile

# Folder or file prefix -> layer, lowest first; the longest prefix that matches a path wins.
LAYERS = {
    "core/": 0,
    "core/window": 0.5, "core/lifecycle.cpp": 0.5,  # the window and the pump
    "image/": 1, "input/": 1, "sound/": 1, "dshow/": 1,
    "softrender/": 2, "movie/": 2,
    "graphics/device/": 3,
    "graphics/": 4,  # with its parts draw/, handles/ and shader/, which share the module
    "font/": 5, "filter/": 5, "model/": 5,
    "spine/": 6,
    "game/": 7, "core/engine.h": 7,
}
# Public headers beyond <folder>/<folder name>.h, each with the folders it serves (None: every one).
PUBLIC_HEADERS = {
    "graphics/graphics_services.h": None,  # what the modules above graphics call of it
    "graphics/device/screen.h": None,      # the device's calls for the game, which graphics.h passes on
    "core/lifecycle.h": ("spine/",),       # the core's own steps, which the spine runs, and its hooks
    "core/engine.h": None,                 # the game's umbrella header (its users: UMBRELLA_USERS)
    "core/process_end.h": ("game/", "dshow/"),  # how a process ends once the engine is down; what it must not tear down
}
OUTSIDE = ("tests/", "tools/")  # may include anything
UMBRELLA = "core/engine.h"
UMBRELLA_USERS = ("game/", "tests/")
NOT_SOURCE = {"cmake", "docs", "assets"}  # besides build folders and hidden ones
SOURCE_SUFFIXES = {".cpp", ".h", ".c", ".inl"}

# Header -> system headers it must not reach through any quoted include.
FREE_OF = {"graphics/graphics.h": ("d3d9.h", "ddraw.h")}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)


def row_of(path):
    """The longest LAYERS prefix of path, or None."""
    rows = [prefix for prefix in LAYERS if path.startswith(prefix)]
    return max(rows, key=len) if rows else None


def layer_of(path):
    row = row_of(path)
    return None if row is None else LAYERS[row]


def module_of(path):
    """The module a path belongs to: its longest folder row."""
    rows = [prefix for prefix in LAYERS if prefix.endswith("/") and path.startswith(prefix)]
    return max(rows, key=len) if rows else None


def is_public(header, includer):
    if header in PUBLIC_HEADERS:
        audience = PUBLIC_HEADERS[header]
        return audience is None or includer.startswith(audience)
    module = module_of(header)
    return header == module + module.rstrip("/").split("/")[-1] + ".h"


def source_files(root):
    """Every source file of the tree, as a path relative to root."""
    for folder in sorted(root.iterdir()):
        if folder.is_dir() and folder.name not in NOT_SOURCE and not folder.name.startswith(("build", ".")):
            for path in sorted(folder.rglob("*")):
                if path.suffix in SOURCE_SUFFIXES and path.is_file():
                    yield path.relative_to(root).as_posix()


def direct_includes(root, name, cache):
    if name not in cache:
        path = root / name
        cache[name] = INCLUDE.findall(path.read_text(encoding="utf-8")) if path.is_file() else []
    return cache[name]


def reached_headers(root, name, cache):
    """Every quoted include reached from name, each with the file that first includes it.

    The umbrella header is not followed: one reaching it is told so once, not for all it holds."""
    seen = {}
    pending = [name]
    while pending:
        includer = pending.pop()
        for header in direct_includes(root, includer, cache):
            if header not in seen and header != name:
                seen[header] = includer
                if header != UMBRELLA:
                    pending.append(header)
    return seen


def chain(seen, header):
    steps = [header]
    while steps[-1] in seen:
        steps.append(seen[steps[-1]])
    return " <- ".join(steps)


def describe(path):
    return f"{path} ({row_of(path)} {LAYERS[row_of(path)]})"


def layer_problems(name, seen):
    problems = []
    for header in seen:
        if header == UMBRELLA and not name.startswith(UMBRELLA_USERS):
            problems.append(f"{name} reaches {UMBRELLA}, the game's umbrella header, which only "
                            f"{' and '.join(UMBRELLA_USERS)} include: {chain(seen, header)}")
        elif name.startswith(OUTSIDE) or header == UMBRELLA:
            continue
        elif layer_of(header) is not None and layer_of(header) > layer_of(name):
            problems.append(f"{describe(name)} reaches {describe(header)}: {chain(seen, header)}")
    return problems


def local_header_problems(root, name, cache):
    return [f"{name} includes {header}, a local header of {module_of(header)} for others; "
            f"{module_of(name)} reaches it only through a public header"
            for header in direct_includes(root, name, cache)
            if module_of(header) not in (None, module_of(name)) and not is_public(header, name)]


def system_header_problems(root, cache):
    problems = []
    for name, banned in FREE_OF.items():
        for includer in [name, *reached_headers(root, name, cache)]:
            path = root / includer
            text = path.read_text(encoding="utf-8") if path.is_file() else ""
            problems += [f"{name} reaches <{system}> through {includer}"
                         for system in SYSTEM_INCLUDE.findall(text) if system.lower() in banned]
    return problems


def sibling_cycles(reaches):
    """Pairs of modules of one layer that reach each other; reaches: (module, module) -> example."""
    return [f"{a} and {b} reach each other ({reaches[(a, b)]}; {reaches[(b, a)]}): "
            f"one of them belongs above the other"
            for (a, b) in sorted(reaches) if a < b and (b, a) in reaches]


def check(root):
    root = pathlib.Path(root)
    problems = []
    cache = {}
    reaches = {}
    for name in source_files(root):
        if name.startswith(OUTSIDE):
            problems += layer_problems(name, reached_headers(root, name, cache))
            continue
        if layer_of(name) is None:
            problems.append(f"{name}: its folder has no layer (give it a row in LAYERS of "
                            f"{pathlib.Path(__file__).name})")
            continue
        seen = reached_headers(root, name, cache)
        problems += layer_problems(name, seen)
        problems += local_header_problems(root, name, cache)
        for header in seen:
            if layer_of(header) == layer_of(name) and module_of(header) != module_of(name):
                reaches.setdefault((module_of(name), module_of(header)), f"{name} -> {header}")
    return problems + system_header_problems(root, cache) + sibling_cycles(reaches)


FIXTURE = {
    "core/core.h": "",
    "core/core_local.h": '#include "core/core.h"\n',
    "core/log.cpp": '#include "core/core_local.h"\n',
    "core/window_hooks.h": '#include "core/core_local.h"\n',
    "core/window.cpp": '#include "core/window_hooks.h"\n',
    "core/lifecycle.h": '#include "core/core.h"\n',
    "core/engine.h": '#include "core/core.h"\n#include "font/font.h"\n',
    "image/image.h": '#include "core/core.h"\n',
    "image/load.cpp": '#include "image/image.h"\n',
    "sound/sound.h": "",
    "sound/play.cpp": '#include "sound/sound.h"\n#include "dshow/dshow.h"\n',
    "dshow/dshow.h": "",
    "graphics/device/device.h": '#include "image/image.h"\n',
    "graphics/device/device_local.h": '#include "graphics/device/device.h"\n',
    "graphics/device/present.cpp": '#include "graphics/device/device_local.h"\n',
    "graphics/device/screen.h": "",
    "graphics/graphics.h": '#include "graphics/device/screen.h"\n',
    "graphics/graphics_services.h": '#include "graphics/graphics.h"\n',
    "graphics/draw/draw.cpp": '#include "graphics/graphics.h"\n#include "graphics/device/device.h"\n',
    "graphics/draw/draw_local.h": '#include "graphics/graphics.h"\n',
    "graphics/handles/load.cpp": '#include "graphics/draw/draw_local.h"\n',
    "font/font.h": "",
    "font/text.cpp": '#include "font/font.h"\n#include "graphics/graphics_services.h"\n',
    "model/model.h": "",
    "model/mesh.cpp": '#include "model/model.h"\n',
    "spine/spine.cpp": '#include "font/font.h"\n#include "model/model.h"\n#include "core/lifecycle.h"\n',
    "game/battle.cpp": '#include "core/engine.h"\n',
    "tests/font_test.cpp": '#include "core/engine.h"\n#include "font/font.h"\n',
    "tools/pack.cpp": '#include "core/core_local.h"\n',
}
# Each wrong include (file, line added) with the start of the problem it must give.
WRONG_INCLUDES = [
    ("core/log.cpp", "graphics/graphics.h", "core/log.cpp (core/ 0) reaches graphics/graphics.h (graphics/ 4)"),
    ("core/core_local.h", "sound/sound.h",
     "core/log.cpp (core/ 0) reaches sound/sound.h (sound/ 1): sound/sound.h <- core/core_local.h"),
    ("core/log.cpp", "core/window_hooks.h", "core/log.cpp (core/ 0) reaches core/window_hooks.h (core/window 0.5)"),
    ("graphics/device/present.cpp", "graphics/graphics.h",
     "graphics/device/present.cpp (graphics/device/ 3) reaches graphics/graphics.h (graphics/ 4)"),
    ("model/mesh.cpp", "spine/spine.h", "model/mesh.cpp (model/ 5) reaches spine/spine.h (spine/ 6)"),
    ("sound/play.cpp", "core/engine.h", "sound/play.cpp reaches core/engine.h, the game's umbrella header"),
    ("tools/pack.cpp", "core/engine.h", "tools/pack.cpp reaches core/engine.h, the game's umbrella header"),
    ("graphics/draw/draw.cpp", "graphics/device/device_local.h",
     "graphics/draw/draw.cpp includes graphics/device/device_local.h, a local header of graphics/device/"),
    ("font/text.cpp", "graphics/draw/draw_local.h",
     "font/text.cpp includes graphics/draw/draw_local.h, a local header of graphics/"),
    ("font/text.cpp", "core/lifecycle.h", "font/text.cpp includes core/lifecycle.h, a local header of core/"),
    ("net/socket.cpp", "core/core.h", "net/socket.cpp: its folder has no layer"),
]


def write_tree(folder, files):
    for name, text in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def with_include(name, header):
    files = dict(FIXTURE)
    files[name] = files.get(name, "") + f'#include "{header}"\n'
    return files


def outcome(files):
    with tempfile.TemporaryDirectory() as folder:
        write_tree(pathlib.Path(folder), files)
        return check(folder)


def self_test():
    """The fixture tree passes; each wrong include in it fails with its problem."""
    problems = [f"the fixture fails: {p}" for p in outcome(FIXTURE)]
    for name, header, wanted in WRONG_INCLUDES:
        found = outcome(with_include(name, header))
        if not any(p.startswith(wanted) for p in found):
            problems.append(f"not caught: {wanted} (got {found})")
    one_way = outcome(with_include("font/text.cpp", "model/model.h"))
    problems += [f"a sibling's public header used one way round fails: {p}" for p in one_way]
    direct3d = dict(FIXTURE)
    direct3d["graphics/device/screen.h"] += "#include <d3d9.h>\n"
    if not any(p.startswith("graphics/graphics.h reaches <d3d9.h> through graphics/device/screen.h")
               for p in outcome(direct3d)):
        problems.append("not caught: graphics/graphics.h reaching <d3d9.h>")
    both_ways = with_include("font/text.cpp", "model/model.h")
    both_ways["model/mesh.cpp"] += '#include "font/font.h"\n'
    if not any(p.startswith("font/ and model/ reach each other") for p in outcome(both_ways)):
        problems.append("not caught: font/ and model/ reaching each other")
    return problems


def main():
    here = pathlib.Path(__file__).resolve().parents[2]
    problems = self_test() if sys.argv[1:] == ["--self-test"] else check(sys.argv[1] if len(sys.argv) > 1 else here)
    for problem in problems:
        print(problem)
    print("include direction: " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
