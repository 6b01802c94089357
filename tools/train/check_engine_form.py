#!/usr/bin/python3
"""Checks engine_form against the engine's rules on small cases where a
slip (rounding, corner order, fill, the polygon's pixel rule, the shear) shows.

  /usr/bin/python3 tools/train/check_engine_form.py
"""

import os
import sys

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import engine_form as ef  # noqa: E402
from checking import check, exit_status, upright  # noqa: E402


# Line width at network height 50 and its group: (rect, resized width, group).
for rect, width, group in [
    ((0, 0, 400, 40), 500, 500),
    ((0, 0, 410, 40), 512, 550),          # 512.5 truncated, rounded up to 550
    ((0, 0, 20, 40), 25, 50),
    ((0, 0, 2, 40), 10, 50),              # clamped from below
    ((0, 0, 10000, 20), 2400, 2400),      # clamped from above
    ((0.5, 0.2, 399.5, 39.9), 500, 500),  # left/top truncated, right/bottom rounded up
]:
    w = ef.resized_width([upright(*rect)], 50)
    check(f"width of a {rect} line", (w, ef.group_width(w)), (width, group))

# Outline of two upright words: tops left to right, then bottoms back.
check("polygon of two words", ef.line_polygon([upright(10, 5, 30, 25), upright(40, 6, 70, 27.9)]),
      [(10, 5), (30, 5), (40, 6), (70, 6), (70, 27), (40, 27), (30, 25), (10, 25)])

# Corner order of a turned box: up (0, 1) x 2 / 2, s = (1, 0) x 4 / 2.
check("corners", [tuple(float(v) for v in p) for p in ef.corners(upright(0, 0, 4, 2))],
      [(0.0, 0.0), (4.0, 0.0), (4.0, 2.0), (0.0, 2.0)])

# Pixels by their centres, the rule of imageproc/polygon.h, over [0, 6) x [0, 5).
def pixels(poly):
    rows = [["."] * 6 for _ in range(5)]
    for y, a, b in ef.polygon_spans(poly):
        for x in range(a, b):
            rows[y][x] = "#"
    return ["".join(r) for r in rows]


for name, poly, want in [
    ("square excludes its max edges", [(1, 1), (4, 1), (4, 3), (1, 3)],
     ["......", ".###..", ".###..", "......", "......"]),
    ("orientation does not matter", [(1, 1), (1, 3), (4, 3), (4, 1)],
     ["......", ".###..", ".###..", "......", "......"]),
    ("centres on a slanted right side are out", [(0, 0), (4, 4), (0, 4)],
     ["......", "#.....", "##....", "###...", "......"]),
    ("centres on a slanted left side are in", [(4, 0), (4, 4), (0, 4)],
     ["...#..", "..##..", ".###..", "####..", "......"]),
    ("concave U", [(0, 0), (2, 0), (2, 2), (4, 2), (4, 0), (6, 0), (6, 4), (0, 4)],
     ["##..##", "##..##", "######", "######", "......"]),
    ("bow tie, even-odd", [(0, 0), (4, 4), (4, 0), (0, 4)],
     ["...#..", "#.##..", "#.##..", "...#..", "......"]),
]:
    check(f"polygon pixels: {name}", pixels(poly), want)

# Strip: page values inside the outline, -0.5 off the page and past the width.
page = np.linspace(-0.4, 0.4, 20 * 30, dtype=np.float32).reshape(20, 30)
img = ef.line_image(page, [(-3, 0), (10, 0), (10, 4), (-3, 4)])
check("line image off the page stays fill", (img.shape, bool(np.all(img[:, :3] == -0.5)),
                                            bool(np.array_equal(img[:, 3:], page[0:4, 0:10]))),
      ((4, 13), True, True))
strip, rw = ef.line_strip(page, [upright(0, 0, 12, 12)], 48)
check("strip is left-aligned, fill after its width", (strip.shape, rw, bool(np.all(strip[:, rw:] == -0.5))),
      ((48, 50), 48, True))

# Skewed lines: words 40 x 20, each a step lower than the one before.
def steps(n, step=1, top=0):
    return [upright(50 * k, top + step * k, 50 * k + 40, top + 20 + step * k) for k in range(n)]


def shear(words):
    s = ef.line_shear(ef.line_polygon(words))
    return None if s is None else (round(float(s[0]), 4), s[1], s[2])


for name, words, want in [
    ("a level line is not sheared", steps(20, 0), None),
    ("a line stepping 1 px per 50 columns: its slope, top and a word's height", steps(20), (0.02, -1, 21)),
    ("a rising line", steps(20, -1, 19), (-0.02, 19, 21)),
    ("shearing saves one row (22 to 21): not sheared", steps(3), None),
    ("shearing saves two rows, a twelfth (23 to 21): not sheared", steps(4), None),
    ("shearing saves four rows, a sixth (25 to 21): not sheared", steps(6), None),
    ("shearing saves eight rows, under 30 % (29 to 21): not sheared", steps(10), None),
    ("shearing saves ten rows, over 30 % (31 to 21): sheared", steps(12), (0.02, -1, 21)),
]:
    check(f"shear: {name}", shear(words), want)
check("shear: steeper than the range, the slope stops at its edge", shear(steps(20, 5))[0], 0.07)

# 990 columns at a sheared height of 21, not the rect's 39.
check("a sheared line's width", (ef.resized_width(steps(20)), ef.line_strip(page, steps(20))[1]), (2262, 2262))

level = steps(5, 0, 2)
strip, rw = ef.line_strip(page, level)
check("a level line's strip is the plain resize",
      bool(np.array_equal(strip[:, :rw], ef.resize_bilinear(ef.line_image(page, ef.line_polygon(level)), 48, rw))), True)

# A bright bar along the words' slope comes out level: the same strip rows
# are bright under the first word's middle and the last word's.
bar_page = np.full((60, 1000), -0.4, np.float32)
for x in range(1000):
    bar_page[18 + x // 50:22 + x // 50, x] = 0.4
strip, rw = ef.line_strip(bar_page, steps(20, 1, 10))
bright = [np.flatnonzero(strip[:, round((x + 0.5) * rw / 990 - 0.5)] > 0).tolist() for x in (20, 970)]
check("a bar along the slope is level in the strip", bright, [list(range(20, 29))] * 2)
check("rows above the cut read -0.5, not its top row", bool(strip[0, round(20.5 * rw / 990 - 0.5)] < -0.45), True)

# Half-pixel bilinear: doubling [0, 1] gives 0, 0.25, 0.75, 1.
check("bilinear doubling", ef.resize_bilinear(np.array([[0.0, 1.0]], np.float32), 1, 4).tolist(),
      [[0.0, 0.25, 0.75, 1.0]])

# Detection input: a small page is padded, not scaled; a landscape page is
# scaled by one factor and padded; a page a few percent off the network's
# shape fills it.
H, W = ef.DETECTION_HEIGHT, ef.DETECTION_WIDTH
x, fit = ef.detection_input(np.zeros((H - 24, W - 68), np.float32))
check("small page padded", (x.shape, fit, float(x[H - 25, W - 69]), float(x[H - 24, 0]), float(x[0, W - 68])),
      ((H, W), (H - 24, W - 68), 0.0, -0.5, -0.5))
x, fit = ef.detection_input(np.zeros((W, 2 * H), np.float32))  # scaled by W / (2 H)
rows = round(W * W / (2 * H))
check("landscape page scaled once and padded", (x.shape, fit, float(x[rows - 1, W - 1]), float(x[rows, 0])),
      ((H, W), (rows, W), 0.0, -0.5))
x, fit = ef.detection_input(np.zeros((2 * H, 2 * W + W // 10), np.float32))
check("near the network's shape: stretched", (x.shape, fit, float(x.min())), ((H, W), (H, W), 0.0))

sys.exit(exit_status())
