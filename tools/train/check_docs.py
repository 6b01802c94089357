#!/usr/bin/python3
"""Checks the synthesised pages' word boxes: on pages of every kind, the
glyphs of each word lie inside its recorded box, every box holds its word's
ink, and no leader dot lies in a word's box. Prints one line per kind and
exits 1 on a failure.

  /usr/bin/python3 tools/train/check_docs.py [--pages N]
"""

import argparse
import sys

import numpy as np
from PIL import Image, ImageDraw

sys.dont_write_bytecode = True
import checking  # noqa: E402
import doc_layouts  # noqa: E402
import doc_page  # noqa: E402

OUTSIDE_SHARE = 0.003   # glyph pixels allowed outside every box (italic overhang, antialiasing)


def masked_pages():
    """Page.line and Page.leader also draw into two masks: the words'
    glyphs, and the leader dots."""
    line, leader = doc_page.Page.line, doc_page.Page.leader

    def masks(pg):
        if not hasattr(pg, "glyphs"):
            pg.glyphs = Image.new("L", pg.img.size, 0)
            pg.dots = Image.new("L", pg.img.size, 0)
        return pg

    def line_masked(pg, x, baseline, words, font, fill=(0, 0, 0), gap=1.0, record=True):
        masks(pg)
        real = pg.draw
        pg.draw = ImageDraw.Draw(pg.glyphs)
        line(pg, x, baseline, words, font, 255, gap, record=False)
        pg.draw = real
        return line(pg, x, baseline, words, font, fill, gap, record)

    def leader_masked(pg, x0, x1, baseline, font, fill=(0, 0, 0)):
        masks(pg)
        real = pg.draw
        pg.draw = ImageDraw.Draw(pg.dots)
        leader(pg, x0, x1, baseline, font, 255)
        pg.draw = real
        leader(pg, x0, x1, baseline, font, fill)

    doc_page.Page.line, doc_page.Page.leader = line_masked, leader_masked


def check_page(pg):
    """Failures of one page, as strings."""
    h, w = pg.img.size[1], pg.img.size[0]
    glyphs = np.asarray(pg.glyphs) > 127
    dots = np.asarray(pg.dots) > 127
    inside = np.zeros((h, w), bool)
    failures = []
    for ln in pg.lines:
        for quad, text in ln:
            x0, y0 = (int(np.floor(v)) for v in quad[0])
            x1, y1 = (int(np.ceil(v)) for v in quad[2])
            box = (slice(max(0, y0), max(0, y1)), slice(max(0, x0), max(0, x1)))
            inside[box] = True
            if text.strip(".") and not glyphs[box].any():
                failures.append(f"no ink in the box of {text!r}")
    outside = np.count_nonzero(glyphs & ~inside) / max(1, np.count_nonzero(glyphs))
    if outside > OUTSIDE_SHARE:
        failures.append(f"{outside:.2%} of the glyph pixels outside every box")
    if (dots & inside).any():
        failures.append(f"{np.count_nonzero(dots & inside)} leader-dot pixels in word boxes")
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pages", type=int, default=3, help="pages per kind")
    args = ap.parse_args()
    masked_pages()
    for kind, (layout, _) in doc_layouts.KINDS.items():
        failures, words = [], 0
        for i in range(args.pages):
            pg = layout(np.random.default_rng([7, i]), int(np.random.default_rng(i).choice([100, 200, 300])))
            failures += check_page(pg)
            words += sum(len(ln) for ln in pg.lines)
        checking.check(f"{kind}: {args.pages} pages, {words} words, failures", failures[:3], [])
    sys.exit(checking.exit_status())


if __name__ == "__main__":
    main()
