"""Office page layouts drawn on a doc_page.Page: letters, tables, forms,
invoices, receipts, slides, flyers, org charts and diagrams, newsletters and
spreadsheets. Each takes (rng) and returns the drawn Page; sizes and fonts
are drawn from the rng, so a page is given by its seed.
"""

import numpy as np

import doc_page
import doc_text

A4, LETTER = (595, 842), (612, 792)
DARK = [(20, 30, 60), (0, 0, 0), (40, 40, 40), (90, 10, 20), (10, 60, 40), (0, 70, 130), (60, 20, 90),
        (120, 60, 0), (30, 90, 150), (200, 30, 40)]
LIGHT = [(255, 255, 255), (245, 245, 235), (255, 250, 200), (220, 235, 250), (230, 245, 230),
         (250, 230, 230), (235, 235, 235), (255, 220, 150)]
MID = [(180, 200, 230), (200, 200, 200), (170, 210, 170), (240, 190, 120), (210, 180, 220), (150, 180, 210)]
INK = [(0, 0, 0)] * 6 + [(30, 30, 30), (0, 0, 120), (60, 60, 60), (90, 0, 0), (0, 60, 0)]


class Kit:
    """What a layout draws with: the page, its text source and choices."""

    def __init__(self, rng, size, dpi, background=(255, 255, 255)):
        self.rng = rng
        self.t = doc_text.Text(rng)
        self.pg = doc_page.Page(size[0], size[1], dpi, rng, background)
        self.u = rng.uniform

    def pick(self, seq):
        return seq[int(self.rng.integers(len(seq)))]

    def gap(self):
        """Word gaps: office type often sets them narrow."""
        return float(self.u(0.55, 1.0)) if self.u() < 0.6 else 1.0

    def look(self, weights=(0.6, 0.3, 0.1)):
        return self.pick(["sans"] * int(10 * weights[0]) + ["serif"] * int(10 * weights[1])
                         + ["mono"] * max(1, int(10 * weights[2])))

    def ink(self, on=(255, 255, 255)):
        """A text colour readable on `on`."""
        bg = doc_page.luminance(on)
        choices = INK + DARK if bg > 0.55 else LIGHT + [(255, 255, 255)] * 4
        for _ in range(20):
            c = self.pick(choices)
            if abs(doc_page.luminance(c) - bg) > 0.45:
                return c
        return (0, 0, 0) if bg > 0.5 else (255, 255, 255)

    def fill_box(self, x0, y0, x1, y1, dark=None, radius=0.0, outline=None):
        """A filled region (flat or textured); returns its main colour."""
        dark = self.u() < 0.5 if dark is None else dark
        c0 = self.pick(DARK if dark else LIGHT + MID)
        if self.u() < 0.3 and radius == 0:
            c1 = tuple(int(np.clip(v + self.u(-60, 60), 0, 255)) for v in c0)
            if abs(doc_page.luminance(c1) - doc_page.luminance(c0)) < 0.2:
                self.pg.texture(x0, y0, x1, y1, (c0, c1))
                return c0
        self.pg.rect(x0, y0, x1, y1, fill=c0, outline=outline, radius=radius)
        return c0


def body_pt(kit, lo=7.0, hi=12.0):
    return float(kit.u(lo, hi))


def office_page(rng, dpi, weights, margin):
    """A portrait page's kit with its type look, word gaps and margin."""
    kit = Kit(rng, kit_size(rng), dpi)
    look = kit.look(weights)
    gap = kit.gap()
    return kit, kit.pg, kit.t, kit.u, look, gap, kit.pg.width_pt, kit.pg.height_pt, float(kit.u(*margin))


def letter(rng, dpi):
    kit, pg, t, u, look, gap, W, H, m = office_page(rng, dpi, (0.6, 0.4, 0.1), (45, 80))
    head = pg.font(look, u(14, 30), bold=True)
    y = m + head.size / pg.k
    pg.line_in(m, W - m, y, t.company(), head, align=kit.pick(["left", "right", "centre"]), fill=kit.ink())
    small = pg.font(look, u(6.5, 9))
    y += 14
    for words in ([t.token("phone"), t.token("email")], t.words(3, case="title") + [t.token("code")]):
        pg.line_in(m, W - m, y, words, small, gap=gap)
        y += pg.leading(small)
    if u() < 0.6:
        pg.rule(m, y, W - m, y, kit.pick(["solid", "solid", "dashed"]), u(0.4, 1.5), kit.ink())
    y += 20
    f = pg.font(look, body_pt(kit, 8.5, 12.5))
    for words in (t.name(), t.words(3, case="title"), [t.token("number")] + t.words(2, case="title")):
        pg.line(m, y, words, f, gap=gap)
        y += pg.leading(f)
    y += 10
    pg.line(W - m - pg.width([t.token("date")], f) - 40, y, [t.token("date")], f)
    y += 2 * pg.leading(f)
    pg.line(m, y, [kit.pick(["Re:", "Subject:", "Objet:", "Betreff:", "Asunto:"])] + t.words(5, case="title"),
            pg.font(look, f.size / pg.k, bold=True), gap=gap)
    y += 2 * pg.leading(f)
    bottom = H - m - 40
    spacing = u(1.05, 1.5)
    while y < bottom - 40:
        y = pg.paragraph(m, y - f.size / pg.k, W - 2 * m, t.sentence(int(rng.integers(15, 70))), f, gap=gap,
                         spacing=spacing, align=kit.pick(["left", "left", "left"]), bottom=bottom) + f.size / pg.k
        y += pg.leading(f) * u(0.3, 1.0)
    if u() < 0.7:
        pg.line(m, min(y, H - m), [kit.pick(["Sincerely,", "Regards,", "Cordialement,", "Mit freundlichen",
                                             "Atentamente,"])] + t.name(), f, gap=gap)
    return pg


def kit_size(rng, portrait=True):
    return A4 if rng.uniform() < 0.5 else LETTER


def table(rng, dpi, spreadsheet=False):
    kit, pg, t, u, look, gap, W, H, m = office_page(rng, dpi, (0.75, 0.15, 0.1), (25, 60))
    y = m
    if not spreadsheet:
        title = pg.font(look, u(12, 24), bold=True)
        y += title.size / pg.k
        pg.line_in(m, W - m, y, t.words(int(rng.integers(2, 7)), case="title"), title, gap=gap)
        y += 10
    while y < H - m - 60:
        y = one_table(kit, m, W - m, y + 8, H - m, look, gap, spreadsheet) + u(10, 40)
        if u() < 0.5 and y < H - m - 40:
            f = pg.font(look, body_pt(kit, 7, 11))
            y = pg.paragraph(m, y, W - 2 * m, t.sentence(int(rng.integers(10, 50))), f, gap=gap, bottom=H - m) + 8
        if u() < 0.35 and y < H - m - 60:
            y = leader_list(kit, m, W - m, y + 6, H - m, look, gap) + 10
    return pg


def one_table(kit, x0, x1, top, bottom, look, gap, spreadsheet=False):
    """A table with a header row (often shaded), rules of one style, cells of
    words and numbers. Returns the y below it."""
    pg, t, u, rng = kit.pg, kit.t, kit.u, kit.rng
    cols = int(rng.integers(3, 11 if spreadsheet else 8))
    pt = body_pt(kit, 6, 9) if spreadsheet or cols > 6 else body_pt(kit, 7, 11.5)
    f = pg.font(look, pt)
    fb = pg.font(f.family, pt, bold=True)
    row_h = pg.leading(f, u(1.2, 2.2) if not spreadsheet else u(1.25, 1.6))
    kinds = [kit.pick(["words", "number", "price", "date", "code", "percent"]) for _ in range(cols)]
    kinds[0] = kit.pick(["words", "words", "code", "date"])
    weights = np.array([3.0 if k == "words" else 1.5 for k in kinds]) * u(0.7, 1.3, cols)
    edges = x0 + np.concatenate([[0], np.cumsum(weights / weights.sum())]) * (x1 - x0)
    style = kit.pick(["solid", "solid", "dotted", "dashed", "none", "zebra"])
    vertical = u() < 0.5 and style != "zebra"
    rule_ink = kit.pick([(0, 0, 0), (90, 90, 90), (150, 150, 150), (0, 0, 120)])
    rule_w = u(0.3, 1.2)
    pad = 2.5
    y = top
    header_bg = None
    if u() < 0.7:
        header_bg = kit.fill_box(x0, y, x1, y + row_h * u(1.0, 1.5), dark=u() < 0.5)
    h_ink = kit.ink(header_bg or (255, 255, 255))
    hh = row_h * (1.25 if header_bg else 1.0)
    asc = f.getmetrics()[0] / pg.k
    for c in range(cols):
        words = t.words(int(rng.integers(1, 3)), case="title")
        pg.line_in(edges[c] + pad, edges[c + 1] - pad, y + (hh - f.size / pg.k) / 2 + asc, words, fb, fill=h_ink,
                   gap=gap, align="left" if kinds[c] == "words" else kit.pick(["right", "centre"]))
    y += hh
    rows = int(rng.integers(4, 40))
    zebra = kit.pick(LIGHT[1:] + MID[:2])
    aligns = [("left" if k == "words" else kit.pick(["right", "right", "centre", "left"])) for k in kinds]
    first = y
    for r in range(rows):
        if y + row_h > bottom:
            break
        bg = (255, 255, 255)
        if style == "zebra" and r % 2 == 1:
            pg.rect(x0, y, x1, y + row_h, fill=zebra)
            bg = zebra
        ink = kit.ink(bg) if u() < 0.1 else (0, 0, 0)
        for c in range(cols):
            if u() < 0.06:
                continue
            words = t.words(int(rng.integers(1, 4))) if kinds[c] == "words" else [t.token(kinds[c])]
            pg.line_in(edges[c] + pad, edges[c + 1] - pad, y + (row_h - f.size / pg.k) / 2 + asc, words, f,
                       fill=ink, gap=gap, align=aligns[c])
        y += row_h
        if style not in ("none", "zebra"):
            pg.rule(x0, y, x1, y, style, rule_w, rule_ink)
    if style != "none":
        pg.rule(x0, top, x1, top, "solid", rule_w, rule_ink)
        pg.rule(x0, y, x1, y, "solid", rule_w, rule_ink)
    if vertical:
        for e in edges:
            pg.rule(e, top, e, y, style if style != "zebra" else "solid", rule_w, rule_ink)
    del first
    return y


def leader_list(kit, x0, x1, top, bottom, look, gap):
    """Label ........ value rows, the dots kept off both words."""
    pg, t, u, rng = kit.pg, kit.t, kit.u, kit.rng
    f = pg.font(look, body_pt(kit, 7, 12))
    lead = pg.leading(f, u(1.2, 1.8))
    y = top + f.size / pg.k
    x1 = x0 + (x1 - x0) * u(0.5, 1.0)
    for _ in range(int(rng.integers(3, 20))):
        if y > bottom:
            break
        end = pg.line(x0, y, t.words(int(rng.integers(1, 5)), case=kit.pick(["title", "sentence"])), f, gap=gap)
        value = [t.token(kit.pick(["price", "number", "date"]))]
        start = x1 - pg.width(value, f)
        if start - end > 4 * f.size / pg.k:
            pg.leader(end + 1, start - 1, y, f)
        pg.line(start, y, value, f)
        y += lead
    return y


def form(rng, dpi):
    kit, pg, t, u, look, gap, W, H, m = office_page(rng, dpi, (0.8, 0.15, 0.05), (25, 55))
    title = pg.font(look, u(12, 22), bold=True)
    y = m + title.size / pg.k
    pg.line_in(m, W - m, y, t.words(int(rng.integers(2, 6)), case=kit.pick(["title", "upper"])), title, gap=gap)
    y += 8
    label = pg.font(look, body_pt(kit, 6, 9.5))
    value_font = pg.font(kit.pick(["mono", "sans", "serif"]), body_pt(kit, 8, 12))
    value_ink = kit.pick([(0, 0, 0), (0, 0, 140), (20, 20, 20)])
    while y < H - m - 40:
        if u() < 0.4:   # a section bar
            bg = kit.fill_box(m, y, W - m, y + label.size / pg.k * 1.8, dark=u() < 0.6)
            pg.line(m + 4, y + label.size / pg.k * 1.35, t.words(int(rng.integers(1, 6)), case="upper"),
                    pg.font(look, label.size / pg.k, bold=True), fill=kit.ink(bg), gap=gap)
            y += label.size / pg.k * 2.4
        cells = int(rng.integers(1, 5))
        edges = np.linspace(m, W - m, cells + 1)
        h = label.size / pg.k + value_font.size / pg.k * u(1.6, 2.6)
        kind = kit.pick(["box", "box", "underline", "checks"])
        for c in range(cells):
            a, b = edges[c], edges[c + 1]
            if kind == "box":
                pg.rect(a, y, b, y + h, outline=(0, 0, 0), width=u(0.3, 1.0))
                pg.line_in(a + 2, b - 2, y + label.size / pg.k + 1,
                           [f"{int(rng.integers(1, 40))}" + kit.pick(["", "a", "."])] * (u() < 0.3)
                           + t.words(int(rng.integers(1, 5))), label, gap=gap)
                if u() < 0.8:
                    pg.line_in(a + 4, b - 4, y + h - value_font.size / pg.k * 0.45, value_words(kit), value_font,
                               fill=value_ink)
            elif kind == "underline":
                end = pg.line_in(a + 2, b - 2, y + h - 4, t.words(int(rng.integers(1, 4)), case="title")
                                 + [kit.pick([":", ""])], label, gap=gap)
                pg.rule(end + 3, y + h - 3, b - 6, y + h - 3, kit.pick(["solid", "dotted", "solid"]), 0.5)
                if u() < 0.8 and b - 6 - end > 30:
                    pg.line_in(end + 6, b - 6, y + h - 5, value_words(kit), value_font, fill=value_ink)
            else:
                x = a + 2
                for _ in range(int(rng.integers(1, 4))):
                    size = label.size / pg.k * u(0.9, 1.4)
                    if x + size + 30 > b:
                        break
                    pg.check_box(x, y + h - size - 3, size, u() < 0.4)
                    x = pg.line_in(x + size + 3, b - 2, y + h - 4, t.words(int(rng.integers(1, 3))), label,
                                   gap=gap) + 10
        y += h + (0 if kind == "box" and u() < 0.6 else u(3, 12))
        if u() < 0.15 and y < H - m - 60:
            y = pg.paragraph(m, y + 4, W - 2 * m, t.sentence(int(rng.integers(15, 60))), label, gap=gap,
                             bottom=H - m) + 6
    return pg


def value_words(kit):
    t = kit.t
    return kit.pick([lambda: t.name(), lambda: [t.token()], lambda: t.words(2, case="title"),
                     lambda: [t.token("date")], lambda: [t.token("phone")], lambda: [t.token("email")],
                     lambda: t.words(1) + [t.token("number")]])()


def invoice(rng, dpi):
    kit, pg, t, u, look, gap, W, H, m = office_page(rng, dpi, (0.75, 0.2, 0.05), (30, 60))
    head = pg.font(look, u(14, 28), bold=True)
    y = m + head.size / pg.k
    pg.line(m, y, t.company(), head, fill=kit.ink(), gap=gap)
    big = pg.font(look, u(16, 34), bold=u() < 0.7)
    pg.line_in(W / 2, W - m, y, [kit.pick(["INVOICE", "Invoice", "FACTURE", "RECHNUNG", "FACTURA", "FATTURA",
                                           "Quote", "Receipt"])], big, align="right", fill=kit.ink())
    f = pg.font(look, body_pt(kit, 7.5, 11))
    fb = pg.font(f.family, f.size / pg.k, bold=True)
    y += 18
    y0 = y
    for words in (t.words(3, case="title"), [t.token("number")] + t.words(2, case="title"),
                  [t.token("phone")], [t.token("email")]):
        pg.line(m, y, words, f, gap=gap)
        y += pg.leading(f)
    yy = y0
    for key in (["Invoice", "No."], ["Date:"], ["Due", "Date:"], ["Customer", "ID:"], ["P.O."]):
        pg.line(W * 0.58, yy, key, fb, gap=gap)
        pg.line_in(W * 0.58, W - m, yy, [t.token(kit.pick(["code", "date", "number"]))], f, align="right")
        yy += pg.leading(f)
    y = max(y, yy) + 14
    fill = kit.fill_box(m, y, m + 120, y + pg.leading(f) * 1.3, dark=u() < 0.5) if u() < 0.5 else (255, 255, 255)
    pg.line(m + 3, y + pg.leading(f), [kit.pick(["Bill", "Ship", "Sold"]), "To:"], fb, fill=kit.ink(fill), gap=gap)
    y += pg.leading(f) * 2.3
    for words in (t.name(), t.words(3, case="title"), t.words(2, case="title") + [t.token("number")]):
        pg.line(m, y, words, f, gap=gap)
        y += pg.leading(f)
    y = one_table(kit, m, W - m, y + 10, H - m - 120, look, gap)
    for key in (["Subtotal"], ["Tax", t.token("percent")], ["Shipping"], ["Total"]):
        y += pg.leading(f) * 1.2
        if y > H - m:
            break
        pg.line_in(W * 0.55, W * 0.78, y, key, fb, align="right", gap=gap)
        pg.line_in(W * 0.78, W - m, y, [t.token("price")], f, align="right")
    if y < H - m - 40:
        small = pg.font(look, body_pt(kit, 6, 8.5))
        pg.paragraph(m, y + 20, W - 2 * m, t.sentence(int(rng.integers(15, 50))), small, gap=gap, bottom=H - m)
    return pg


def receipt(rng, dpi):
    width = float(rng.uniform(160, 250))
    kit = Kit(rng, (width, float(rng.uniform(350, 800))), dpi, background=(250, 250, 248))
    pg, t, u = kit.pg, kit.t, kit.u
    W, H = pg.width_pt, pg.height_pt
    thermal = u() < 0.6
    f = pg.font(kit.pick(["mono", "mono", "mono", "sans"]), u(6.5, 9.5), bold=u() < 0.3)
    ink = (70, 70, 70) if thermal and u() < 0.5 else (0, 0, 0)
    lead = pg.leading(f, u(0.98, 1.25))
    m = u(6, 16)
    y = m + f.size / pg.k
    big = pg.font(f.family, u(10, 16), bold=True)
    pg.line_in(m, W - m, y, t.company(), big, align="centre", fill=ink)
    y += pg.leading(big)
    for words in (t.words(3, case="title"), [t.token("phone")], [t.token("date"), t.token("time")]):
        pg.line_in(m, W - m, y, words, f, align="centre", fill=ink)
        y += lead
    while y < H - 6 * lead:
        r = u()
        if r < 0.1:
            pg.rule(m, y - lead / 3, W - m, y - lead / 3, kit.pick(["dashed", "dotted", "solid"]), 0.6, ink)
            y += lead * 0.6
            continue
        label = t.words(int(rng.integers(1, 4)), case=kit.pick(["upper", "title"]))
        if u() < 0.3:
            label = [f"{int(rng.integers(1, 9))}", "x"] + label
        end = pg.line_in(m, W * 0.7, y, label, f, fill=ink)
        value = [t.token("price")]
        start = W - m - pg.width(value, f)
        if start > end + 4:
            pg.line(start, y, value, f, fill=ink)
        y += lead
    for key in (["TOTAL"], [kit.pick(["CASH", "VISA", "CARD"])], ["CHANGE"]):
        pg.line(m, y, key, big if key == ["TOTAL"] else f, fill=ink)
        pg.line_in(W / 2, W - m, y, [t.token("price")], f, align="right", fill=ink)
        y += lead
    return pg


def slide(rng, dpi):
    size = (960, 540) if rng.uniform() < 0.6 else (720, 540)
    kit = Kit(rng, size, dpi)
    pg, t, u = kit.pg, kit.t, kit.u
    W, H = pg.width_pt, pg.height_pt
    bg = kit.fill_box(0, 0, W, H, dark=u() < 0.6)
    look = kit.pick(["sans", "sans", "display", "serif"])
    gap = kit.gap()
    m = u(30, 70)
    tf = pg.font(look, u(24, 60), bold=u() < 0.7)
    band = u() < 0.4
    top = m
    if band:
        bg_t = kit.fill_box(0, m * 0.5, W, m * 0.5 + tf.size / pg.k * 1.8, dark=doc_page.luminance(bg) > 0.5)
        top = m * 0.5 + tf.size / pg.k * 1.3
        pg.line_in(m, W - m, top, t.words(int(rng.integers(2, 6)), case="title"), tf, fill=kit.ink(bg_t), gap=gap)
    else:
        top += tf.size / pg.k
        pg.line_in(m, W - m, top, t.words(int(rng.integers(2, 6)), case="title"), tf, fill=kit.ink(bg),
                   gap=gap, align=kit.pick(["left", "centre"]))
    y = top + tf.size / pg.k * 0.8
    bf = pg.font(look, u(14, 32))
    ink = kit.ink(bg)
    cols = 2 if u() < 0.3 else 1
    x_cols = np.linspace(m, W - m, cols + 1)
    for c in range(cols):
        yy = y
        while yy < H - m:
            bullet = u() < 0.7
            x = x_cols[c] + (bf.size / pg.k if bullet else 0)
            if bullet:
                r = bf.size / pg.k * 0.15
                cy = yy + bf.size / pg.k * 0.6
                pg.draw.ellipse(pg.px(x_cols[c] + r, cy - r, x_cols[c] + 3 * r, cy + r), fill=ink)
            yy = pg.paragraph(x, yy, x_cols[c + 1] - x - 15, t.sentence(int(rng.integers(3, 14))), bf, fill=ink,
                              gap=gap, bottom=H - m) + bf.size / pg.k * u(0.3, 0.9)
    if u() < 0.5:
        small = pg.font(look, u(7, 11))
        pg.line_in(m, W - m, H - 12, t.words(3) + [t.token("date")], small, fill=ink,
                   align=kit.pick(["left", "right"]))
    return pg


def flyer(rng, dpi):
    kit = Kit(rng, kit_size(rng), dpi)
    pg, t, u = kit.pg, kit.t, kit.u
    W, H = pg.width_pt, pg.height_pt
    bg = kit.fill_box(0, 0, W, H, dark=u() < 0.4) if u() < 0.6 else (255, 255, 255)
    look = kit.pick(["sans", "display", "serif", "sans"])
    gap = kit.gap()
    m = u(25, 60)
    y = m
    while y < H - m - 30:
        r = u()
        if r < 0.3:   # a banner
            hpt = u(18, 60)
            f = pg.font(look, hpt, bold=u() < 0.7, italic=u() < 0.15)
            band = kit.fill_box(m * u(0, 1), y, W - m * u(0, 1), y + hpt * 1.5, dark=u() < 0.6,
                                radius=u(0, 20) if u() < 0.4 else 0)
            pg.line_in(m + 5, W - m - 5, y + hpt * 1.12, t.words(int(rng.integers(1, 5)), case=kit.pick(
                ["upper", "title"])), f, align="centre", fill=kit.ink(band), gap=gap)
            y += hpt * 1.5 + u(8, 25)
        elif r < 0.5:   # boxes side by side
            n = int(rng.integers(2, 4))
            edges = np.linspace(m, W - m, n + 1)
            h = u(60, 140)
            f = pg.font(look, u(8, 14))
            for c in range(n):
                box_bg = kit.fill_box(edges[c] + 4, y, edges[c + 1] - 4, y + h, radius=u(0, 15))
                pg.paragraph(edges[c] + 10, y + 8, edges[c + 1] - edges[c] - 20, t.sentence(int(rng.integers(4, 20))),
                             f, fill=kit.ink(box_bg), gap=gap, align="centre", bottom=y + h - 4)
            y += h + u(10, 25)
        else:
            f = pg.font(look, u(9, 20), bold=u() < 0.3)
            y = pg.paragraph(m, y, W - 2 * m, t.sentence(int(rng.integers(5, 40))), f, fill=kit.ink(bg), gap=gap,
                             align=kit.pick(["centre", "left"]), bottom=H - m) + u(8, 20)
            if u() < 0.3:
                pg.line_in(m, W - m, y + f.size / pg.k, [t.token("phone"), t.token("email")], f,
                           align="centre", fill=kit.ink(bg))
                y += 2 * pg.leading(f)
    return pg


def org_chart(rng, dpi):
    landscape = rng.uniform() < 0.6
    size = kit_size(rng)
    kit = Kit(rng, size[::-1] if landscape else size, dpi)
    pg, t, u = kit.pg, kit.t, kit.u
    W, H = pg.width_pt, pg.height_pt
    look = kit.pick(["sans", "sans", "display", "serif"])
    gap = kit.gap()
    m = u(20, 40)
    tf = pg.font(look, u(14, 30), bold=True)
    pg.line_in(m, W - m, m + tf.size / pg.k, t.words(int(rng.integers(2, 5)), case="title"), tf, gap=gap,
               align="centre")
    levels = int(rng.integers(2, 5))
    radius = u(0, 12) if u() < 0.7 else 0
    f = pg.font(look, u(6.5, 12))
    fb = pg.font(f.family, f.size / pg.k, bold=True)
    y = m + tf.size / pg.k * 2
    level_h = (H - y - m) / levels
    line_ink = kit.pick([(0, 0, 0), (80, 80, 80), (0, 60, 140)])
    parents = [(W / 2, None)]
    dark = u() < 0.4
    for lv in range(levels):
        n = 1 if lv == 0 else min(int(rng.integers(2, 8)), int((W - 2 * m) // 70))
        xs = np.linspace(m, W - m, n + 1)
        bw = (xs[1] - xs[0]) * u(0.75, 0.92)
        bh = min(level_h * 0.7, (f.size / pg.k) * u(3.2, 5))
        centres = []
        for c in range(n):
            cx = (xs[c] + xs[c + 1]) / 2 if n > 1 else W / 2
            bw1 = min(bw, W * 0.35) if n == 1 else bw
            x0, x1 = cx - bw1 / 2, cx + bw1 / 2
            px_, py_ = parents[min(len(parents) - 1, c * len(parents) // n)]
            if py_ is not None:
                pg.rule(px_, py_, px_, (py_ + y) / 2, "solid", 0.8, line_ink)
                pg.rule(px_, (py_ + y) / 2, cx, (py_ + y) / 2, "solid", 0.8, line_ink)
                pg.rule(cx, (py_ + y) / 2, cx, y, "solid", 0.8, line_ink)
            bgc = kit.fill_box(x0, y, x1, y + bh, dark=dark if u() < 0.8 else not dark, radius=radius,
                               outline=line_ink if u() < 0.5 else None) if u() < 0.8 else (255, 255, 255)
            if bgc == (255, 255, 255):
                pg.rect(x0, y, x1, y + bh, outline=line_ink, width=0.8, radius=radius)
            ink = kit.ink(bgc)
            mid = y + bh / 2
            pg.line_in(x0 + 3, x1 - 3, mid - 1, t.name(), fb, align="centre", fill=ink, gap=gap)
            pg.line_in(x0 + 3, x1 - 3, mid + f.size / pg.k * 1.1, t.words(int(rng.integers(1, 4)), lang="en",
                                                                           case="title"), f, align="centre",
                       fill=ink, gap=gap)
            centres.append((cx, y + bh))
        parents = centres
        y += level_h
    return pg


def diagram(rng, dpi):
    kit = Kit(rng, kit_size(rng)[::-1], dpi)
    pg, t, u = kit.pg, kit.t, kit.u
    W, H = pg.width_pt, pg.height_pt
    look = kit.pick(["sans", "sans", "mono", "serif"])
    gap = kit.gap()
    f = pg.font(look, u(7, 14))
    rows, cols = int(rng.integers(2, 5)), int(rng.integers(2, 6))
    cw, rh = (W - 60) / cols, (H - 60) / rows
    boxes = []
    for r in range(rows):
        for c in range(cols):
            if u() < 0.25:
                continue
            bw, bh = cw * u(0.5, 0.8), rh * u(0.3, 0.6)
            x0 = 30 + c * cw + (cw - bw) / 2
            y0 = 30 + r * rh + (rh - bh) / 2
            shape = kit.pick(["round", "rect", "ellipse"])
            if shape == "ellipse":
                bg = kit.pick(LIGHT + MID)
                pg.draw.ellipse(pg.px(x0, y0, x0 + bw, y0 + bh), fill=bg, outline=(0, 0, 0),
                                width=max(1, round(pg.k * 0.8)))
                inset = bw * 0.15
            else:
                bg = kit.fill_box(x0, y0, x0 + bw, y0 + bh, radius=u(3, 14) if shape == "round" else 0,
                                  outline=(0, 0, 0) if u() < 0.6 else None)
                inset = 4
            pg.paragraph(x0 + inset, y0 + bh / 2 - f.size / pg.k * 1.2, bw - 2 * inset,
                         t.words(int(rng.integers(1, 6)), case=kit.pick(["title", "lower", "upper"])), f,
                         fill=kit.ink(bg), gap=gap, align="centre", bottom=y0 + bh)
            boxes.append((x0, 30 + r * rh, bw, bh, y0))
    for a, b in zip(boxes, boxes[1:]):
        if a[1] == b[1] and u() < 0.7:   # neighbours in a row, so that no connector crosses a box
            y = (a[4] + a[3] / 2 + b[4] + b[3] / 2) / 2
            pg.rule(a[0] + a[2], y, b[0], y, kit.pick(["solid", "dashed"]), 0.8)
    return pg


def newsletter(rng, dpi):
    kit, pg, t, u, look, gap, W, H, m = office_page(rng, dpi, (0.5, 0.5, 0.0), (25, 50))
    mast = pg.font(kit.pick(["display", "serif", "sans"]), u(24, 54), bold=True)
    bg = kit.fill_box(0, m * 0.5, W, m * 0.5 + mast.size / pg.k * 1.5, dark=True) if u() < 0.4 else (255, 255, 255)
    pg.line_in(m, W - m, m * 0.5 + mast.size / pg.k * 1.15, t.words(int(rng.integers(1, 4)), case="title"), mast,
               align=kit.pick(["centre", "left"]), fill=kit.ink(bg), gap=gap)
    y = m * 0.5 + mast.size / pg.k * 1.5 + 10
    small = pg.font(look, u(6.5, 9))
    pg.line(m, y + small.size / pg.k, t.words(3, case="title") + [t.token("date")], small, gap=gap)
    y += small.size / pg.k * 2
    pg.rule(m, y, W - m, y, "solid", u(0.5, 2))
    cols = int(rng.integers(2, 5))
    gutter = u(8, 20)
    cw = (W - 2 * m - gutter * (cols - 1)) / cols
    f = pg.font(look, body_pt(kit, 7, 10.5))
    spacing = u(1.05, 1.35)
    for c in range(cols):
        x = m + c * (cw + gutter)
        yy = y + 8
        while yy < H - m - 20:
            if u() < 0.35:
                hf = pg.font(look, u(10, 20), bold=True)
                yy = pg.paragraph(x, yy, cw, t.words(int(rng.integers(2, 8)), case="title"), hf, gap=gap,
                                  bottom=H - m) + 3
            yy = pg.paragraph(x, yy, cw, t.sentence(int(rng.integers(20, 90))), f, gap=gap, spacing=spacing,
                              bottom=H - m) + f.size / pg.k * 0.6
        if c < cols - 1 and u() < 0.4:
            pg.rule(x + cw + gutter / 2, y + 8, x + cw + gutter / 2, H - m, "solid", 0.5)
    return pg


def spreadsheet(rng, dpi):
    return table(rng, dpi, spreadsheet=True)


KINDS = {"letter": (letter, 1.0), "table": (table, 1.5), "form": (form, 1.3), "invoice": (invoice, 1.0),
         "receipt": (receipt, 0.8), "slide": (slide, 1.3), "flyer": (flyer, 1.1), "org_chart": (org_chart, 1.0),
         "diagram": (diagram, 0.7), "newsletter": (newsletter, 0.9), "spreadsheet": (spreadsheet, 0.6)}
