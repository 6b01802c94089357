"""The engine's line finding in Python: word boxes chained into lines left
to right, never across a column gutter, where gutters are the page's large
empty rectangles. Training cuts its strips along these lines, so that a
strip holds what the engine would put in one line (a line number and its
code, the cells of a table row), not only what pdftotext calls a line.

Boxes are make_data's rotated word boxes (engine_form.word_box). Only the
grouping is reproduced, not the reading order of the lines; the search's
queue breaks ties by insertion order, which may pick a different one of
two equally good rectangles than the engine does.
"""

import heapq
import math

import engine_form as ef

MAX_HORIZONTAL_OVERLAP = 5
MIN_VERTICAL_OVERLAP = 5
MIN_SHARED_HEIGHT = 0.5
MAX_SEPARATORS = 80
MAX_OVERLAP = 0.5


def _pixel_rect(r):
    return (math.trunc(float(r[0])), math.trunc(float(r[1])), math.ceil(float(r[2])), math.ceil(float(r[3])))


def _score(r):
    w, h = r[2] - r[0], r[3] - r[1]
    v = abs(math.log2(h / w))
    weight = 0.5 if v < 3 else (1.5 if v < 5 else v)
    return math.sqrt(weight * w * h)


def _overlaps(a, b):
    return min(a[3], b[3]) - max(a[1], b[1]) > 0 and min(a[2], b[2]) - max(a[0], b[0]) > 0


def _overlap_ratio(a, k):
    inter = max(0, min(a[2], k[2]) - max(a[0], k[0])) * max(0, min(a[3], k[3]) - max(a[1], k[1]))
    return inter / ((max(a[2], k[2]) - min(a[0], k[0])) * (max(a[3], k[3]) - min(a[1], k[1])))


def column_separators(boundary, obstacles, min_width, min_height):
    """Up to 80 large empty rectangles between the obstacles, best first."""
    obstacles = sorted(obstacles, key=lambda o: (int((o[0] + o[2]) / 2), int((o[1] + o[3]) / 2)))
    queue, order = [], 0
    if boundary[2] > boundary[0] and boundary[3] > boundary[1]:
        queue.append((-_score(boundary), order, boundary, obstacles))
    accepted = []
    while queue and len(accepted) < MAX_SEPARATORS:
        _, _, r, obs = heapq.heappop(queue)
        if obs:
            p = obs[len(obs) // 2]
            l, t, rr, b = r
            for sub in ((l, t, rr, p[1]), (l, t, p[0], b), (l, p[3], rr, b), (p[2], t, rr, b)):
                w, h = sub[2] - sub[0], sub[3] - sub[1]
                if w >= max(1, min_width) and h >= max(1, min_height):
                    order += 1
                    heapq.heappush(queue, (-_score(sub), order, sub, [o for o in obs if _overlaps(o, sub)]))
            continue
        if all(_overlap_ratio(r, k) < MAX_OVERLAP for k in accepted):
            accepted.append(r)
    return accepted


def _intersect(a0, a1, b0, b1):
    ax, ay = a1[0] - a0[0], a1[1] - a0[1]
    bx, by = b1[0] - b0[0], b1[1] - b0[1]
    wx, wy = a0[0] - b0[0], a0[1] - b0[1]
    d = ax * by - ay * bx
    if d == 0:
        return False
    na = bx * wy - by * wx
    nb = ax * wy - ay * wx
    same = lambda v: (v >= 0) == (d > 0)
    return same(na) and same(nb) and abs(na) <= abs(d) and abs(nb) <= abs(d)


def group_words(boxes, separators=()):
    """Lists of indices into boxes, one per line, each left to right."""
    rects = [[float(v) for v in ef.bounding_rect(b)] for b in boxes]
    edges = [[[(float(x), float(y)) for x, y in e] for e in ef._edges(b)] for b in boxes]
    remaining = sorted(range(len(boxes)), key=lambda i: math.trunc(rects[i][0]))
    lines = []
    while remaining:
        line = [remaining.pop(0)]
        while True:
            last = line[-1]
            e = edges[last][1]
            ex = (e[0][0] + e[1][0]) / 2
            elo, ehi = min(e[0][1], e[1][1]), max(e[0][1], e[1][1])
            best = None
            for pos, c in enumerate(remaining):
                if not boxes[c]["center_x"] > boxes[last]["center_x"]:
                    continue
                le = edges[c][0]
                if (le[0][0] + le[1][0]) / 2 - ex < -MAX_HORIZONTAL_OVERLAP:
                    continue
                llo, lhi = min(le[0][1], le[1][1]), max(le[0][1], le[1][1])
                overlap = ef.f32(min(ehi, lhi)) - ef.f32(max(elo, llo))
                if max(0, overlap) < MIN_VERTICAL_OVERLAP:
                    continue
                # half the taller edge, so that a table rule cannot join two rows
                if overlap < MIN_SHARED_HEIGHT * max(ef.f32(lhi) - ef.f32(llo), ef.f32(ehi) - ef.f32(elo)):
                    continue
                a = (boxes[last]["center_x"], boxes[last]["center_y"])
                b = (boxes[c]["center_x"], boxes[c]["center_y"])
                if any(_intersect(s0, s1, a, b) for s0, s1 in separators):
                    continue
                key = math.trunc(boxes[c]["center_x"])
                if best is None or key < best[0]:
                    best = (key, pos)
            if best is None:
                break
            line.append(remaining.pop(best[1]))
        lines.append(line)
    return lines


def find_lines(boxes):
    """The engine's lines of a page's word boxes, as lists of indices."""
    if not boxes:
        return []
    rects = [[float(v) for v in ef.bounding_rect(b)] for b in boxes]
    page = _pixel_rect((min(r[0] for r in rects), min(r[1] for r in rects),
                        max(r[2] for r in rects), max(r[3] for r in rects)))
    gaps = []
    for line in group_words(boxes):
        for p, n in zip(line, line[1:]):
            gaps.append(int(math.floor(max(0.0, float(rects[n][0] - rects[p][2])) + 0.5)))
    gaps.sort()
    min_width = 3 * gaps[len(gaps) // 2] if gaps else 30
    min_height = 3 * max(0, int(math.floor(float(boxes[len(boxes) // 2]["height"]) + 0.5)))
    seps = column_separators(page, [_pixel_rect(r) for r in rects], min_width, min_height)
    # the middle by integer division toward zero, as the engine has it
    vertical = [((float(int((s[0] + s[2]) / 2)), float(s[1])), (float(int((s[0] + s[2]) / 2)), float(s[3])))
                for s in seps]
    return group_words(boxes, vertical)
