#!/usr/bin/python3
"""Checks engine_lines against the engine's line rules on small pages where
a slip (the chaining tests, the gutter search, its size limits) shows.

  /usr/bin/python3 tools/train/check_engine_lines.py
"""

import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import engine_lines as el  # noqa: E402
from checking import check, exit_status, upright  # noqa: E402


# Empty rectangles around one obstacle: the four bands, nothing split further.
check("four bands around one obstacle",
      sorted(el.column_separators((0, 0, 100, 100), [(40, 40, 60, 60)], 1, 1)),
      [(0, 0, 40, 100), (0, 0, 100, 40), (0, 60, 100, 100), (60, 0, 100, 100)])
check("best band first", el.column_separators((0, 0, 100, 100), [(30, 40, 50, 60)], 1, 1)[0], (50, 0, 100, 100))
check("a band exactly min_width wide is kept, one narrower is not",
      [len(el.column_separators((0, 0, 100, 100), [(0, 0, 90, 100)], w, 1)) for w in (10, 11)], [1, 0])
check("an obstacle filling the page leaves nothing", el.column_separators((0, 0, 50, 50), [(0, 0, 50, 50)], 1, 1), [])

# Chaining: (boxes, separators, lines as indices).
row = [upright(0, 0, 40, 20), upright(50, 2, 90, 22), upright(100, 0, 140, 20)]
for name, boxes, seps, want in [
    ("a row is one line, left to right", [row[2], row[0], row[1]], (), [[1, 2, 0]]),
    ("edges sharing 5 pixels chain, 4 do not (though half of 8)",
     [upright(0, 0, 40, 10), upright(50, 5, 90, 15), upright(0, 100, 40, 108), upright(50, 104, 90, 112)], (),
     [[0, 1], [2], [3]]),
    ("30-pixel edges chain sharing all or half of it, not 12 pixels",
     [upright(0, 0, 40, 30), upright(50, 0, 90, 30), upright(0, 100, 40, 130), upright(50, 115, 90, 145),
      upright(0, 200, 40, 230), upright(50, 218, 90, 248)], (),
     [[0, 1], [2, 3], [4], [5]]),
    ("a table rule 90 pixels high joins neither row beside it",
     [upright(0, 0, 40, 30), upright(45, 0, 47, 90), upright(50, 60, 90, 90)], (), [[0], [1], [2]]),
    ("a word reaching back more than 5 pixels starts a line",
     [upright(0, 0, 40, 20), upright(34, 0, 70, 20)], (), [[0], [1]]),
    ("the word with the nearest centre is taken, not the one with the nearest left edge",
     [upright(0, 0, 40, 20), upright(50, 0, 400, 20), upright(60, 0, 100, 20)], (), [[0, 2], [1]]),
    ("no link across a gutter", row, [((95.0, -50.0), (95.0, 70.0))], [[0, 1], [2]]),
]:
    check(f"lines: {name}", el.group_words(boxes, seps), want)

# A page of two columns: without the gutter search each row would be one line.
left = [upright(x, y, x + 60, y + 20) for y in range(0, 300, 30) for x in (0, 70, 140)]
right = [upright(x, y, x + 60, y + 20) for y in range(0, 300, 30) for x in (500, 570, 640)]
check("two columns: lines never cross the gutter",
      all(all(i < 30 for i in ln) or all(i >= 30 for i in ln) for ln in el.find_lines(left + right)), True)
check("two columns: three words a line", sorted(len(ln) for ln in el.find_lines(left + right)), [3] * 20)

sys.exit(exit_status())
