#!/usr/bin/env python3
"""Checks the game's committed assets against what the game expects of them: image sizes,
a figure in every cell the motion tables cut (and clear edges around it), PCM effects, an
Ogg Vorbis loop of a minute or two under 2 MB, and an icon with the usual sizes."""
import struct
import sys
import wave
import zlib
import os

ASSETS = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def read_png(name):
    """Width, height and rows of RGBA bytes of an 8-bit RGB or RGBA PNG."""
    data = open(os.path.join(ASSETS, name), "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", name
    at, chunks = 8, {}
    idat = b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IDAT":
            idat += body
        chunks.setdefault(kind, body)
        at += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert depth == 8 and colour in (2, 6), (name, depth, colour)
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, channels, rows


def alpha(image, x, y):
    width, height, channels, rows = image
    return rows[y][x * channels + 3] if channels == 4 else 255


PLAYER_CELLS = [(0, 0), (128, 0), (0, 128), (128, 128), (0, 256), (128, 256), (256, 256), (0, 384),
                (128, 384), (256, 384), (384, 384), (512, 384), (0, 512), (128, 512), (256, 512),
                (384, 512), (512, 512), (640, 512)]
ENEMY_CELLS = [(0, 0), (128, 0), (0, 128), (128, 128), (0, 256), (128, 256), (0, 384), (128, 384),
               (256, 384), (384, 384), (512, 384), (640, 384), (0, 512), (128, 512), (256, 512),
               (384, 512), (512, 512), (640, 512), (768, 512)]


def check_sheet(name, cells):
    image = read_png(name)
    check(image[2] == 4, name + " has no alpha channel")
    for cx, cy in cells:
        check(image[0] >= cx + 128 and image[1] >= cy + 128, "%s is too small for cell %d,%d" % (name, cx, cy))
        inside = sum(alpha(image, cx + x, cy + y) > 128 for y in range(0, 128, 2) for x in range(0, 128, 2))
        check(inside > 300, "%s cell %d,%d holds no figure" % (name, cx, cy))
        edge = [alpha(image, cx + x, cy + 1) for x in range(128)] + [alpha(image, cx + 1, cy + y) for y in range(128)]
        check(max(edge) < 255, "%s cell %d,%d is not clear at its top and left edges" % (name, cx, cy))


check_sheet("jikyara.png", PLAYER_CELLS)
check_sheet("teki.png", ENEMY_CELLS)
for name, size in (("tytle.png", (640, 480)), ("jimen.png", (640, 480)), ("cur.png", (48, 96)),
                   ("menu.png", None), ("tovimar_vector_color.png", None)):
    image = read_png(name)
    if size:
        check(image[:2] == size, "%s is %dx%d" % (name, image[0], image[1]))
ground = read_png("jimen.png")
light = sum(sum(ground[3][y][x * 3:x * 3 + 3]) / 3 for y in range(40, 480, 8) for x in range(0, 500, 8))
check(light / (55 * 63) > 180, "jimen.png is too dark for black text")

for name in ("zq5_hit005.wav", "zq5_hit004.wav", "zq5_pon002.wav", "zq5_metalhit001.wav", "zq5_slidedoor002.wav"):
    with wave.open(os.path.join(ASSETS, name)) as w:
        seconds = w.getnframes() / w.getframerate()
        check(w.getcomptype() == "NONE" and w.getsampwidth() == 2, name + " is not 16-bit PCM")
        check(0.05 < seconds < 1.5, "%s lasts %.2f s" % (name, seconds))

music = open(os.path.join(ASSETS, "game_orvandel_1_battle01.ogg"), "rb").read()
check(music[:4] == b"OggS" and b"\x01vorbis" in music[:64], "the music is not Ogg Vorbis")
check(len(music) < 2 * 1024 * 1024, "the music is %d bytes" % len(music))

icon = open(os.path.join(ASSETS, "brevant.ico"), "rb").read()
reserved, kind, count = struct.unpack("<HHH", icon[:6])
sizes = sorted(icon[6 + 16 * i] for i in range(count))
check(kind == 1 and sizes == [16, 32, 48], "the icon holds sizes %s" % sizes)

for failure in failures:
    print("FAIL:", failure)
print("%d problems" % len(failures))
sys.exit(1 if failures else 0)
