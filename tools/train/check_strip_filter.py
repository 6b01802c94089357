#!/usr/bin/python3
"""Checks strip_filter on small drawn strips: words placed where their boxes
say, faint words and leader dots found, rules and shaded cells let through.

  /usr/bin/python3 tools/train/check_strip_filter.py
"""

import os
import sys

import numpy as np

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import strip_filter as sf  # noqa: E402
from checking import check, exit_status, upright  # noqa: E402

H = 48
PAPER, INK = 0.45, -0.45


def record(words, width):
    """A strip record of upright page boxes (left, right) on one row, the
    strip `width` columns wide (page and strip at the same scale)."""
    return {"boxes": [upright(a, 0, b, H) for a, b in words], "resized_width": width}


def strip(width, words, ink=INK):
    """Paper with a dark block in each word's middle rows."""
    s = np.full((H, width), PAPER, np.float32)
    for a, b in words:
        s[12:36, a + 2:b - 2] = ink
    return s


# Spans: upright, and the same line turned 30 degrees about the page origin.
c, s_ = np.cos(np.radians(30)), np.sin(np.radians(30))
turned = {"resized_width": 300, "boxes": []}
for a, b in [(0, 100), (200, 300)]:
    x = (a + b) / 2
    turned["boxes"].append({"center_x": x * c, "center_y": -x * s_, "up_x": s_, "up_y": c,
                            "width": b - a, "height": H})
check("spans of an upright line", sf.word_spans(record([(10, 60), (80, 150)], 140)), [(0, 50), (70, 140)])
check("spans scale to the resized width", sf.word_spans(record([(0, 100), (100, 200)], 100)), [(0, 50), (50, 100)])
check("spans of a turned line", sf.word_spans(turned), [(0, 100), (200, 300)])
check("spans in line order", sf.word_spans(record([(80, 150), (10, 60)], 140)), [(0, 50), (70, 140)])

# fit: (name, strip, words, want).
two = [(0, 60), (300, 360)]
dots = strip(360, two)
for x in range(80, 280, 14):
    dots[26:30, x:x + 3] = INK
rule = strip(360, two)
rule[20:26, 60:300] = INK
vertical = strip(360, two)
vertical[:, 178:181] = INK
shaded = strip(360, two)
shaded[:, 180:] -= 0.5
close = strip(140, [(0, 60), (80, 140)])
for x in range(62, 78, 5):
    close[26:30, x:x + 2] = INK
faint = strip(360, two)
faint[:, 300:] = PAPER - 0.05
for name, s, words, want in [
    ("clear words", strip(360, two), two, None),
    ("a blank word", faint, two, "faint"),
    ("low contrast throughout", strip(360, two, ink=PAPER - 0.1), two, "faint"),
    ("dots across a wide gap", dots, two, "leader"),
    ("a rule across a wide gap", rule, two, None),
    ("one vertical rule in a gap", vertical, two, None),
    ("a shaded cell beyond a gap", shaded, two, None),
    ("dots in a gap narrower than the leader gap", close, [(0, 60), (80, 140)], None),
]:
    check(name, sf.fit(s, record(words, s.shape[1]), 0.15), want)

sys.exit(exit_status())
