#!/usr/bin/python3
"""Makes training data for both networks from synthesised office pages
(letters, tables, forms, invoices, receipts, slides, flyers, org charts,
diagrams, newsletters, spreadsheets) drawn word by word with exact boxes,
then degraded like scans, photocopies, faxes and phone photos. Writes the
same files as make_data.py, so both training loops take its folders.

  /usr/bin/python3 tools/train/make_docs.py OUT_DIR [--pages N] [--seed S] [--jobs J] [--kinds K,...]
                                                [--engine-lines]

OUT_DIR/pages/NNNN.{jpg,png}, pages/NNNN.json, strips/NNNN.npz, strips.jsonl: as make_data.py
OUT_DIR/manifest.json   seed, and per page its kind, dpi, degradation and fonts

Page i is made from the seed and i alone, so the same arguments give the
same files whatever --jobs is. Needs python3-pil, python3-numpy, the font
packages and word lists in tools/train/README.md.
"""

import argparse
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import doc_layouts  # noqa: E402
import make_data  # noqa: E402

# Degradations and their shares.
LOOKS = {"scan": 0.4, "clean": 0.12, "photocopy": 0.18, "fax": 0.12, "phone": 0.18}


def speckle(img, rng, density):
    """Black specks and white drop-outs, as photocopies and faxes show."""
    draw = ImageDraw.Draw(img)
    w, h = img.size
    for colour, share in ((0, 1.0), (255, 0.4)):
        n = int(density * share * w * h / 1000)
        xs, ys = rng.uniform(0, w, n), rng.uniform(0, h, n)
        rs = rng.uniform(0.5, 2.2, n) * (w / 2500 + 0.3)
        for x, y, r in zip(xs, ys, rs):
            draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)
    return img


def phone_light(img, rng, dpi):
    """A photo's light: a strong fall-off to one side and a vignette, then
    the camera's blur."""
    w, h = img.size
    gy, gx = np.mgrid[0:h, 0:w].astype(np.float32)
    cx, cy = rng.uniform(0, w), rng.uniform(0, h)
    d = np.hypot((gx - cx) / w, (gy - cy) / h)
    field = 1.0 - rng.uniform(0.2, 0.55) * d / d.max()
    a = np.asarray(img, np.float32) * field
    img = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    return img.filter(ImageFilter.GaussianBlur(rng.uniform(0.3, 1.5) * dpi / 200))


def make_page(job):
    index, seed, out, jitter, engine_lines, kinds = job
    rng = np.random.default_rng([seed, index])
    names = sorted(kinds)
    weights = np.array([doc_layouts.KINDS[k][1] for k in names])
    kind = names[int(rng.choice(len(names), p=weights / weights.sum()))]
    look = list(LOOKS)[int(rng.choice(len(LOOKS), p=np.array(list(LOOKS.values())) / sum(LOOKS.values())))]
    dpi = int(rng.choice([100, 120, 150, 200, 200, 240, 300, 300, 300, 400]))
    if look == "fax":
        dpi = int(rng.choice([100, 150, 200, 200]))
    page = doc_layouts.KINDS[kind][0](rng, dpi)
    img = page.img.convert("L")
    w, h = img.size
    angle = 0.0 if look == "clean" and rng.uniform() < 0.7 else float(rng.uniform(-2.0, 2.0))
    img, fwd = make_data.skew(img, angle)
    if look == "phone":
        img = phone_light(img, rng, dpi)
    if look != "clean":
        img = make_data.degrade(img, rng)
    if look in ("photocopy", "fax"):
        img = speckle(img, rng, rng.uniform(0.002, 0.05))
    data, ext, decoded = make_data.encode(img, rng, look in ("photocopy", "fax"))
    name = f"{index:04d}"
    with open(os.path.join(out, "pages", f"{name}.{ext}"), "wb") as f:
        f.write(data)
    lines = [[([fwd(x, y) for x, y in quad], text) for quad, text in ln] for ln in page.lines]
    words_out, lines_out, strips, records = make_data.page_words_and_strips(
        decoded, name, lines, rng, jitter * dpi / 300.0, engine_lines)
    meta = {"image": f"{name}.{ext}", "kind": kind, "look": look, "dpi": dpi, "skew_degrees": round(angle, 4),
            "binarised": look in ("photocopy", "fax"), "width": w, "height": h,
            "fonts": sorted(os.path.basename(p) for p in page.fonts_used), "words": words_out, "lines": lines_out}
    make_data.save_page(out, meta, strips)
    return meta, records


def commit():
    """The checkout's commit, so that a set names the code that made it."""
    try:
        return subprocess.run(["git", "-C", HERE, "rev-parse", "HEAD"], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--pages", type=int, default=24)
    ap.add_argument("--seed", type=int, default=2512)
    ap.add_argument("--jobs", type=int, default=2, help="pages made at once")
    ap.add_argument("--jitter", type=float, default=2.0, help="box jitter for the strips, in 300 dpi pixels")
    ap.add_argument("--kinds", default=",".join(doc_layouts.KINDS),
                    help="comma-separated kinds of page (default: all of " + ", ".join(doc_layouts.KINDS) + ")")
    ap.add_argument("--engine-lines", action="store_true",
                    help="cut strips along the lines the engine finds in the word boxes, not the drawn lines")
    args = ap.parse_args()
    kinds = [k for k in args.kinds.split(",") if k]
    for k in kinds:
        if k not in doc_layouts.KINDS:
            sys.exit(f"make_docs: no kind of page {k!r}")
    for d in ("pages", "strips"):
        os.makedirs(os.path.join(args.out, d), exist_ok=True)
    jobs = [(i, args.seed, args.out, args.jitter, args.engine_lines, kinds) for i in range(args.pages)]
    with ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(make_page, jobs))
    manifest = {"seed": args.seed, "commit": commit(), "kinds": kinds, "jitter": args.jitter, "engine_lines": args.engine_lines,
                "pages": [{k: m[k] for k in ("image", "kind", "look", "dpi", "skew_degrees", "binarised", "fonts")}
                          for m, _ in results]}
    make_data.write_set(args.out, results, manifest)


if __name__ == "__main__":
    main()
