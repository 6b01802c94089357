#!/usr/bin/python3
"""Makes training data for both networks from PDF manuals of Debian
documentation packages: pages rendered like office scans, with their words
and lines, and recognition strips cut as the engine cuts them.

  /usr/bin/python3 tools/train/make_data.py OUT_DIR [--pages N] [--seed S] [--jobs J] [--packages P,...]
                                                [--containing REGEX] [--font REGEX] [--engine-lines]

OUT_DIR/pages/NNNN.{jpg,png}   the degraded page (grey; binarised pages as PNG)
OUT_DIR/pages/NNNN.json        its words (corners, rotated box, line id) and lines
OUT_DIR/strips/NNNN.npz        one float16 strip per readable line, key "lLLL"
OUT_DIR/strips.jsonl           one record per strip: page, line, key, text, widths
OUT_DIR/manifest.json          seed, packages, and the source of every page

The same arguments give the same files. Needs poppler-utils, python3-pil,
python3-numpy and the packages in PACKAGES (apt-get install -y ...).
"""

import argparse
import hashlib
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
import xml.etree.ElementTree as ET
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from PIL import Image, ImageFilter

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "convert-models"))
sys.path.insert(0, HERE)

import engine_form as ef  # noqa: E402
import engine_lines as el  # noqa: E402
from params import DEFAULT_ALPHABET  # noqa: E402

# Manuals typeset by different systems (ReportLab, FOP, LaTeX, Texinfo,
# groff). The evaluation corpora come from texlive-*-doc and r-doc-pdf:
# never here.
PACKAGES = [
    "python-reportlab-doc",
    "docbook-xsl-doc-pdf",
    "auto-multiple-choice-doc-pdf",
    "camlidl-doc",
    "gri-pdf-doc",
    "asymptote-doc",
    "gnuplot-doc",
    "glpk-doc",
    "doxygen-doc",
    "octave-doc",
    "pari-doc",
    "gprolog-doc",
    "freefem-doc",
    "lilypond-doc-pdf",
    "why3-doc-pdf",
    "siscone-doc-pdf",
]
EXCLUDED = re.compile(r"^(texlive-.*-doc|r-doc-pdf)$")
MIN_WORDS = 15          # pages with fewer words are skipped
BINARISED_SHARE = 0.15
LOW_DPI_SHARE = 0.25
ALPHABET = set(DEFAULT_ALPHABET)
XHTML = "{http://www.w3.org/1999/xhtml}"
INVALID_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw).stdout


def find_pdfs(packages):
    for p in packages:
        if EXCLUDED.match(p):
            sys.exit(f"make_data: {p} holds evaluation documents")
    pdfs = []
    for pkg in packages:
        try:
            files = run(["dpkg", "-L", pkg], text=True).splitlines()
        except subprocess.CalledProcessError:
            sys.exit(f"make_data: package {pkg} is not installed (apt-get install -y {' '.join(packages)})")
        pdfs += [(pkg, f) for f in sorted(files) if f.endswith((".pdf", ".pdf.gz")) and os.path.isfile(f)]
    # Some packages ship one manual under several names.
    seen, unique = set(), []
    for pkg, f in pdfs:
        with open(f, "rb") as fh:
            digest = hashlib.sha256(fh.read()).hexdigest()
        if digest not in seen:
            seen.add(digest)
            unique.append((pkg, f))
    return unique


def readable_pdf(path, tmp):
    if not path.endswith(".gz"):
        return path
    out = os.path.join(tmp, re.sub(r"\W", "_", path) + ".pdf")
    if not os.path.exists(out):
        with open(out, "wb") as f:
            f.write(run(["gzip", "-dc", path]))
    return out


def page_count(pdf):
    info = run(["pdfinfo", pdf], text=True, errors="replace")
    m = re.search(r"^Pages:\s+(\d+)", info, re.M)
    return int(m.group(1)) if m else 0


def text_layout(pdf, page):
    """(page width, page height in points, lines of words (x0, y0, x1, y1, text))."""
    xml = run(["pdftotext", "-bbox-layout", "-f", str(page), "-l", str(page), pdf, "-"])
    # Some manuals carry control characters in their text, which XML forbids.
    xml = INVALID_XML.sub(" ", xml.decode("utf-8", errors="replace"))
    root = ET.fromstring(xml)
    pg = root.find(f".//{XHTML}page")
    lines = []
    for ln in pg.iter(f"{XHTML}line"):
        words = [(float(w.get("xMin")), float(w.get("yMin")), float(w.get("xMax")), float(w.get("yMax")),
                  w.text or "") for w in ln.iter(f"{XHTML}word")]
        if words:
            lines.append(words)
    return float(pg.get("width")), float(pg.get("height")), lines


def render(pdf, page, dpi, tmp):
    prefix = os.path.join(tmp, f"r{os.getpid()}")
    run(["pdftoppm", "-r", str(dpi), "-f", str(page), "-l", str(page), "-gray", "-png",
         "-singlefile", pdf, prefix])
    img = Image.open(prefix + ".png")
    img.load()
    os.remove(prefix + ".png")
    return img.convert("L")


def skew(img, degrees):
    """Rotates about the centre, same size, white outside. Returns the image
    and the map of page points to the rotated image."""
    w, h = img.size
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    cx, cy = w / 2, h / 2

    def fwd(x, y):  # counter-clockwise as seen on the y-down page
        dx, dy = x - cx, y - cy
        return cx + c * dx + s * dy, cy - s * dx + c * dy

    # PIL wants the inverse: output pixel -> input pixel.
    inv = (c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy)
    out = img.transform((w, h), Image.AFFINE, inv, resample=Image.BICUBIC, fillcolor=255)
    return out, fwd


def degrade(img, rng):
    """Office-scan look: uneven light, paper and toner levels, blur, noise."""
    w, h = img.size
    a = np.asarray(img, np.float32) / 255.0
    paper = rng.uniform(0.86, 1.0)
    toner = rng.uniform(0.0, 0.2)
    a = toner + (paper - toner) * a
    # Smooth light field: a tilt plus coarse random blobs.
    gy, gx = np.mgrid[0:h, 0:w].astype(np.float32)
    tilt = rng.uniform(-1, 1, 2)
    field = (tilt[0] * (gx / w - 0.5) + tilt[1] * (gy / h - 0.5))
    coarse = Image.fromarray((rng.uniform(0, 255, (6, 5))).astype(np.uint8)).resize((w, h), Image.BICUBIC)
    field = field + (np.asarray(coarse, np.float32) / 255.0 - 0.5)
    a = a * (1.0 - rng.uniform(0.0, 0.3) * (field - field.min()) / max(1e-6, np.ptp(field)))
    img = Image.fromarray(np.clip(a * 255.0, 0, 255).astype(np.uint8))
    radius = rng.uniform(0.0, 1.3)
    if radius > 0.2:
        img = img.filter(ImageFilter.GaussianBlur(radius))
    sigma = rng.uniform(0.0, 9.0)
    a = np.asarray(img, np.float32) + rng.normal(0.0, sigma, (h, w)).astype(np.float32)
    return Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))


def encode(img, rng, binarise):
    """File bytes, extension, and the page as the engine will decode it."""
    buf = io.BytesIO()
    if binarise:
        level = rng.uniform(0.45, 0.6) * 255
        img = img.point(lambda v: 255 if v > level else 0).convert("1")
        img.save(buf, "PNG", optimize=False)
        ext = "png"
    else:
        img.save(buf, "JPEG", quality=int(rng.integers(35, 91)))
        ext = "jpg"
    data = buf.getvalue()
    decoded = Image.open(io.BytesIO(data)).convert("L")
    return data, ext, np.asarray(decoded, np.uint8)


def jittered(box, rng, px):
    """The box as a detector might give it: a little larger or smaller and
    shifted, so the reader does not rely on exact outlines."""
    b = dict(box)
    b["width"] = max(1.0, b["width"] + rng.uniform(-px / 2, 2 * px))
    b["height"] = max(1.0, b["height"] + rng.uniform(-px / 2, 2 * px))
    b["center_x"] += rng.uniform(-px / 2, px / 2)
    b["center_y"] += rng.uniform(-px / 2, px / 2)
    return b


def page_words_and_strips(decoded, name, lines, rng, jitter, engine_lines=False):
    """The page's words and lines as pages/NNNN.json holds them, and the
    strips of its readable lines with their strips.jsonl records.

    `decoded` is the page as the engine decodes it, `lines` lists of
    (four corners in page pixels, text) per line, `jitter` in page pixels."""
    h, w = decoded.shape
    prepared = ef.prepared_page(decoded)
    words_out, lines_out, strips, records = [], [], {}, []
    boxes, texts, inside, line_words = [], [], [], []

    def text_of(members):
        """A line's target text, and whether it can be trained on."""
        target = unicodedata.normalize("NFKC", " ".join(texts[i] for i in members))
        readable = all(inside[i] for i in members) and all(ch in ALPHABET for ch in target) and target.strip() != ""
        return target, bool(readable)

    for li, ln in enumerate(lines):
        first = len(boxes)
        for quad, text in ln:
            box = ef.word_box(quad)
            words_out.append({"text": text, "line": li, "quad": [[round(x, 2), round(y, 2)] for x, y in quad],
                              "box": {kk: round(v, 4) for kk, v in box.items()}})
            boxes.append(box)
            texts.append(text)
            inside.append(all(0 <= x < w and 0 <= y < h for x, y in quad))
        line_words.append(list(range(first, len(boxes))))
        target, readable = text_of(line_words[-1])
        lines_out.append({"id": li, "text": target, "readable": readable})
    # The strips follow the given lines, or the lines the engine would
    # chain the same word boxes into.
    groups = el.find_lines(boxes) if engine_lines else line_words
    for li, group in enumerate(groups):
        target, readable = text_of(group)
        if not readable:
            continue
        shaken = [jittered(boxes[i], rng, jitter) for i in group]
        strip, rw = ef.line_strip(prepared, shaken)
        key = f"l{li:03d}"
        strips[key] = strip.astype(np.float16)
        records.append({"page": name, "line": li, "key": key, "text": target,
                        "resized_width": rw, "group_width": int(strip.shape[1]),
                        "boxes": [{kk: round(float(v), 4) for kk, v in b.items()} for b in shaken]})
    return words_out, lines_out, strips, records


def save_page(out, meta, strips):
    """pages/NNNN.json and strips/NNNN.npz (the image is written by the caller)."""
    name = os.path.splitext(meta["image"])[0]
    with open(os.path.join(out, "pages", f"{name}.json"), "w") as f:
        json.dump(meta, f, ensure_ascii=False)
    np.savez_compressed(os.path.join(out, "strips", f"{name}.npz"), **strips)


def write_set(out, results, manifest):
    """strips.jsonl and manifest.json of a set of pages, and a summary line."""
    with open(os.path.join(out, "strips.jsonl"), "w") as f:
        for _, records in results:
            for r in records:
                f.write(json.dumps(r, ensure_ascii=False) + "\n")
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    strips = sum(len(r) for _, r in results)
    lines = sum(len(m["lines"]) for m, _ in results)
    print(f"{len(results)} pages, {sum(len(m['words']) for m, _ in results)} words, "
          f"{lines} lines, {strips} strips")


def make_page(job):
    index, pkg, pdf_path, page, seed, out, tmp, jitter, engine_lines = job
    rng = np.random.default_rng([seed, index])
    pdf = readable_pdf(pdf_path, tmp)
    pw, ph, lines = text_layout(pdf, page)
    dpi = 200 if rng.uniform() < LOW_DPI_SHARE else 300
    img = render(pdf, page, dpi, tmp)
    w, h = img.size
    k = dpi / 72.0
    angle = float(rng.uniform(-2.0, 2.0))
    img, fwd = skew(img, angle)
    img = degrade(img, rng)
    binarise = rng.uniform() < BINARISED_SHARE
    data, ext, decoded = encode(img, rng, binarise)
    name = f"{index:04d}"
    with open(os.path.join(out, "pages", f"{name}.{ext}"), "wb") as f:
        f.write(data)

    quads = [[([fwd(x * k, y * k) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))], text)
              for x0, y0, x1, y1, text in sorted(ln, key=lambda t: t[0])] for ln in lines]
    words_out, lines_out, strips, records = page_words_and_strips(
        decoded, name, quads, rng, jitter * dpi / 300.0, engine_lines)
    meta = {"image": f"{name}.{ext}", "package": pkg, "pdf": pdf_path, "page": page, "dpi": dpi,
            "skew_degrees": round(angle, 4), "binarised": bool(binarise), "width": w, "height": h,
            "words": words_out, "lines": lines_out}
    save_page(out, meta, strips)
    return meta, records


def page_fonts(pdf, page):
    out = run(["pdffonts", "-f", str(page), "-l", str(page), pdf], text=True, errors="replace")
    return [ln.split()[0] for ln in out.splitlines()[2:] if ln.strip()]


def choose_pages(pdfs, count, seed, tmp, containing=None, font=None):
    """Pages spread over the packages in turn (and over each package's PDFs
    in turn), each with enough words and, given patterns, a line of text and
    a font name that match them."""
    rng = np.random.default_rng(seed)
    packages = {}
    for pkg, path in pdfs:
        n = page_count(readable_pdf(path, tmp))
        if n:
            packages.setdefault(pkg, []).append([path, list(rng.permutation(np.arange(1, n + 1)))])
    turn = {pkg: 0 for pkg in packages}
    chosen = []
    while len(chosen) < count and any(p[1] for pools in packages.values() for p in pools):
        for pkg, pools in packages.items():
            while len(chosen) < count and any(p[1] for p in pools):
                pool = pools[turn[pkg] % len(pools)]
                turn[pkg] += 1
                if not pool[1]:
                    continue
                page = int(pool[1].pop(0))
                pdf = readable_pdf(pool[0], tmp)
                _, _, lines = text_layout(pdf, page)
                if sum(len(ln) for ln in lines) < MIN_WORDS:
                    continue
                if containing is not None and not any(containing.search(" ".join(w[4] for w in ln)) for ln in lines):
                    continue
                if font is None or any(font.search(f) for f in page_fonts(pdf, page)):
                    chosen.append((pkg, pool[0], page))
                    break
    return chosen


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--pages", type=int, default=24, help="pages to make (default 24, a few minutes)")
    ap.add_argument("--seed", type=int, default=20261216)
    ap.add_argument("--jobs", type=int, default=2, help="pages made at once")
    ap.add_argument("--jitter", type=float, default=2.0, help="box jitter for the strips, in 300 dpi pixels")
    ap.add_argument("--packages", default=",".join(PACKAGES),
                    help="comma-separated documentation packages to take pages from (default: all of PACKAGES)")
    ap.add_argument("--containing", metavar="REGEX",
                    help="take only pages with a line that matches REGEX (to add what the other sets seldom hold)")
    ap.add_argument("--font", metavar="REGEX",
                    help="take only pages that use a font whose name matches REGEX (small capitals, say)")
    ap.add_argument("--engine-lines", action="store_true",
                    help="cut strips along the lines the engine finds in the word boxes, not pdftotext's")
    args = ap.parse_args()
    containing = re.compile(args.containing) if args.containing else None
    font = re.compile(args.font) if args.font else None
    packages = [p for p in args.packages.split(",") if p]
    for d in ("pages", "strips"):
        os.makedirs(os.path.join(args.out, d), exist_ok=True)
    pdfs = find_pdfs(packages)
    with tempfile.TemporaryDirectory() as tmp:
        chosen = choose_pages(pdfs, args.pages, args.seed, tmp, containing, font)
        jobs = [(i, pkg, path, page, args.seed, args.out, tmp, args.jitter, args.engine_lines)
                for i, (pkg, path, page) in enumerate(chosen)]
        with ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            results = list(pool.map(make_page, jobs))
    manifest = {"seed": args.seed, "packages": packages, "jitter": args.jitter, "containing": args.containing,
                "font": args.font, "engine_lines": args.engine_lines,
                "pages": [{"image": m["image"], "package": m["package"], "pdf": m["pdf"], "page": m["page"],
                           "dpi": m["dpi"], "binarised": m["binarised"]} for m, _ in results]}
    write_set(args.out, results, manifest)

if __name__ == "__main__":
    main()
