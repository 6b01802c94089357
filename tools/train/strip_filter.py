"""Which synthesised strips are fit to train recognition on: their words
must still show (a binarised or washed-out page can leave a box with no
ink), and no marks the label leaves out may lie between them (leader dots
are drawn as marks, so a strip that chains a label to its value across
them teaches the reader to skip dots).

Strips are grey / 255 - 0.5, dark ink low (engine_form.prepared_page).
"""

import numpy as np

LEADER_GAP = 2.5        # strip heights: a wider gap between words is searched for marks
LEADER_DOTS = 5         # short inked runs in a gap that make it a leader


def word_spans(record):
    """Each word's columns [x0, x1) in the strip, from its box along the
    line's direction, scaled so that the line fills the resized width."""
    if not record["boxes"]:
        return []
    ends = []
    for b in record["boxes"]:
        dx, dy = b["up_y"], -b["up_x"]      # along the line, perpendicular to up
        c = b["center_x"] * dx + b["center_y"] * dy
        ends.append((c - b["width"] / 2, c + b["width"] / 2))
    lo, hi = min(e[0] for e in ends), max(e[1] for e in ends)
    scale = record["resized_width"] / max(1e-6, hi - lo)
    spans = []
    for a, b in sorted(ends):
        x0 = int(round((a - lo) * scale))
        x1 = int(round((b - lo) * scale))
        spans.append((max(0, x0), min(record["resized_width"], max(x0 + 1, x1))))
    return spans


def ink_contrast(strip, spans):
    """The weakest word's contrast: the spread between its light and dark
    pixels (99th and 1st percentiles), 0 for a blank box."""
    worst = 1.0
    for x0, x1 in spans:
        px = strip[:, x0:x1].astype(np.float32)
        if px.size == 0:
            continue
        lo, hi = np.percentile(px, [1, 99])
        worst = min(worst, float(hi - lo))
    return worst


def has_leader(strip, spans, threshold):
    """Whether a wide gap between two words holds a row of dots the label
    does not name: many short inked runs, where a rule, a shaded cell or
    the strip's own edge gives one long one."""
    h = strip.shape[0]
    for (_, a), (b, _) in zip(spans, spans[1:]):
        if b - a < LEADER_GAP * h:
            continue
        gap = strip[h // 3:h * 7 // 10, a + h // 4:b - h // 4].astype(np.float32)
        if gap.shape[1] == 0:
            continue
        inked = (np.median(gap, axis=0) - gap.min(axis=0)) > threshold
        edges = np.flatnonzero(np.diff(np.concatenate([[0], inked.astype(np.int8), [0]])))
        runs = edges[1::2] - edges[::2]
        if len(runs) >= LEADER_DOTS and np.median(runs) < h / 6:
            return True
    return False


def fit(strip, record, min_contrast):
    """None when the strip may be trained on, else why it may not."""
    spans = word_spans(record)
    if ink_contrast(strip, spans) < min_contrast:
        return "faint"
    if has_leader(strip, spans, min_contrast / 2):
        return "leader"
    return None
