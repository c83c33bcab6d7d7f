#!/usr/bin/env bash
# Builds the x86_64 programs and runs the benchmarks under Wine, each in the folder that holds
# its files. Every line prints a median over interleaved rounds, its spread, its ratio and,
# where there is one, the goal beside it. Arguments pick benchmarks by name (default: all):
#   tools/bench.sh [softrender] [raster] [lzblock] [memory] [image] [sound] [batch] [filter] [font] [graphics] [shaders] [movies] [game] [framerate]
set -euo pipefail
. "$(dirname "$0")/env.sh"
. "$QOVRA_ROOT/tools/virtual-screen.sh"
claim_wine_prefix

"$QOVRA_ROOT/tools/setup.sh" x86_64-w64-mingw32 > /dev/null
"$QOVRA_ROOT/tools/build.sh" x86_64-w64-mingw32 > /dev/null
build=$QOVRA_ROOT/build/x86_64-w64-mingw32

run() { # name program folder [argument...]
  mkdir -p "$3"
  printf '\n== %s\n' "$1"
  (cd "$3" && "$QOVRA_WINE" "$build/$2" "${@:4}")
}

# The benchmarks whose reference is pixman are built only where pixman was.
run_beside_pixman() { # title program folder
  if [ -x "$build/$2" ]; then run "$@"; else printf '\n== %s: left out, its reference pixman was not built\n' "$1"; fi
}

# The game's benchmarks draw its own art, so they run beside a copy of it.
copy_game_art() {
  mkdir -p "$build/benchrun/game"
  cp "$build"/game/*.png "$build"/game/*.wav "$build"/game/*.ogg "$build/benchrun/game"/
}

trap stop_virtual_screen EXIT INT TERM
start_virtual_screen
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(softrender raster lzblock memory image sound batch filter font graphics shaders movies game framerate)
for name in "${names[@]}"; do
  case $name in
    softrender) run_beside_pixman "blits and fills (beside memcpy and pixman)" tests/softrender/softrender_bench.exe \
      "$build/benchrun/softrender" ;;
    raster) run_beside_pixman "rotated and four-corner draws (beside pixman and a plain loop)" \
      tests/softrender/raster_bench.exe "$build/benchrun/raster" ;;
    lzblock)
      # One data set is the game's own art, decoded by the engine's loader.
      mkdir -p "$build/benchrun/file_layer"
      cp "$QOVRA_ROOT"/assets/*.png "$build/benchrun/file_layer"/
      run "LzBlock decoding (beside memcpy, inflate and LZ4)" tests/core/file_layer_benchmark.exe "$build/benchrun/file_layer" ;;
    memory) run "allocator (beside HeapAlloc and malloc)" tests/core/memory_benchmark.exe "$build/benchrun/memory" ;;
    image) run "image loads and conversions" tests/image/image_bench.exe "$build/benchrun/image_bench" ;;
    sound) run "sound decoding" tests/sound/sound_decode_benchmark.exe "$build/testrun/sound_decode_benchmark" ;;
    batch) run "vertex batch (device calls per frame)" tests/graphics/batch_benchmark.exe "$build/benchrun/batch" ;;
    filter) run "filters, software and shader paths (beside memcpy)" tests/filter/filter_bench.exe "$build/benchrun/filter" ;;
    font) run "text glyphs (beside GDI's TextOut)" tests/font/font_benchmark.exe "$build/benchrun/font" ;;
    graphics)
      run "sprite draws (beside bare vertex writes)" tests/graphics/draw_benchmark.exe "$build/benchrun/draw"
      run "graphic loads and restore (beside bare image loads)" tests/graphics/graphic_load_benchmark.exe "$build/benchrun/graphic_load" ;;
    shaders) run "built-in shaders (device start, block expansion)" tests/graphics/shader_benchmark.exe "$build/benchrun/shaders" ;;
    movies) run "Theora frames decoded, converted and uploaded (beside bare libtheora)" tests/movie/movie_benchmark.exe "$build/benchrun/movie_benchmark" ;;
    game)
      copy_game_art
      run "battle frame (update and draw, device, beside the same scene on a bare device)" \
        tests/game/battle_frame_benchmark.exe "$build/benchrun/game"
      run "battle frame (update and draw, software screen)" tests/game/battle_frame_benchmark.exe \
        "$build/benchrun/game" -software ;;
    framerate)
      copy_game_art
      run "frames per second of the game, paced (device)" tests/game/frame_rate_benchmark.exe "$build/benchrun/game"
      run "frames per second of the game, paced (software screen)" tests/game/frame_rate_benchmark.exe \
        "$build/benchrun/game" -software ;;
    *) echo "unknown benchmark: $name" >&2; exit 2 ;;
  esac
done
