#!/usr/bin/python3
"""Fine-tunes the detection network on pages from make_data.py so that its
map marks whole words, and exports the source graph with the trained
weights for tools/convert-models.

  /usr/bin/python3 tools/train/train_detection.py RUN_DIR DATA_DIR... [--steps N] [--minutes M]
      [--crop ROWS COLUMNS]

Writes RUN_DIR/text-detection.onnx at the end (checkpoints, log and
resuming: training.py; --export ONNX writes a running job's last
checkpoint).

The input is the engine's: the page as grey - 0.5, padded or scaled to the
converter's fixed size (params.py).
The target is each word's box shrunk by the engine's margin, so that the
engine's 0.2-threshold regions, grown by that margin, give the word box
back. Loss: binary cross-entropy plus dice; the cross-entropy of background
pixels in the gap between two nearby words (beside each other or on
neighbouring lines) weighs 1 + --gap-weight, since a map that bridges such
a gap joins two words or two lines into one region. Training sees random
crops; the held-out pages (every twelfth) are scored whole.
"""

import json
import multiprocessing
import os
import sys

import numpy as np
import torch
from PIL import Image, ImageDraw

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import engine_form as ef  # noqa: E402
import engine_nets  # noqa: E402
import sources  # noqa: E402
import training  # noqa: E402

HELD_OUT_EVERY = 12
SHRINK = 3.0          # page pixels per side: the engine grows each region by as much
SUPERSAMPLE = 4       # target coverage is rasterised at this many samples per map pixel and side
THRESHOLD = 0.2       # the engine's text threshold, for the held-out figures
CROP = (512, 384)     # rows, columns of a training crop
GAP_REACH = 0.5       # a word's box reaches this much of its height further on each side for the gap mask


def shrunk_corners(box, by):
    b = dict(box, width=max(1.0, box["width"] - 2 * by), height=max(1.0, box["height"] - 2 * by))
    return ef.corners(b)


def target_map(meta, fit):
    """Coverage in [0, 1] of the shrunk word boxes on the network's map: the
    page scaled to the size `fit` (rows, columns) it takes in the input, as
    detection_input places it."""
    rows, cols = ef.DETECTION_HEIGHT, ef.DETECTION_WIDTH
    sx, sy = fit[1] / meta["width"], fit[0] / meta["height"]
    s = SUPERSAMPLE
    canvas = Image.new("L", (cols * s, rows * s), 0)
    draw = ImageDraw.Draw(canvas)
    for w in meta["words"]:
        pts = [(x * sx * s, y * sy * s) for x, y in shrunk_corners(w["box"], SHRINK)]
        draw.polygon(pts, fill=255)
    a = np.asarray(canvas, dtype=np.float32).reshape(rows, s, cols, s).mean(axis=(1, 3)) / 255.0
    return a.astype(np.float16)


def gap_mask(meta, fit, target):
    """True on the map's background pixels that lie within reach of two or
    more words' boxes: the gaps between neighbouring words and lines. Each
    box is taken upright (pages turn by 2 degrees at most) and widened by
    GAP_REACH of its height on every side."""
    rows, cols = ef.DETECTION_HEIGHT, ef.DETECTION_WIDTH
    sx, sy = fit[1] / meta["width"], fit[0] / meta["height"]
    count = np.zeros((rows + 1, cols + 1), np.int32)
    for w in meta["words"]:
        pts = np.asarray(ef.corners(w["box"]), np.float64) * (sx, sy)
        reach = GAP_REACH * w["box"]["height"] * sy
        c0, r0 = np.clip(np.floor(pts.min(axis=0) - reach), 0, (cols, rows)).astype(int)
        c1, r1 = np.clip(np.ceil(pts.max(axis=0) + reach), 0, (cols, rows)).astype(int)
        count[r0, c0] += 1
        count[r0, c1] -= 1
        count[r1, c0] -= 1
        count[r1, c1] += 1
    count = count.cumsum(axis=0).cumsum(axis=1)[:rows, :cols]
    return (count >= 2) & (target < 0.5)


def load_page(path):
    """(input float16 (rows, columns), target float16, gap mask bool) of a page file."""
    meta = json.load(open(path))
    grey = np.asarray(Image.open(os.path.join(os.path.dirname(path), meta["image"])).convert("L"))
    x, fit = ef.detection_input(ef.prepared_page(grey))
    t = target_map(meta, fit)
    return x.astype(np.float16), t, gap_mask(meta, fit, t)


def load_pages(folders, jobs=1):
    """Lists of load_page's triples for training and held out. A folder
    named more than once is read once and drawn from as often as it is
    named."""
    train, held, read = [], [], {}
    with multiprocessing.Pool(jobs) as pool:
        for folder in folders:
            key = os.path.realpath(folder)
            if key not in read:
                pages = os.path.join(folder, "pages")
                names = sorted(f for f in os.listdir(pages) if f.endswith(".json"))
                loaded = pool.map(load_page, [os.path.join(pages, n) for n in names], chunksize=8)
                out = [int(n[:-5]) % HELD_OUT_EVERY == 0 for n in names]
                held.extend(p for p, h in zip(loaded, out) if h)
                read[key] = [p for p, h in zip(loaded, out) if not h]
            train.extend(read[key])
    return train, held


def crops(pages, batch, rng, size=CROP):
    xs, ts, gs = [], [], []
    h, w = size
    for _ in range(batch):
        x, t, g = pages[rng.integers(len(pages))]
        r, c = rng.integers(x.shape[0] - h + 1), rng.integers(x.shape[1] - w + 1)
        xs.append(x[r:r + h, c:c + w])
        ts.append(t[r:r + h, c:c + w])
        gs.append(g[r:r + h, c:c + w])
    to = lambda a: torch.from_numpy(np.stack(a).astype(np.float32)[:, None])  # noqa: E731
    return to(xs), to(ts), to(gs)


def loss_of(prob, target, gaps, gap_weight):
    p = prob.clamp(1e-6, 1 - 1e-6)
    weight = 1 + gap_weight * gaps
    bce = torch.nn.functional.binary_cross_entropy(p, target, weight=weight)
    dice = 1 - 2 * (p * target).sum() / (p.sum() + target.sum() + 1)
    return bce + dice, float(bce), float(dice)


def evaluate(det, pages):
    """Pixel precision, recall and F1 of the thresholded map against the
    targets above one half, over the held-out pages."""
    tp = fp = fn = 0
    for x, t, _ in pages:
        p = det(torch.from_numpy(x.astype(np.float32))[None, None])[0, 0].numpy() > THRESHOLD
        truth = t.astype(np.float32) > 0.5
        tp += int((p & truth).sum())
        fp += int((p & ~truth).sum())
        fn += int((~p & truth).sum())
    prec, rec = tp / max(1, tp + fp), tp / max(1, tp + fn)
    return {"precision": prec, "recall": rec, "f1": 2 * prec * rec / max(1e-9, prec + rec)}


def main():
    args = training.arguments(__doc__, steps=1500, lr=2e-4, eval_every=250)
    args.add_argument("--batch", type=int, default=4, help="crops per step")
    args.add_argument("--crop", type=int, nargs=2, default=CROP, metavar=("ROWS", "COLUMNS"))
    args.add_argument("--gap-weight", type=float, default=0.0,
                      help="extra cross-entropy weight of the background between nearby words and lines")
    args = args.parse_args()
    det_src, _, _ = sources.load(args.cache)
    det = engine_nets.Detector(sources.graph(det_src))

    def batch_loss(train, step):
        # A step's crops come from the seed and the step alone.
        x, t, g = crops(train, args.batch, np.random.default_rng([args.seed, step]), args.crop)
        loss, bce, dice = loss_of(det(x), t, g, args.gap_weight)
        return loss, {"bce": bce, "dice": dice}

    training.run(args, det, "text-detection", lambda folders: load_pages(folders, args.threads), batch_loss,
                 lambda held: evaluate(det, held))


if __name__ == "__main__":
    main()
