"""The engine's geometry and network inputs, in numpy, so that training sees
exactly what the engine gives the networks: the prepared page (grey - 0.5),
the detection input (scaled to fit the network, padded with -0.5), and
line strips cut along the outline of their word boxes, a skewed line sheared
level.

A word box is the engine's rotated rectangle, a dict with keys
center_x, center_y, up_x, up_y, width, height (page pixels, y down).
Arithmetic is float32 where the engine's is.
"""

import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools", "convert-models"))
import params  # noqa: E402

# The converter fixes the detection input's size; training must see the same.
DETECTION_HEIGHT = params.DETECTION_HEIGHT
DETECTION_WIDTH = params.DETECTION_WIDTH
RECOGNITION_HEIGHT = 48
FILL = -0.5
MIN_WIDTH, MAX_WIDTH, WIDTH_STEP = 10, 2400, 50
SHEAR_RANGE, SHEAR_STEPS = 0.07, 40
SHEAR_GAIN, SHEAR_SHARE = 2, np.float32(0.30)  # rows and share of its height a shear must save

f32 = np.float32


def prepared_page(grey_u8):
    """8-bit grey rows x columns to grey / 255 - 0.5 in float32."""
    return (grey_u8.astype(f32) * f32(1.0 / 255.0) - f32(0.5)).astype(f32)


def resize_bilinear(img, rows, cols):
    """Bilinear resize with half-pixel coordinates (source positions clamped
    to the image), as ONNX Resize linear/half_pixel without antialiasing."""
    h, w = img.shape

    def taps(n_in, n_out):
        scale = f32(n_out) / f32(n_in)
        pos = (np.arange(n_out, dtype=f32) + f32(0.5)) / scale - f32(0.5)
        pos = np.clip(pos, 0, n_in - 1).astype(f32)
        lo = np.floor(pos).astype(np.int64)
        hi = np.minimum(lo + 1, n_in - 1)
        return lo, hi, (pos - lo).astype(f32)

    r0, r1, rw = taps(h, rows)
    c0, c1, cw = taps(w, cols)
    top = img[r0] * (1 - rw)[:, None] + img[r1] * rw[:, None]
    return (top[:, c0] * (1 - cw)[None, :] + top[:, c1] * cw[None, :]).astype(f32)


def detection_input(page):
    """The (DETECTION_HEIGHT, DETECTION_WIDTH) network input for a prepared
    page of shape (H, W), as the engine's first detection pass makes it: a
    page larger than the network scaled by one factor (stretched to the
    network's shape when the two directions' factors differ by 10 % or
    less), then padded at the bottom and right with -0.5. Also returns the
    size (rows, columns) the page takes in it."""
    h, w = page.shape
    fr, fc = DETECTION_HEIGHT / h, DETECTION_WIDTH / w
    fit = min(fr, fc, 1.0)
    rows, cols = (h, w) if fit >= 1.0 else (min(max(1, round(h * fit)), DETECTION_HEIGHT),
                                            min(max(1, round(w * fit)), DETECTION_WIDTH))
    if fr < 1.0 and fc < 1.0 and max(fr, fc) <= 1.1 * min(fr, fc):
        rows, cols = DETECTION_HEIGHT, DETECTION_WIDTH
    x = resize_bilinear(page, rows, cols) if (rows, cols) != (h, w) else page
    x = np.pad(x, ((0, DETECTION_HEIGHT - rows), (0, DETECTION_WIDTH - cols)), constant_values=FILL)
    return x.astype(f32), (rows, cols)


def word_box(quad):
    """The rotated box of a word given as its four corners top-left,
    top-right, bottom-right, bottom-left (page pixels)."""
    q = np.asarray(quad, np.float64)
    c = q.mean(axis=0)
    down = (q[3] + q[2] - q[0] - q[1]) / 2
    across = (q[1] + q[2] - q[0] - q[3]) / 2
    height = float(np.hypot(*down))
    width = float(np.hypot(*across))
    ux, uy = (down / height) if height > 0 else (0.0, 1.0)
    return {"center_x": float(c[0]), "center_y": float(c[1]), "up_x": float(ux), "up_y": float(uy),
            "width": width, "height": height}


def corners(b):
    """P0..P3 of a rotated box, in float32."""
    cx, cy = f32(b["center_x"]), f32(b["center_y"])
    ux, uy = f32(b["up_x"]), f32(b["up_y"])
    hh, hw = f32(b["height"]) / f32(2), f32(b["width"]) / f32(2)
    u = (ux * hh, uy * hh)
    s = (uy * hw, -ux * hw)
    return [(cx - u[0] - s[0], cy - u[1] - s[1]), (cx - u[0] + s[0], cy - u[1] + s[1]),
            (cx + u[0] + s[0], cy + u[1] + s[1]), (cx + u[0] - s[0], cy + u[1] - s[1])]


def bounding_rect(b):
    p = corners(b)
    xs, ys = [q[0] for q in p], [q[1] for q in p]
    return min(xs), min(ys), max(xs), max(ys)


def _edges(b):
    p = sorted(corners(b), key=lambda q: q[0])  # stable: equal x keep corner order
    return p[:2], p[2:]


def _upper(edge):
    return edge[1] if edge[1][1] < edge[0][1] else edge[0]


def _lower(edge):
    return edge[0] if edge[0][1] > edge[1][1] else edge[1]


def _i32(v):
    if math.isnan(v):
        return 0
    return int(max(-2**31, min(2**31 - 1, math.trunc(v))))


def line_polygon(words):
    pts = []
    for b in words:
        left, right = _edges(b)
        pts += [_upper(left), _upper(right)]
    for b in reversed(words):
        left, right = _edges(b)
        pts += [_lower(right), _lower(left)]
    return [(_i32(float(x)), _i32(float(y))) for x, y in pts]


def _shear_height(ys, dx, slope):
    v = ys - slope * dx
    return v.max() - v.min()


def _lround(v):
    return int(math.copysign(math.floor(abs(float(v)) + 0.5), float(v)))


def line_shear(poly):
    """(slope, top, height) that cut a skewed line level: the slope within
    +-SHEAR_RANGE (rows per column) that makes the polygon thinnest, and the
    top row and height of its points so sheared. None when shearing saves
    less than two rows or less than 30 % of the height: such a line is cut
    as it lies."""
    if not poly:
        return None
    xs, ys = [p[0] for p in poly], [p[1] for p in poly]
    left, top, bottom = min(xs), min(ys), max(ys)
    dx = np.array([x - left for x in xs], f32)
    yv = np.array(ys, f32)
    a, b = f32(-SHEAR_RANGE), f32(SHEAR_RANGE)
    for _ in range(SHEAR_STEPS):
        third = (b - a) / f32(3)
        m1, m2 = a + third, b - third
        if _shear_height(yv, dx, m1) <= _shear_height(yv, dx, m2):
            b = m2
        else:
            a = m1
    slope = (a + b) / f32(2)
    r = [y - _lround(slope * f32(x - left)) for x, y in zip(xs, ys)]
    height = max(r) - min(r)
    if height < 1 or height + SHEAR_GAIN > bottom - top or f32(height) > (f32(1) - SHEAR_SHARE) * f32(bottom - top):
        return None
    return slope, min(r), height


def _line_rect(words):
    rects = [bounding_rect(b) for b in words]
    return (_i32(float(min(r[0] for r in rects))), _i32(float(min(r[1] for r in rects))),
            _i32(math.ceil(float(max(r[2] for r in rects)))), _i32(math.ceil(float(max(r[3] for r in rects)))))


def _resized_width(words, height, shear):
    left, top, right, bottom = _line_rect(words)
    rw, rh = right - left, (bottom - top if shear is None else shear[2])
    with np.errstate(divide="ignore", invalid="ignore"):
        v = f32(height) * (f32(rw) / f32(rh))
    v = min(max(v, f32(MIN_WIDTH)), f32(MAX_WIDTH))
    return 0 if math.isnan(v) or v < 0 else int(v)


def resized_width(words, height=RECOGNITION_HEIGHT):
    """The strip's width before grouping: the line's rect scaled to height,
    its height the sheared one when the line is sheared."""
    return _resized_width(words, height, line_shear(line_polygon(words)))


def group_width(width):
    return -(-width // WIDTH_STEP) * WIDTH_STEP


def polygon_spans(poly):
    """Inside pixels by the even-odd rule on pixel centres, as (y, x0, x1)
    spans; a centre on an edge is inside on left edges, outside on right."""
    n = len(poly)
    if n < 3:
        return []
    edges = []
    for i in range(n):
        (ax, ay), (bx, by) = poly[i], poly[(i + 1) % n]
        if ay == by:
            continue
        if ay > by:
            ax, ay, bx, by = bx, by, ax, ay
        edges.append((ax, ay, bx - ax, by - ay))
    ys = [p[1] for p in poly]
    spans = []
    for y in range(min(ys), max(ys)):
        xs = []
        for x0, y0, dx, dy in edges:
            if y0 <= y < y0 + dy:
                # smallest x with 2x + 1 >= 2 x0 + (2y + 1 - 2 y0) dx / dy
                num = 2 * x0 * dy + (2 * y + 1 - 2 * y0) * dx - dy
                xs.append(-(-num // (2 * dy)))
        xs.sort()
        for a, b in zip(xs[0::2], xs[1::2]):
            if b > a:
                spans.append((y, a, b))
    return spans


def line_image(page, poly):
    """The line cut from the page along its polygon, unscaled; -0.5 outside."""
    h, w = page.shape
    xs, ys = [p[0] for p in poly], [p[1] for p in poly]
    min_x, max_x, min_y, max_y = min(xs), max(xs), min(ys), max(ys)
    out = np.full((max(0, max_y - min_y), max(0, max_x - min_x)), FILL, f32)
    for y, a, b in polygon_spans(poly):
        # Kept as the engine has it: the offsets are checked against the
        # page's size, not the line image's.
        if not (0 <= y <= h - 1 and 0 <= y - min_y <= h - 1):
            continue
        a2 = max(a, 0, min_x)
        b2 = min(b, w, min_x + w)
        if b2 > a2:
            out[y - min_y, a2 - min_x:b2 - min_x] = page[y, a2:b2]
    return out


def sheared_resize(img, rows, cols, shear, top):
    """img resized to rows x cols in one bilinear pass that follows the
    line's slope, so a skewed line comes out level; top is img's first row
    on the page. Rows above and below img read -0.5."""
    slope, sheared_top, height = shear
    h, w = img.shape
    sx = (np.arange(cols, dtype=f32) + f32(0.5)) * (f32(w) / f32(cols)) - f32(0.5)
    sx = np.clip(sx, f32(0), f32(w - 1)).astype(f32)
    x0 = sx.astype(np.int64)
    x1 = np.minimum(x0 + 1, w - 1)
    wx = (sx - x0).astype(f32)
    row = (np.arange(rows, dtype=f32) + f32(0.5)) * (f32(height) / f32(rows)) - f32(0.5) + f32(sheared_top - top)
    ys = (row[:, None] + (slope * sx)[None, :]).astype(f32)
    y0 = np.floor(ys).astype(np.int64)
    wy = (ys - y0).astype(f32)
    framed = np.full((h + 2, w), FILL, f32)
    framed[1:h + 1] = img

    def at(y, x):
        return framed[np.clip(y + 1, 0, h + 1), x[None, :]]

    upper = (1 - wx) * at(y0, x0) + wx * at(y0, x1)
    lower = (1 - wx) * at(y0 + 1, x0) + wx * at(y0 + 1, x1)
    return ((1 - wy) * upper + wy * lower).astype(f32)


def line_strip(page, words, height=RECOGNITION_HEIGHT):
    """(strip of height x group width, resized width) for a line of words in
    line order, as the engine builds its batch row."""
    poly = line_polygon(words)
    shear = line_shear(poly)
    rw = _resized_width(words, height, shear)
    gw = group_width(rw)
    strip = np.full((height, gw), FILL, f32)
    img = line_image(page, poly)
    if img.size:
        if shear is None:
            strip[:, :rw] = resize_bilinear(img, height, rw)
        else:
            strip[:, :rw] = sheared_resize(img, height, rw, shear, min(p[1] for p in poly))
    return strip, rw
