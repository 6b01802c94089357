"""A page being drawn with PIL, word by word, so that every word's box is
exact: the box runs over the word's advance and from the font's ascent to
its descent, the box a PDF's text layer gives.

    pg = doc_page.Page(595, 842, dpi=200, rng=rng)
    f = pg.font("sans", 10, bold=True)
    pg.line(72, 100, ["Total", "$12.00"], f)   # x, baseline in points
    pg.lines                                     # [[(corners, text), ...], ...] in pixels
"""

import math
import subprocess

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

# Families by look, from Debian's font packages (the table in
# tools/train/README.md gives each one's package and licence).
FAMILIES = {
    "sans": ["Liberation Sans", "Carlito", "DejaVu Sans", "Nimbus Sans", "Nimbus Sans Narrow", "Roboto",
             "Roboto Condensed", "Open Sans", "Lato", "Noto Sans", "FreeSans", "URW Gothic"],
    "serif": ["Liberation Serif", "Caladea", "DejaVu Serif", "Nimbus Roman", "P052", "C059", "Noto Serif",
              "FreeSerif"],
    "mono": ["Liberation Mono", "DejaVu Sans Mono", "Nimbus Mono PS", "FreeMono", "Noto Sans Mono"],
    "display": ["Noto Sans Display", "Noto Serif Display", "URW Gothic", "Roboto", "Lato", "Open Sans"],
}
# Office type is mostly these; drawn more often.
COMMON = {"Liberation Sans": 4, "Carlito": 4, "Nimbus Sans": 2, "Liberation Serif": 2, "Nimbus Roman": 2,
          "Liberation Mono": 2, "Nimbus Mono PS": 2, "DejaVu Sans": 2, "Open Sans": 2, "Roboto": 2}
_CATALOGUE = None


def catalogue():
    """{family: {(bold, italic): file}} of the installed TrueType/OpenType
    faces of FAMILIES."""
    global _CATALOGUE
    if _CATALOGUE is None:
        out = subprocess.run(["fc-list", "--format", "%{file}|%{family[0]}|%{style[0]}|%{weight}|%{slant}\n"],
                             capture_output=True, text=True, check=True).stdout
        wanted = {f for fams in FAMILIES.values() for f in fams}
        cat = {}
        for ln in sorted(out.splitlines()):
            path, fam, _, weight, slant = ln.split("|")
            if fam not in wanted or not path.endswith((".ttf", ".otf")):
                continue
            # fontconfig weights: 75 book, 80 regular, 200 bold. Light and
            # hairline faces (some families' first regular) vanish on a
            # photocopy; they are left out, as are medium and black ones.
            weight = int(weight)
            if not (75 <= weight <= 100 or 180 <= weight <= 210):
                continue
            bold = weight >= 180
            # The face nearest regular (80) or bold (200) stands for its style.
            cat.setdefault(fam, {}).setdefault((bold, int(slant) > 0), []).append((abs(weight - (200 if bold else 80)), path))
        _CATALOGUE = {f: {k: min(v)[1] for k, v in faces.items()} for f, faces in cat.items() if (False, False) in faces}
    return _CATALOGUE


def luminance(rgb):
    r, g, b = rgb
    return (0.299 * r + 0.587 * g + 0.114 * b) / 255.0


class Page:
    def __init__(self, width_pt, height_pt, dpi, rng, background=(255, 255, 255)):
        self.k = dpi / 72.0
        self.dpi = dpi
        self.rng = rng
        self.width_pt, self.height_pt = width_pt, height_pt
        self.img = Image.new("RGB", (round(width_pt * self.k), round(height_pt * self.k)), background)
        self.draw = ImageDraw.Draw(self.img)
        self.lines = []
        self.fonts_used = set()
        self._fonts = {}

    # Fonts

    def family(self, look):
        cat = catalogue()
        fams = [f for f in FAMILIES[look] if f in cat]
        weights = np.array([COMMON.get(f, 1) for f in fams], float)
        return fams[int(self.rng.choice(len(fams), p=weights / weights.sum()))]

    def font(self, family_or_look, pt, bold=False, italic=False):
        """A face at `pt` points (at least 7 pixels), the nearest style the
        family has."""
        fam = self.family(family_or_look) if family_or_look in FAMILIES else family_or_look
        faces = catalogue()[fam]
        path = faces.get((bold, italic)) or faces.get((bold, False)) or faces[(False, False)]
        px = max(7, round(pt * self.k))
        key = (path, px)
        if key not in self._fonts:
            self._fonts[key] = ImageFont.truetype(path, px)
            self._fonts[key].family = fam
        self.fonts_used.add(path)
        return self._fonts[key]

    @staticmethod
    def size_pt(font, k):
        return font.size / k

    # Text

    def width(self, words, font, gap=1.0):
        """Width in points of words set with `gap` times the font's space."""
        if not words:
            return 0.0
        space = font.getlength(" ") * gap
        return (sum(font.getlength(w) for w in words) + space * (len(words) - 1)) / self.k

    def line(self, x, baseline, words, font, fill=(0, 0, 0), gap=1.0, record=True):
        """Draws words from x on the baseline (points) and records them as one
        line; a word holding spaces is split. Returns the end x in points."""
        words = [p for w in words for p in w.split()]
        ascent, descent = font.getmetrics()
        px, by = x * self.k, baseline * self.k
        space = font.getlength(" ") * gap
        ln = []
        for w in words:
            adv = font.getlength(w)
            self.draw.text((px, by), w, font=font, fill=fill, anchor="ls")
            ln.append(([(px, by - ascent), (px + adv, by - ascent), (px + adv, by + descent), (px, by + descent)], w))
            px += adv + space
        if record and ln:
            self.lines.append(ln)
        return (px - space) / self.k if ln else x

    def line_in(self, x0, x1, baseline, words, font, align="left", **kw):
        """A line aligned in [x0, x1] (points); words that do not fit are dropped."""
        gap = kw.get("gap", 1.0)
        while words and self.width(words, font, gap) > x1 - x0:
            words = words[:-1]
        w = self.width(words, font, gap)
        x = {"left": x0, "right": x1 - w, "centre": (x0 + x1 - w) / 2}[align]
        return self.line(x, baseline, words, font, **kw)

    def leading(self, font, factor=1.2):
        return font.size * factor / self.k

    def paragraph(self, x, top, width, words, font, fill=(0, 0, 0), gap=1.0, spacing=1.2, align="left",
                  bottom=None):
        """Words flowed into lines of `width` points from `top`; returns the
        top of the next line. Stops at `bottom`."""
        ascent, _ = font.getmetrics()
        lead = self.leading(font, spacing)
        baseline = top + ascent / self.k
        bottom = self.height_pt if bottom is None else bottom
        words = [p for w in words for p in w.split()]
        i = 0
        while i < len(words) and baseline < bottom:
            j = i + 1
            while j < len(words) and self.width(words[i:j + 1], font, gap) <= width:
                j += 1
            self.line_in(x, x + width, baseline, words[i:j], font, align=align, fill=fill, gap=gap)
            i = j
            baseline += lead
        return baseline - ascent / self.k

    # Shapes

    def px(self, *v):
        return [a * self.k for a in v]

    def rect(self, x0, y0, x1, y1, fill=None, outline=None, width=1.0, radius=0.0):
        box = self.px(x0, y0, x1, y1)
        w = max(1, round(width * self.k))
        if radius > 0:
            self.draw.rounded_rectangle(box, radius=radius * self.k, fill=fill, outline=outline, width=w)
        else:
            self.draw.rectangle(box, fill=fill, outline=outline, width=w if outline else 0)

    def rule(self, x0, y0, x1, y1, style="solid", width=0.75, fill=(0, 0, 0)):
        """A solid, dashed or dotted straight rule (points)."""
        w = max(1, round(width * self.k))
        a, b, c, d = self.px(x0, y0, x1, y1)
        length = math.hypot(c - a, d - b)
        if style == "solid" or length < 1:
            self.draw.line((a, b, c, d), fill=fill, width=w)
            return
        on, off = (w * 4, w * 3) if style == "dashed" else (w, w * 2)
        ux, uy = (c - a) / length, (d - b) / length
        t = 0.0
        while t < length:
            e = min(length, t + on)
            if style == "dotted":
                r = w / 2
                cx, cy = a + ux * t, b + uy * t
                self.draw.ellipse((cx - r, cy - r, cx + r, cy + r), fill=fill)
            else:
                self.draw.line((a + ux * t, b + uy * t, a + ux * e, b + uy * e), fill=fill, width=w)
            t += on + off

    def leader(self, x0, x1, baseline, font, fill=(0, 0, 0)):
        """Leader dots between x0 and x1 on a baseline, kept off the words
        (drawn as marks, not recorded as text)."""
        pitch = font.getlength(". ") / self.k
        r = max(0.5, font.size * 0.05)
        x = x0 + pitch
        while x < x1 - pitch:
            cx, cy = x * self.k, baseline * self.k - r
            self.draw.ellipse((cx - r, cy - r, cx + r, cy + r), fill=fill)
            x += pitch

    def check_box(self, x, y, size, ticked, fill=(0, 0, 0)):
        self.rect(x, y, x + size, y + size, outline=fill, width=max(0.5, size / 14))
        if ticked:
            w = max(1, round(size * self.k / 8))
            a, b, c, d = self.px(x + size * 0.2, y + size * 0.2, x + size * 0.8, y + size * 0.8)
            if self.rng.uniform() < 0.5:
                self.draw.line((a, b, c, d), fill=fill, width=w)
                self.draw.line((a, d, c, b), fill=fill, width=w)
            else:
                self.draw.line((a, (b + d) / 2, (a + c) / 2, d, c, b), fill=fill, width=w)

    def texture(self, x0, y0, x1, y1, colours, kind=None):
        """A background that is not flat: a gradient, blurred blobs, stripes
        or noise between colours."""
        box = [round(v) for v in self.px(x0, y0, x1, y1)]
        w, h = max(1, box[2] - box[0]), max(1, box[3] - box[1])
        kind = kind or ["gradient", "blobs", "stripes", "noise"][int(self.rng.integers(4))]
        c0, c1 = (np.array(c, np.float32) for c in colours)
        if kind == "gradient":
            a = self.rng.uniform(0, 2 * math.pi)
            gy, gx = np.mgrid[0:h, 0:w].astype(np.float32)
            t = (math.cos(a) * gx / w + math.sin(a) * gy / h)
            t = (t - t.min()) / max(1e-6, np.ptp(t))
        elif kind == "blobs":
            small = self.rng.uniform(0, 1, (int(self.rng.integers(3, 9)), int(self.rng.integers(3, 9))))
            t = np.asarray(Image.fromarray((small * 255).astype(np.uint8)).resize((w, h), Image.BICUBIC),
                           np.float32) / 255.0
        elif kind == "stripes":
            period = self.rng.uniform(4, 30) * self.k
            gy, gx = np.mgrid[0:h, 0:w].astype(np.float32)
            t = 0.5 + 0.5 * np.sin((gx + gy * self.rng.uniform(-1, 1)) * 2 * math.pi / period)
            t *= self.rng.uniform(0.2, 0.6)
        else:
            t = self.rng.uniform(0, 1, (h, w)).astype(np.float32)
            t = np.asarray(Image.fromarray((t * 255).astype(np.uint8)).filter(
                ImageFilter.GaussianBlur(self.rng.uniform(0.5, 3) * self.k / 4)), np.float32) / 255.0
            t = np.clip((t - 0.5) * 3 + 0.5, 0, 1) * self.rng.uniform(0.2, 0.5)
        rgb = c0 + (c1 - c0) * t[..., None]
        self.img.paste(Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8), "RGB"), (box[0], box[1]))
