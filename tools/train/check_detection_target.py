#!/usr/bin/python3
"""Checks the detection loss's gap mask on a page of the map's own size
(one page pixel per map pixel): it must mark the background between
neighbouring words and lines, and nothing inside a word's target or
around a word with no neighbour.

  /usr/bin/python3 tools/train/check_detection_target.py
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import engine_form as ef  # noqa: E402
import train_detection as td  # noqa: E402
from checking import check, exit_status, upright  # noqa: E402

# Words 20 pixels high reach 10 pixels: a and b share a line 6 pixels apart,
# c is the line below a, 4 pixels under it; d stands alone; e and f share a
# line 60 pixels apart, beyond both reaches.
words = {"a": (10, 10, 40, 30), "b": (46, 10, 80, 30), "c": (10, 34, 40, 54), "d": (500, 500, 540, 520),
         "e": (600, 100, 640, 120), "f": (700, 100, 740, 120)}
meta = {"width": ef.DETECTION_WIDTH, "height": ef.DETECTION_HEIGHT,
        "words": [{"box": upright(*r)} for r in words.values()]}
target = td.target_map(meta, (ef.DETECTION_HEIGHT, ef.DETECTION_WIDTH))
gaps = td.gap_mask(meta, (ef.DETECTION_HEIGHT, ef.DETECTION_WIDTH), target)

for name, (row, col), want in [
    ("word gap between a and b", (20, 43), True),
    ("a's margin facing b", (20, 38), True),
    ("line gap between a and c", (32, 25), True),
    ("inside a's target", (20, 25), False),
    ("a's outer margin, no neighbour there", (20, 2), False),
    ("beside the lone word d", (510, 495), False),
    ("above the lone word d", (495, 520), False),
    ("wide gap between e and f", (110, 670), False),
]:
    check(f"gap mask: {name}", bool(gaps[row, col]), want)

sys.exit(exit_status())
