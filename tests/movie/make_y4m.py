#!/usr/bin/env python3
"""Writes a YUV4MPEG2 clip of flat frames whose values name the frame, for the movie tests.

Frame i is flat with luma 20 + 6 * (i % 36) and chroma that varies with i, so a test can tell
every decoded picture's frame number from its luma and check the colour conversion on
known values. An OUT ending in .yuv gets the bare planes without the YUV4MPEG2 headers. Its bottom third is seeded noise, so that the packets are large enough to
spread the clip over many pages, as a real movie's are. Usage: make_y4m.py OUT WIDTH HEIGHT FRAMES FPS [420|422|444]
"""
import random
import sys


def frame_values(i):
    k = i % 36
    return 20 + 6 * k, 64 + (k * 37) % 128, 64 + (k * 53) % 128


def main():
    out, width, height, frames, fps = sys.argv[1], *map(int, sys.argv[2:6])
    sampling = sys.argv[6] if len(sys.argv) > 6 else "420"
    cw = width // 2 if sampling in ("420", "422") else width
    ch = height // 2 if sampling == "420" else height
    tag = {"420": "420jpeg", "422": "422", "444": "444"}[sampling]
    bare = out.endswith(".yuv")
    with open(out, "wb") as f:
        if not bare:
            f.write(b"YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C%s\n" % (width, height, fps, tag.encode()))
        for i in range(frames):
            y, cb, cr = frame_values(i)
            if not bare:
                f.write(b"FRAME\n")
            noisy = height // 3
            noise = random.Random(i)
            f.write(bytes([y]) * (width * (height - noisy)))
            f.write(bytes(noise.randrange(16, 236) for _ in range(width * noisy)))
            f.write(bytes([cb]) * (cw * ch))
            f.write(bytes([cr]) * (cw * ch))


if __name__ == "__main__":
    main()
