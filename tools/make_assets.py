#!/usr/bin/env python3
"""Makes every file the game opens, from code: the fighters' sheets, the title, menu,
ground, cursor and logo images (drawn as vector commands and rasterised by ImageMagick),
the sound effects and the battle music (synthesised here, the music compressed by oggenc),
and the program icon. The same inputs give the same files.

Usage: tools/make_assets.py [OUTPUT_FOLDER]   (default: assets/ beside tools/)
Needs: python3, ImageMagick's convert, oggenc (vorbis-tools).
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "assets")
CELL = 128

# PNG written without time stamps, so that a second run gives the same bytes.
PNG_OPTIONS = ["-strip", "-define", "png:exclude-chunks=date,time",
               "-define", "png:compression-level=9"]


def run(args):
    subprocess.run(args, check=True)


def render(width, height, background, mvg, path):
    """Rasterises MVG commands onto a canvas (a colour, 'none', or an ImageMagick image source)."""
    canvas = background if ":" in background else "xc:" + background
    run(["convert", "-size", "%dx%d" % (width, height), canvas, "-draw", mvg, *PNG_OPTIONS, path])


# ---- Vector helpers ---------------------------------------------------------------------

def pts(points):
    return " ".join("%.1f,%.1f" % p for p in points)


def limb(points, width, colour, outline="#14121c", edge=2.0):
    """A round-capped stroke with a dark outline around it."""
    return ("stroke-linecap round\nstroke-linejoin round\nfill none\n"
            "stroke '%s'\nstroke-width %.1f\npolyline %s\n"
            "stroke '%s'\nstroke-width %.1f\npolyline %s\n"
            % (outline, width + 2 * edge, pts(points), colour, width, pts(points)))


def disc(centre, radius, colour, outline="#14121c", edge=2.0):
    x, y = centre
    return ("stroke '%s'\nstroke-width %.1f\nfill '%s'\ncircle %.1f,%.1f %.1f,%.1f\n"
            % (outline, edge, colour, x, y, x + radius, y))


def shape(points, colour, outline="#14121c", edge=2.0):
    return ("stroke-linejoin round\nstroke '%s'\nstroke-width %.1f\nfill '%s'\npolygon %s\n"
            % (outline, edge, colour, pts(points)))


def ellipse(centre, rx, ry, colour, opacity=1.0):
    return ("stroke none\nfill '%s'\nfill-opacity %.2f\nellipse %.1f,%.1f %.1f,%.1f 0,360\nfill-opacity 1\n"
            % (colour, opacity, centre[0], centre[1], rx, ry))


def star(centre, outer, inner, spikes, colour, outline, rotation=0.0, edge=2.0):
    points = []
    for i in range(spikes * 2):
        r = outer if i % 2 == 0 else inner
        a = math.radians(rotation + 180.0 * i / spikes)
        points.append((centre[0] + r * math.sin(a), centre[1] - r * math.cos(a)))
    return shape(points, colour, outline, edge)


def move(point, angle, length):
    """The point length away in the direction angle (degrees; 0 up, 90 right)."""
    a = math.radians(angle)
    return (point[0] + length * math.sin(a), point[1] - length * math.cos(a))


def mid(a, b, t=0.5):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t)


# ---- Fighters ---------------------------------------------------------------------------

class Build:
    """Body sizes and colours of one fighter."""
    def __init__(self, **kw):
        self.__dict__.update(kw)


PLAYER = Build(torso=27, shoulder=13, hipw=7, upper=16, fore=16, thigh=17, shin=18,
               limb=9, leg=11, fist=5.5, head=10,
               gi="#3f73d9", gi_dark="#2a4fa3", skin="#f0c08c",
               glove="#e03b3b", pants="#2c3560", hair="#2b1a10", band="#e03b3b", belt="#111111")

ENEMY = Build(torso=31, shoulder=18, hipw=9, upper=18, fore=17, thigh=18, shin=18,
              limb=12, leg=13, fist=7.5, head=12,
              skin="#8a5aa0", skin_dark="#6a407e", armour="#c9a227",
              pants="#24202c", horn="#efe6d0", eye="#ffe14a", belt="#5a1f1f")


class Pose:
    """Where a fighter's body is: hip, torso lean, feet, arm angles and extras."""
    def __init__(self, hip=(64, 80), lean=0.0, feet=((46, 121), (82, 121)), knees=6.0,
                 left=(-150, 20), right=(150, -20), tilt=0.0, fx=()):
        self.hip, self.lean, self.feet, self.knees = hip, lean, feet, knees
        self.left, self.right, self.tilt, self.fx = left, right, tilt, fx


def skeleton(build, pose):
    j = {}
    hip = pose.hip
    j["hip"] = hip
    j["neck"] = move(hip, pose.lean, build.torso)
    side = pose.lean + 90
    j["shoulderL"] = move(j["neck"], side, -build.shoulder)
    j["shoulderR"] = move(j["neck"], side, build.shoulder)
    j["hipL"] = move(hip, side, -build.hipw)
    j["hipR"] = move(hip, side, build.hipw)
    j["head"] = move(move(j["neck"], pose.lean, build.head * 0.9), side, pose.tilt)
    for name, (upper, fore) in (("L", pose.left), ("R", pose.right)):
        j["elbow" + name] = move(j["shoulder" + name], upper, build.upper)
        j["hand" + name] = move(j["elbow" + name], fore, build.fore)
    for name, foot, out in (("L", pose.feet[0], -1), ("R", pose.feet[1], 1)):
        top = j["hip" + name]
        centre = mid(top, foot)
        j["knee" + name] = (centre[0] + out * pose.knees, centre[1] - 2)
        j["foot" + name] = foot
    return j


def legs(build, j):
    out = ""
    for s in "LR":
        out += limb([j["hip" + s], j["knee" + s], j["foot" + s]], build.leg, build.pants)
        f = j["foot" + s]
        out += ellipse((f[0], f[1] + 1), 6, 3.2, "#14121c")
    return out


def player_arm(build, j, s):
    return (limb([j["shoulder" + s], j["elbow" + s]], build.limb + 1, build.gi) +
            limb([j["elbow" + s], j["hand" + s]], build.limb - 1, build.skin) +
            disc(j["hand" + s], build.fist, build.glove))


def player_torso(build, j):
    sl, sr, hl, hr = j["shoulderL"], j["shoulderR"], j["hipL"], j["hipR"]
    body = shape([move(sl, 0, 2), move(sr, 0, 2), move(hr, 90, 3), move(hl, -90, 3)], build.gi)
    # The gi's back seam and the belt knot read the figure as seen from behind.
    seam = limb([mid(j["neck"], j["hip"], 0.1), mid(j["neck"], j["hip"], 0.85)], 1.2, build.gi_dark,
                build.gi_dark, 0)
    belt = limb([move(hl, -90, 3), move(hr, 90, 3)], 4, build.belt, build.belt, 0.5)
    return body + seam + belt


def player_head(build, j, pose):
    h = j["head"]
    out = disc(h, build.head, build.hair)
    ears = [move(h, pose.lean - 90, build.head), move(h, pose.lean + 90, build.head)]
    out += "".join(disc(e, 2.6, build.skin, edge=1.5) for e in ears)
    out += disc(h, build.head - 1.2, build.hair, build.hair, 0)
    band_y = h[1] + 2
    out += limb([(h[0] - build.head + 1, band_y), (h[0] + build.head - 1, band_y)], 3.2, build.band,
                build.band, 0.5)
    knot = (h[0], band_y + 1)
    sway = 6 + pose.tilt
    out += limb([knot, (h[0] + sway, band_y + 10), (h[0] + sway + 5, band_y + 17)], 2.6, build.band, "#7a1010", 1)
    out += limb([knot, (h[0] + sway - 4, band_y + 11), (h[0] + sway - 2, band_y + 19)], 2.6, build.band, "#7a1010", 1)
    return out


def draw_player(pose):
    b = PLAYER
    j = skeleton(b, pose)
    out = "translate 64,124\nscale 1.12,1.12\ntranslate -64,-124\n"
    out += ellipse((64, 122), 30, 5.5, "#000000", 0.22)
    out += fx_back(j, pose)
    out += legs(b, j)
    out += player_arm(b, j, "L") + player_arm(b, j, "R")
    out += player_torso(b, j)
    out += player_head(b, j, pose)
    out += fx_front(j, pose)
    return out


def enemy_arm(build, j, s):
    return (limb([j["shoulder" + s], j["elbow" + s]], build.limb + 1, build.skin) +
            limb([j["elbow" + s], j["hand" + s]], build.limb, build.skin) +
            limb([mid(j["elbow" + s], j["hand" + s], 0.35), mid(j["elbow" + s], j["hand" + s], 0.8)],
                 build.limb + 1, build.armour) +
            disc(j["hand" + s], build.fist, build.skin_dark))


def enemy_torso(build, j):
    sl, sr, hl, hr = j["shoulderL"], j["shoulderR"], j["hipL"], j["hipR"]
    body = shape([move(sl, 0, 3), move(sr, 0, 3), move(hr, 90, 2), move(hl, -90, 2)], build.skin)
    chest = limb([mid(sl, hl, 0.25), mid(j["neck"], j["hip"], 0.45), mid(sr, hr, 0.25)], 2, build.skin_dark,
                 build.skin_dark, 0)
    belly = limb([mid(j["neck"], j["hip"], 0.55), mid(j["neck"], j["hip"], 0.8)], 1.5, build.skin_dark,
                 build.skin_dark, 0)
    belt = limb([move(hl, -90, 2), move(hr, 90, 2)], 6, build.belt)
    buckle = disc(mid(hl, hr), 3.5, build.armour, edge=1.5)
    pads = disc(sl, 8, build.armour) + disc(sr, 8, build.armour)
    return body + chest + belly + belt + buckle + pads


def enemy_head(build, j, pose, dizzy=False):
    h = j["head"]
    r = build.head
    out = ""
    for s in (-1, 1):  # horns
        base = (h[0] + s * (r - 3), h[1] - r + 4)
        out += shape([base, (base[0] + s * 9, base[1] - 6), (base[0] + s * 12, base[1] - 16),
                      (base[0] + s * 4, base[1] - 4)], build.horn)
    out += disc(h, r, build.skin)
    out += shape([(h[0] - r, h[1] - 2), (h[0] - r + 2, h[1] - r + 1), (h[0] + r - 2, h[1] - r + 1),
                  (h[0] + r, h[1] - 2)], build.armour)
    if dizzy:
        for s in (-1, 1):
            e = (h[0] + s * 4.5, h[1] + 1)
            out += limb([(e[0] - 2, e[1] - 2), (e[0] + 2, e[1] + 2)], 1.3, "#14121c", "#14121c", 0)
            out += limb([(e[0] - 2, e[1] + 2), (e[0] + 2, e[1] - 2)], 1.3, "#14121c", "#14121c", 0)
        out += ellipse((h[0], h[1] + 7), 2.5, 2, "#14121c")
    else:
        for s in (-1, 1):
            e = (h[0] + s * 4.5, h[1] + 1)
            out += shape([(e[0] - 2.6 * s, e[1] - 1.4), (e[0] + 2.6 * s, e[1] - 0.2), (e[0] - 1.8 * s, e[1] + 1.4)],
                         build.eye, "#14121c", 1)
        out += limb([(h[0] - 4, h[1] + 7), (h[0], h[1] + 6), (h[0] + 4, h[1] + 7)], 1.4, "#14121c", "#14121c", 0)
    return out


def draw_enemy(pose):
    b = ENEMY
    j = skeleton(b, pose)
    out = ellipse((64, 122), 36, 6, "#000000", 0.25)
    out += fx_back(j, pose)
    out += legs(b, j)
    out += enemy_torso(b, j)
    out += enemy_head(b, j, pose, "dizzy" in pose.fx)
    out += enemy_arm(b, j, "L") + enemy_arm(b, j, "R")
    out += fx_front(j, pose)
    return out


# Effects drawn behind or in front of a figure, named in a pose's fx.
def fx_back(j, pose):
    out = ""
    if "charge" in pose.fx:
        for i, r in enumerate((40, 31, 22)):
            out += ellipse(j["neck"], r, r, ("#ffd34a", "#ff9a2a", "#ff5a1a")[i], 0.28)
    if "guardglow" in pose.fx:
        c = mid(j["handL"], j["handR"])
        out += ellipse((c[0], c[1] + 4), 32, 18, "#9fe8ff", 0.45)
    return out


def speed_lines(points, angle, length):
    out = ""
    for p in points:
        out += limb([p, move(p, angle, length)], 1.6, "#ffffff", "#5a5a6a", 0.8)
    return out


def fx_front(j, pose):
    out = ""
    for name in pose.fx:
        if name.startswith("burst"):
            hand = j["handR"] if name.endswith("R") else j["handL"] if name.endswith("L") else mid(j["handL"], j["handR"])
            big = "big" in name
            out += star(hand, 18 if big else 14, 8 if big else 6, 8 if big else 7, "#fff27a", "#e0500a", 11, 2)
            out += star(hand, 9 if big else 7, 4 if big else 3, 8, "#ffffff", "#ffffff", 0, 0.5)
        elif name == "stars":
            h = j["head"]
            for i, a in enumerate((-60, 20, 100)):
                p = move(h, a + pose.tilt * 6, 17)
                out += star(p, 5, 2.2, 5, "#ffe14a", "#8a5a00", a, 1)
            out += ("fill none\nstroke '#ffffff'\nstroke-width 1.5\nellipse %.1f,%.1f 15,5 0,330\n" % (h[0], h[1] - 13))
        elif name.startswith("lines"):
            hand = j["handR"] if name.endswith("R") else mid(j["handL"], j["handR"])
            up = "up" in name
            base = [(hand[0] + dx, hand[1] + (18 if up else -18)) for dx in (-7, 0, 7)]
            out += speed_lines(base, 180 if up else 0, 14)
        elif name == "sparks":
            for k in range(6):
                p = move(j["neck"], k * 60 + 15, 30)
                out += star(p, 4, 1.5, 4, "#ffe680", "#c46a00", k * 20, 0.8)
        elif name.startswith("shield"):
            if name == "shieldbig":
                continue
            big = "shieldbig" in pose.fx
            rx, ry = (40, 22) if big else (32, 16)
            if name == "shieldup":
                c, arc = (j["head"][0], j["head"][1] + 4), "200,340"
            else:
                c, arc = (64, j["hip"][1] - 8), "20,160"
            for colour, width, grow in (("#1f6fb0", 6, 0), ("#bff0ff", 2.5, 0), ("#bff0ff", 1.2, 6)):
                out += ("fill none\nstroke '%s'\nstroke-width %.1f\nstroke-linecap round\n"
                        "ellipse %.1f,%.1f %d,%d %s\n" % (colour, width, c[0], c[1], rx + grow, ry + grow, arc))
        elif name == "shine":
            c = mid(j["handL"], j["handR"])
            c = (c[0], c[1] + 4)
            for a in (-40, 0, 40):
                out += limb([move(c, a, 12), move(c, a, 19)], 2.2, "#e8fbff", "#3aa8d8", 1)
        elif name == "shock":
            c = (64, 112)
            out += ("fill none\nstroke '#fff27a'\nstroke-width 3\nellipse 64,112 44,9 0,360\n"
                    "stroke '#e0500a'\nstroke-width 1.5\nellipse 64,112 50,11 0,360\n")
            for dx in (-40, -20, 20, 40):
                out += limb([(c[0] + dx, c[1] - 2), (c[0] + dx * 1.15, c[1] - 16)], 2, "#fff27a", "#e0500a", 1)
    return out


# Poses of the player, seen from behind, facing up the screen towards the enemy.
P_GUARD_ARMS = dict(left=(-145, 18), right=(145, -18))
PLAYER_POSES = {
    (0, 0): Pose(**P_GUARD_ARMS),
    (128, 0): Pose(hip=(64, 82), knees=7, left=(-150, 14), right=(150, -14)),
    (0, 128): Pose(hip=(60, 84), lean=-14, left=(-170, -175), right=(160, 175), tilt=-3, knees=9, fx=("stars",)),
    (128, 128): Pose(hip=(68, 84), lean=12, left=(-160, -170), right=(172, 178), tilt=3, knees=9, fx=("stars",)),
    (0, 256): Pose(hip=(64, 83), knees=7, left=(-75, 15), right=(75, -15), fx=("shieldup",)),
    (128, 256): Pose(hip=(64, 81), left=(-70, 20), right=(70, -20), fx=("guardglow", "shine")),
    (256, 256): Pose(hip=(64, 87), knees=10, left=(-85, 30), right=(85, -30), fx=("shieldup", "shieldbig")),
    (0, 384): Pose(hip=(63, 81), lean=-6, left=(-145, 20), right=(170, 10)),
    (128, 384): Pose(hip=(62, 82), lean=-10, left=(-140, 30), right=(165, -5)),
    (256, 384): Pose(hip=(66, 80), lean=10, left=(-150, 10), right=(40, 25), fx=("burstR", "linesupR")),
    (384, 384): Pose(hip=(65, 80), lean=5, left=(-148, 15), right=(60, -20)),
    (512, 384): Pose(hip=(64, 81), lean=2, left=(-146, 18), right=(120, -20)),
    (0, 512): Pose(hip=(64, 86), lean=-4, knees=10, left=(-140, 25), right=(175, 160)),
    (128, 512): Pose(hip=(63, 90), lean=-12, knees=12, feet=((42, 121), (86, 121)), left=(-130, 40),
                     right=(-170, 170), fx=("sparks",)),
    (256, 512): Pose(hip=(64, 86), lean=-4, knees=10, left=(-135, 30), right=(150, 40), fx=("sparks",)),
    (384, 512): Pose(hip=(58, 80), lean=14, knees=4, feet=((42, 121), (74, 119)), left=(-160, 0),
                     right=(50, 40), fx=("burstbigR", "linesupR")),
    (512, 512): Pose(hip=(66, 78), lean=10, left=(-155, 5), right=(40, 10)),
    (640, 512): Pose(hip=(65, 81), lean=4, left=(-148, 15), right=(110, -10)),
}

# Poses of the enemy, facing the viewer, striking down the screen towards the player.
ENEMY_POSES = {
    (0, 0): Pose(hip=(64, 78), left=(-150, 165), right=(150, -165)),
    (128, 0): Pose(hip=(64, 80), knees=7, left=(-155, 170), right=(155, -170)),
    (0, 128): Pose(hip=(60, 82), lean=-12, left=(-175, 175), right=(170, 180), tilt=-3, knees=9,
                   fx=("stars", "dizzy")),
    (128, 128): Pose(hip=(68, 82), lean=12, left=(-170, -178), right=(178, 172), tilt=3, knees=9,
                     fx=("stars", "dizzy")),
    (0, 256): Pose(hip=(64, 80), left=(160, 20), right=(-160, -20), fx=("shielddown",)),
    (128, 256): Pose(hip=(64, 83), knees=9, left=(165, 8), right=(-165, -8), fx=("shielddown", "shieldbig")),
    (0, 384): Pose(hip=(64, 79), lean=5, left=(-150, 165), right=(120, 20)),
    (128, 384): Pose(hip=(65, 79), lean=10, left=(-150, 170), right=(80, 10)),
    (256, 384): Pose(hip=(66, 80), lean=14, left=(-155, 170), right=(60, -20)),
    (384, 384): Pose(hip=(62, 82), lean=-12, left=(-150, 160), right=(190, 175), fx=("burstR", "linesdownR")),
    (512, 384): Pose(hip=(63, 80), lean=-6, left=(-150, 165), right=(165, 150)),
    (640, 384): Pose(hip=(64, 79), lean=-2, left=(-150, 165), right=(155, -175)),
    (0, 512): Pose(hip=(64, 79), left=(-100, -30), right=(100, 30)),
    (128, 512): Pose(hip=(64, 77), left=(-40, 10), right=(40, -10)),
    (256, 512): Pose(hip=(64, 80), knees=8, left=(-25, 15), right=(25, -15), fx=("charge", "sparks")),
    (384, 512): Pose(hip=(64, 76), lean=0, left=(-10, 25), right=(10, -25), fx=("charge",)),
    (512, 512): Pose(hip=(64, 86), knees=11, feet=((40, 121), (88, 121)), left=(-170, 175), right=(170, -175),
                     fx=("burstbig", "linesdown", "shock")),
    (640, 512): Pose(hip=(64, 88), knees=12, feet=((40, 121), (88, 121)), left=(-160, 170), right=(160, -170)),
    (768, 512): Pose(hip=(64, 82), knees=8, left=(-155, 168), right=(155, -168)),
}


def make_sheet(path, width, height, poses, draw):
    """Draws each pose into its own cell, then puts the cells together on a clear sheet."""
    with tempfile.TemporaryDirectory() as work:
        layers = []
        for (x, y), pose in sorted(poses.items()):
            cell = os.path.join(work, "cell_%d_%d.png" % (x, y))
            render(CELL, CELL, "none", draw(pose), "PNG32:" + cell)
            layers += [cell, "-geometry", "+%d+%d" % (x, y), "-composite"]
        run(["convert", "-size", "%dx%d" % (width, height), "xc:none", *layers, *PNG_OPTIONS,
             "PNG32:" + path])


# ---- Screens ----------------------------------------------------------------------------

def text(x, y, size, words, fill, stroke="#14121c", width=2.0, font="DejaVu-Sans-Bold", gravity=None):
    g = "gravity %s\n" % gravity if gravity else ""
    return ("push graphic-context\n%sfont '%s'\nfont-size %d\nstroke '%s'\nstroke-width %.1f\nfill '%s'\n"
            "text %d,%d '%s'\npop graphic-context\n" % (g, font, size, stroke, width, fill, x, y, words))


def mountains(seed, base, height, colour, step=40):
    rng = random.Random(seed)
    points = [(-10, 480), (-10, base)]
    x = -10
    while x < 660:
        x += rng.randint(step // 2, step)
        points.append((x, base - rng.randint(height // 3, height)))
    points += [(660, base), (660, 480)]
    return shape(points, colour, colour, 0)


def make_title(path):
    mvg = "stroke none\n"
    mvg += ellipse((470, 250), 70, 70, "#ffd27a", 0.85) + ellipse((470, 250), 90, 90, "#ffb05a", 0.25)
    mvg += mountains(3, 300, 110, "#5b3a6e") + mountains(5, 330, 70, "#3e2752") + mountains(8, 360, 45, "#2a1838", 24)
    mvg += shape([(0, 360), (640, 360), (640, 480), (0, 480)], "#1d1128", "#1d1128", 0)
    for i in range(9):  # arena floor lines fanning out towards the viewer
        x = 320 + (i - 4) * 40
        mvg += limb([(x, 362), (320 + (i - 4) * 170, 480)], 1.2, "#3a2550", "#3a2550", 0)
    # The two fighters, large, trading blows.
    for draw, pose, dx, dy, scale in ((draw_enemy, ENEMY_POSES[(384, 384)], 400, 165, 1.8),
                                      (draw_player, PLAYER_POSES[(384, 512)], -40, 190, 2.2)):
        mvg += "push graphic-context\ntranslate %d,%d\nscale %.2f,%.2f\n%spop graphic-context\n" % (
            dx, dy, scale, scale, draw(pose))
    with tempfile.TemporaryDirectory() as work:
        scene, faded = os.path.join(work, "scene.png"), os.path.join(work, "faded.png")
        render(640, 480, "gradient:#2a1450-#ff8c4a", mvg, scene)
        # The lower part fades towards black behind the menu.
        run(["convert", scene, "(", "-size", "640x150", "gradient:rgba(0,0,0,0)-rgba(0,0,0,0.65)", ")",
             "-geometry", "+0+330", "-composite", faded])
        render(640, 480, "png:" + faded, title_text(), "PNG24:" + path)


def title_text():
    mvg = "fill-opacity 0.6\nfill '#10081a'\nstroke '#f0c24a'\nstroke-width 2\nroundrectangle 170,318 470,464 12,12\n"
    mvg += "fill-opacity 1\n"
    mvg += shape([(0, 456), (640, 456), (640, 480), (0, 480)], "#0a0610", "#0a0610", 0)
    mvg += text(-20, 46, 92, "BREVANT", "#7a1e10", "#7a1e10", 10, "DejaVu-Serif-Bold-Italic", "North")
    mvg += text(-20, 42, 92, "BREVANT", "#ffcf3a", "#3a0a04", 4, "DejaVu-Serif-Bold-Italic", "North")
    mvg += text(0, 158, 22, "ONE  ON  ONE   ·   GUARD  ·  COUNTER  ·  COMBO", "#ffffff", "#2a1030", 3,
                "DejaVu-Sans-Bold", "North")
    mvg += text(0, 158, 22, "ONE  ON  ONE   ·   GUARD  ·  COUNTER  ·  COMBO", "#ffffff", "none", 0,
                "DejaVu-Sans-Bold", "North")
    return mvg


def make_menu(path):
    mvg = ""
    for i, word in enumerate(("START", "EXIT", "RANKING")):
        y = 30 + 42 * i
        mvg += text(12, y + 12, 30, word, "#2a1030", "#2a1030", 6)
        mvg += text(10, y + 10, 30, word, "#fff4d0", "#14121c", 2)
    render(200, 140, "none", mvg, "PNG32:" + path)


def make_ground(path):
    rng = random.Random(11)
    mvg = ""
    # Light flagstones in rows, a little uneven, with soft grass tufts between them.
    for row in range(12):
        y0 = 30 + row * 40
        offset = (row % 2) * 30
        for col in range(-1, 10):
            x0 = col * 60 + offset
            shade = rng.choice(("#efe4cb", "#eadfc4", "#f3ead5", "#e6d9bc"))
            mvg += shape([(x0 + 2, y0 + 2), (x0 + 58, y0 + 2), (x0 + 58, y0 + 38), (x0 + 2, y0 + 38)], shade,
                         "#d5c6a3", 1.5)
    for _ in range(70):
        x, y = rng.randint(0, 500), rng.randint(40, 480)
        mvg += limb([(x, y), (x + rng.randint(-3, 3), y - rng.randint(3, 6))], 1.2, "#a8c27a", "#a8c27a", 0)
    # The fighting circle between the two fighters' places.
    mvg += ("fill none\nstroke '#c9a97a'\nstroke-width 5\nellipse 240,254 205,190 0,360\n"
            "stroke '#e9d6b0'\nstroke-width 2\nellipse 240,254 196,181 0,360\n")
    mvg += ("fill none\nstroke '#c9a97a'\nstroke-width 3\nline 60,254 420,254\n")
    render(640, 480, "#f1e7d0", mvg, "PNG24:" + path)


def make_cursor(path):
    mvg = ""
    for i, (shift, glow) in enumerate(((0, 0.0), (4, 0.35), (8, 0.6), (4, 0.35))):
        y = 24 * i + 12
        x = 4 + shift
        if glow:
            mvg += ellipse((x + 18, y), 18, 10, "#ffcf3a", glow * 0.6)
        mvg += shape([(x, y - 6), (x + 22, y - 6), (x + 22, y - 11), (x + 36, y), (x + 22, y + 11),
                      (x + 22, y + 6), (x, y + 6)], "#ffcf3a", "#3a0a04", 2)
        mvg += limb([(x + 4, y - 2), (x + 24, y - 2)], 1.5, "#fff8d8", "#fff8d8", 0)
    render(48, 96, "none", mvg, "PNG32:" + path)


def emblem(size):
    c = size / 2.0
    s = size / 400.0
    mvg = ellipse((c, c), 190 * s, 190 * s, "#1d1128")
    mvg += ellipse((c, c), 172 * s, 172 * s, "#ff8c4a")
    mvg += ellipse((c, c), 150 * s, 150 * s, "#2a1450")
    mvg += star((c, c), 140 * s, 60 * s, 8, "#ffcf3a", "#3a0a04", 22.5, max(1.0, 6 * s))
    mvg += ellipse((c, c), 70 * s, 70 * s, "#3f73d9")
    mvg += text(0, int(-4 * s), int(120 * s), "T", "#ffffff", "#14121c", max(1.0, 5 * s),
                "DejaVu-Serif-Bold", "Center")
    return mvg


def make_logo(path):
    render(400, 400, "none", emblem(400), "PNG32:" + path)


def make_icon(path):
    with tempfile.TemporaryDirectory() as work:
        sizes = []
        for size in (16, 32, 48):
            mvg = ellipse((size / 2, size / 2), size / 2 - 0.5, size / 2 - 0.5, "#2a1450")
            mvg += star((size / 2, size / 2), size * 0.46, size * 0.2, 8, "#ffcf3a", "#3a0a04", 22.5,
                        max(0.8, size / 40))
            mvg += text(0, 0, int(size * 0.62), "B", "#ffffff", "#14121c", max(0.6, size / 30),
                        "DejaVu-Sans-Bold", "Center")
            name = os.path.join(work, "icon%d.png" % size)
            render(size, size, "none", mvg, "PNG32:" + name)
            sizes.append(name)
        run(["convert", *sizes, path])


# ---- Sound ------------------------------------------------------------------------------

RATE = 22050


def write_wave(path, samples, rate=RATE):
    peak = max(1e-9, max(abs(s) for s in samples))
    scale = 0.92 * 32767 / peak
    data = b"".join(struct.pack("<h", int(round(s * scale))) for s in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)


def noise(rng):
    return rng.uniform(-1.0, 1.0)


def thump(length, start_hz, end_hz, decay, rng, noise_amount, noise_decay, tone_hz=0.0, tone_decay=1.0):
    out = []
    phase = 0.0
    low = 0.0
    for i in range(int(length * RATE)):
        t = i / RATE
        hz = end_hz + (start_hz - end_hz) * math.exp(-t * 30)
        phase += 2 * math.pi * hz / RATE
        body = math.sin(phase) * math.exp(-t * decay)
        low += 0.35 * (noise(rng) - low)
        crack = low * noise_amount * math.exp(-t * noise_decay)
        ring = math.sin(2 * math.pi * tone_hz * t) * 0.35 * math.exp(-t * tone_decay) if tone_hz else 0.0
        out.append(math.tanh(1.6 * (body + crack + ring)))
    return out


def make_effects():
    rng = random.Random(7)
    write_wave(os.path.join(OUT, "zq5_hit004.wav"), thump(0.2, 180, 55, 22, rng, 1.2, 45))
    write_wave(os.path.join(OUT, "zq5_hit005.wav"),
               thump(0.4, 220, 45, 12, rng, 1.6, 28, tone_hz=1180, tone_decay=14))
    pon = []
    for i in range(int(0.09 * RATE)):
        t = i / RATE
        hz = 880 if t < 0.03 else 1320
        pon.append(math.sin(2 * math.pi * hz * t) * min(1.0, t * 400) * math.exp(-t * 30))
    write_wave(os.path.join(OUT, "zq5_pon002.wav"), pon)
    metal = []
    partials = ((523, 1.0, 6), (1311, 0.7, 8), (2187, 0.5, 11), (3322, 0.35, 14), (4703, 0.2, 20))
    for i in range(int(0.7 * RATE)):
        t = i / RATE
        v = sum(a * math.sin(2 * math.pi * hz * t) * math.exp(-t * d) for hz, a, d in partials)
        v += noise(rng) * 0.8 * math.exp(-t * 120)
        metal.append(v)
    write_wave(os.path.join(OUT, "zq5_metalhit001.wav"), metal)
    slide = []
    band = low = 0.0
    for i in range(int(0.32 * RATE)):
        t = i / RATE
        k = 0.05 + 0.5 * (t / 0.32)  # the noise brightens as the guard slides shut
        low += k * (noise(rng) - low)
        band += 0.5 * (low - band)
        env = min(1.0, t * 60) * math.exp(-t * 9)
        knock = math.sin(2 * math.pi * 90 * t) * math.exp(-max(0.0, t - 0.22) * 40) if t > 0.22 else 0.0
        slide.append((low - band) * 2.5 * env + knock * 0.8)
    write_wave(os.path.join(OUT, "zq5_slidedoor002.wav"), slide)


# ---- Music ------------------------------------------------------------------------------

BPM = 140
STEP = 60.0 / BPM / 4  # a sixteenth note


def note_hz(n):
    return 440.0 * 2 ** ((n - 69) / 12.0)


def add(buffer, start, samples, gain):
    i0 = int(start * RATE)
    end = min(len(buffer), i0 + len(samples))
    for i in range(i0, end):
        buffer[i] += samples[i - i0] * gain


def kick():
    out, phase = [], 0.0
    for i in range(int(0.25 * RATE)):
        t = i / RATE
        phase += 2 * math.pi * (45 + 120 * math.exp(-t * 35)) / RATE
        out.append(math.sin(phase) * math.exp(-t * 14))
    return out


def snare(rng):
    out, low = [], 0.0
    for i in range(int(0.2 * RATE)):
        t = i / RATE
        n = noise(rng)
        low += 0.6 * (n - low)
        out.append((n - low * 0.5) * 0.8 * math.exp(-t * 22) + math.sin(2 * math.pi * 190 * t) * 0.5 * math.exp(-t * 30))
    return out


def hat(rng, length):
    out, low = [], 0.0
    for i in range(int(length * RATE)):
        t = i / RATE
        n = noise(rng)
        low += 0.8 * (n - low)
        out.append((n - low) * math.exp(-t * (60 if length < 0.1 else 18)))
    return out


def bass_note(n, length):
    out, low, hz = [], 0.0, note_hz(n)
    for i in range(int(length * RATE)):
        t = i / RATE
        saw = 2.0 * ((hz * t) % 1.0) - 1.0
        cutoff = 0.08 + 0.35 * math.exp(-t * 18)
        low += cutoff * (saw - low)
        out.append(low * min(1.0, t * 300) * min(1.0, (length - t) * 80))
    return out


def lead_note(n, length):
    out, hz = [], note_hz(n)
    for i in range(int(length * RATE)):
        t = i / RATE
        vib = 1.0 + 0.006 * math.sin(2 * math.pi * 5.5 * t) * min(1.0, t * 4)
        phase = (hz * vib * t) % 1.0
        square = 1.0 if phase < 0.5 else -1.0
        tri = 4.0 * abs(phase - 0.5) - 1.0
        env = min(1.0, t * 200) * (0.75 + 0.25 * math.exp(-t * 8)) * min(1.0, (length - t) * 60)
        out.append((square * 0.45 + tri * 0.55) * env)
    return out


def arp_note(n, length):
    out, hz = [], note_hz(n)
    for i in range(int(length * RATE)):
        t = i / RATE
        phase = (hz * t) % 1.0
        out.append((4.0 * abs(phase - 0.5) - 1.0) * math.exp(-t * 12) * min(1.0, t * 400))
    return out


# Chords as roots (MIDI) with minor/major thirds; one per bar.
PROGRESSION_A = [(57, "m"), (53, ""), (55, ""), (52, "m")]      # Am F G Em
PROGRESSION_B = [(50, "m"), (53, ""), (48, ""), (55, "")]       # Dm F C G
MELODY_A = [  # (step in the bar, note, length in steps) over four bars
    [(0, 76, 3), (3, 74, 1), (4, 72, 2), (6, 71, 2), (8, 72, 4), (12, 69, 4)],
    [(0, 72, 2), (2, 74, 2), (4, 76, 4), (8, 77, 2), (10, 76, 2), (12, 72, 4)],
    [(0, 74, 3), (3, 72, 1), (4, 71, 2), (6, 67, 2), (8, 71, 4), (12, 74, 4)],
    [(0, 76, 6), (6, 79, 2), (8, 76, 4), (12, 71, 4)],
]
MELODY_B = [
    [(0, 74, 4), (4, 77, 2), (6, 81, 2), (8, 79, 4), (12, 77, 4)],
    [(0, 77, 2), (2, 76, 2), (4, 72, 4), (8, 69, 4), (12, 72, 4)],
    [(0, 76, 4), (4, 79, 2), (6, 76, 2), (8, 72, 4), (12, 76, 4)],
    [(0, 79, 6), (6, 81, 2), (8, 83, 8)],
]
# Sections: (progression, melody or None, drums on, arpeggio on), one entry per four bars.
SECTIONS = [
    (PROGRESSION_A, None, "half", False),
    (PROGRESSION_A, MELODY_A, "full", False),
    (PROGRESSION_A, MELODY_A, "full", True),
    (PROGRESSION_B, MELODY_B, "full", True),
    (PROGRESSION_B, MELODY_B, "full", True),
    (PROGRESSION_A, None, "half", True),
    (PROGRESSION_A, MELODY_A, "full", True),
    (PROGRESSION_A, MELODY_A, "full", True),
    (PROGRESSION_B, MELODY_B, "full", False),
    (PROGRESSION_B, MELODY_B, "full", True),
]
BASS_RHYTHM = [0, 3, 6, 8, 10, 11, 14]


def chord_notes(root, kind):
    return [root, root + (3 if kind == "m" else 4), root + 7]


def make_music(path):
    rng = random.Random(3)
    bars = 4 * len(SECTIONS)
    length = bars * 16 * STEP
    mix = [0.0] * (int(length * RATE) + RATE)
    k, s = kick(), snare(rng)
    closed, opened = hat(rng, 0.06), hat(rng, 0.25)
    cache = {}

    def cached(fn, n, steps):
        key = (fn.__name__, n, steps)
        if key not in cache:
            cache[key] = fn(n, steps * STEP)
        return cache[key]

    for section, (progression, melody, drums, arp) in enumerate(SECTIONS):
        for bar in range(4):
            t0 = ((section * 4) + bar) * 16 * STEP
            root, kind = progression[bar]
            for step in range(16):
                t = t0 + step * STEP
                if drums == "full":
                    if step in (0, 6, 8, 10) or (bar == 3 and step == 14):
                        add(mix, t, k, 0.9)
                    if step in (4, 12):
                        add(mix, t, s, 0.55)
                    add(mix, t, opened if step == 14 else closed, 0.16 if step % 2 else 0.24)
                elif drums == "half" and step in (0, 8):
                    add(mix, t, k, 0.8)
                    add(mix, t + 4 * STEP, closed, 0.2)
            for i, step in enumerate(BASS_RHYTHM):
                n = root - 12 + (12 if i in (3, 5) else 0)
                add(mix, t0 + step * STEP, cached(bass_note, n, 2), 0.42)
            if arp:
                notes = chord_notes(root + 12, kind) + [root + 24]
                for step in range(16):
                    add(mix, t0 + step * STEP, cached(arp_note, notes[(step * 3) % 4], 1), 0.12)
            if melody:
                for step, n, steps in melody[bar]:
                    add(mix, t0 + step * STEP, cached(lead_note, n, steps), 0.26)
    # Mastered loud: a soft limiter, then full scale (the game plays the music at volume 5).
    peak = max(abs(v) for v in mix)
    mastered = [math.tanh(2.2 * v / peak) for v in mix[:int(length * RATE)]]
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "music.wav")
        write_wave(wav, mastered)
        run(["oggenc", "--quiet", "-q", "0", "-s", "1", "-o", path, wav])


def main():
    os.makedirs(OUT, exist_ok=True)
    make_sheet(os.path.join(OUT, "jikyara.png"), 768, 640, PLAYER_POSES, draw_player)
    make_sheet(os.path.join(OUT, "teki.png"), 896, 640, ENEMY_POSES, draw_enemy)
    make_title(os.path.join(OUT, "tytle.png"))
    make_menu(os.path.join(OUT, "menu.png"))
    make_ground(os.path.join(OUT, "jimen.png"))
    make_cursor(os.path.join(OUT, "cur.png"))
    make_logo(os.path.join(OUT, "tovimar_vector_color.png"))
    make_icon(os.path.join(OUT, "brevant.ico"))
    make_effects()
    make_music(os.path.join(OUT, "game_orvandel_1_battle01.ogg"))


if __name__ == "__main__":
    main()
