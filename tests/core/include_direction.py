#!/usr/bin/env python3
"""Fails when a core file reaches a module header or the spine's.

The core's base services call nothing above them, and its window files reach the other
modules only through the hooks the spine (spine/spine.cpp) installs. Quoted includes are
followed through every header, so a module header that arrives through a core header is
caught too. Every file in core/ must be named below, so a new one gets a place in the layers
before it lands.

usage: include_direction.py SOURCE_ROOT     check the tree
       include_direction.py --self-test     show that a module include in a base service fails
"""
import pathlib
import re
import shutil
import sys
import tempfile

BASE_SERVICES = {
    # log, allocator
    "log.cpp", "memory.cpp",
    # clocks, threads, locks, the asynchronous loader's workers
    "clock_thread.cpp", "engine_lock.cpp", "async_load.cpp",
    # handles, streams, files, archives
    "handles.cpp", "handles_local.h", "streams.cpp", "memory_stream.cpp", "plain_file.cpp",
    "archive_files.cpp", "archive_open.cpp", "archive_paths.cpp", "archive_search.cpp",
    "archive_stream.cpp", "archive_table.cpp", "archive_v5_data.cpp", "archive_local.h", "lz_block.cpp",
    "qva_format.h", "files_local.h",
    # text, math, random numbers, ring buffer
    "text.cpp", "math.cpp", "random.cpp", "ring_buffer.cpp",
    # run-time bound system libraries, the network layer that is never started
    "system_apis.cpp", "network.cpp",
    # the core's headers
    "core.h", "core_local.h", "lifecycle.h", "core_test_hooks.h",
}
# The window and the pump: core, but above the base services; they reach modules through the spine's hooks.
WINDOW_FILES = {"lifecycle.cpp", "window.cpp", "window_proc.cpp", "window_settings.cpp"}
GAME_HEADER = {"engine.h"}  # the game's one header: the core's calls and the modules' game-facing ones

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def reached_headers(root, path, seen=None):
    """Every quoted include reached from path, each with the chain that reaches it."""
    seen = {} if seen is None else seen
    for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
        if name in seen:
            continue
        seen[name] = path.relative_to(root).as_posix()
        target = root / name
        if target.exists():
            reached_headers(root, target, seen)
    return seen


def chain(seen, header):
    steps = [header]
    while steps[-1] in seen:
        steps.append(seen[steps[-1]])
        if steps[-1] not in seen or steps[-1] == steps[-2]:
            break
    return " <- ".join(steps)


def check(root):
    root = pathlib.Path(root)
    problems = []
    classified = BASE_SERVICES | WINDOW_FILES | GAME_HEADER
    for path in sorted((root / "core").iterdir()):
        if path.suffix not in (".cpp", ".h"):
            continue
        name = path.name
        if name not in classified:
            problems.append(f"core/{name}: not placed in a layer (name it in {pathlib.Path(__file__).name})")
            continue
        if name in GAME_HEADER:
            continue
        seen = reached_headers(root, path)
        for header in seen:
            if not header.startswith("core/"):
                problems.append(f"core/{name} reaches module header {chain(seen, header)}")
    return problems


def self_test(root):
    """A copy of core/ where the log includes graphics must fail, and the copy as it is must pass."""
    with tempfile.TemporaryDirectory() as folder:
        copy = pathlib.Path(folder)
        shutil.copytree(pathlib.Path(root) / "core", copy / "core")
        if check(copy):
            return ["the unchanged copy of core/ fails"]
        log = copy / "core" / "log.cpp"
        log.write_text(log.read_text(encoding="utf-8") + '\n#include "graphics/graphics.h"\n', encoding="utf-8")
        local = copy / "core" / "core_local.h"
        local.write_text(local.read_text(encoding="utf-8") + '\n#include "sound/sound.h"\n', encoding="utf-8")
        problems = check(copy)
        wanted = ["core/log.cpp reaches module header graphics/graphics.h",
                  "core/memory.cpp reaches module header sound/sound.h <- core/core_local.h"]
        return [f"not caught: {w}" for w in wanted if not any(p.startswith(w) for p in problems)]


def main():
    here = pathlib.Path(__file__).resolve().parents[2]
    if sys.argv[1:] == ["--self-test"]:
        problems = self_test(here)
    else:
        problems = check(sys.argv[1] if len(sys.argv) > 1 else here)
    for problem in problems:
        print(problem)
    print("include direction: " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
