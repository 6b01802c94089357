"""The rewrites that give both networks the engine's input and output form."""

import numpy as np

import params
from graph_ir import Node
from passes import simplify
from quantize import quantize_convs


def _f32(x):
    return np.asarray(x, np.float32)


def _i64(x):
    return np.asarray(x, np.int64)


def _pool(g, x, kh, kw, pads, stem):
    """MaxPool with explicit (top, left, bottom, right) padding."""
    out = g.fresh(stem)
    g.nodes.append(Node("MaxPool", [x], [out], {
        "kernel_shape": [kh, kw], "strides": [1, 1], "pads": list(pads), "ceil_mode": 0}))
    return out


def _affine_clip(g, x, scale, shift, stem):
    """Clip(x * scale + shift, 0, 1)."""
    m, a, out = g.fresh(stem + ".mul"), g.fresh(stem + ".add"), g.fresh(stem)
    g.nodes += [
        Node("Mul", [x, g.const(stem + ".scale", _f32(scale))], [m]),
        Node("Add", [m, g.const(stem + ".shift", _f32(shift))], [a]),
        Node("Clip", [a, g.const(stem + ".lo", _f32(0.0)), g.const(stem + ".hi", _f32(1.0))], [out]),
    ]
    return out


def convert_detection(g):
    (old_in, _, _), = g.inputs
    grey = "grey"
    g.inputs = [(grey, [1, 1, params.DETECTION_HEIGHT, params.DETECTION_WIDTH], np.float32)]
    # The engine gives grey - 0.5; the network wants (value - mean) / std per channel.
    std = _f32(params.DETECTION_STD)
    mean = _f32(params.DETECTION_MEAN)
    scaled = g.fresh("input.scaled")
    adapter = [
        Node("Mul", [grey, g.const("input.scale", (1.0 / std).reshape(1, 3, 1, 1))], [scaled]),
        Node("Add", [scaled, g.const("input.shift", ((0.5 - mean) / std).reshape(1, 3, 1, 1))], [old_in]),
    ]
    g.nodes = adapter + g.nodes

    (prob,) = g.outputs
    out = "text_probability"
    if not params.DETECTION_GROWTH:
        last = g.producers()[prob]
        last.outputs = [out if o == prob else o for o in last.outputs]
        return _finish_detection(g, out)
    # The network marks a shrunk core of each text line. Grow it along the
    # ink it touches (ascenders, descenders, line ends): repeated 3 x 3
    # dilation limited to the ink's surroundings. Then cut each line into
    # words where a run of ink-free columns is wider than a letter gap,
    # since the engine expects word regions.
    ink = _affine_clip(g, grey, -params.INK_STEEPNESS, params.INK_THRESHOLD * params.INK_STEEPNESS, "words.ink")
    mh, mw = params.GROWTH_MARGIN
    allowed = _pool(g, ink, 2 * mh + 1, 2 * mw + 1, [mh, mw, mh, mw], "growth.allowed")
    region = prob
    for i in range(params.GROWTH_STEPS):
        d = _pool(g, region, 3, 3, [1, 1, 1, 1], f"growth.step{i}")
        lim, nxt = g.fresh(f"growth.limited{i}"), g.fresh(f"growth.region{i}")
        g.nodes += [Node("Min", [d, allowed], [lim]), Node("Max", [region, lim], [nxt])]
        region = nxt
    v = params.GAP_ROWS
    col = _pool(g, ink, 2 * v + 1, 1, [v, 0, v, 0], "words.column_ink")
    gl, gr = params.GAP_COLUMNS
    near = _pool(g, col, 1, gl + gr + 1, [0, gl, 0, gr], "words.near_ink")
    g.nodes.append(Node("Mul", [region, near], [out]))
    return _finish_detection(g, out)


def _finish_detection(g, out):
    g.outputs = [out]
    g.output_shapes[out] = [1, 1, params.DETECTION_HEIGHT, params.DETECTION_WIDTH]
    simplify(g)
    g.prune()
    return g


def class_columns(keys):
    """Output columns of the source network for [blank, DEFAULT_ALPHABET...].

    The source network's classes are: 0 the CTC blank, 1..len(keys) the keys
    file's characters in file order, then the space.
    """
    index = {ch: i + 1 for i, ch in enumerate(keys)}
    space = len(keys) + 1
    cols = [0]
    for ch in params.DEFAULT_ALPHABET:
        cols.append(space if ch == " " else index[ch])
    return cols


def _whiten_fill(g, lines):
    """The engine fills a strip outside its line's outline and right of the
    line with -0.5, black to this network, which was trained on light
    backgrounds: black borders make it read nothing or garbage. Fill is
    told apart from black ink as runs of -0.5 that reach the strip's top or
    bottom edge (whole padding columns among them); it and its border,
    blended with the page by the engine's resize, become white."""
    h = params.RECOGNITION_HEIGHT
    fill = _affine_clip(g, lines, -1e6, -0.4999 * 1e6, "fill.exact")
    inked = g.fresh("fill.inked")
    g.nodes.append(Node("Sub", [g.const("fill.one", _f32(1.0)), fill], [inked]))
    above = _pool(g, inked, h, 1, [h - 1, 0, 0, 0], "fill.inked_above")
    below = _pool(g, inked, h, 1, [0, 0, h - 1, 0], "fill.inked_below")
    both, outside = g.fresh("fill.inked_both"), g.fresh("fill.outside")
    g.nodes += [
        Node("Min", [above, below], [both]),
        Node("Sub", [g.const("fill.one2", _f32(1.0)), both], [outside]),
    ]
    m = params.FILL_MARGIN
    outside = _pool(g, outside, 2 * m + 1, 2 * m + 1, [m, m, m, m], "fill.outside_margin")
    # lines + outside * (white - lines)
    gap, part, whitened = g.fresh("fill.gap"), g.fresh("fill.part"), g.fresh("fill.whitened")
    g.nodes += [
        Node("Sub", [g.const("fill.white", _f32(params.FILL_VALUE)), lines], [gap]),
        Node("Mul", [outside, gap], [part]),
        Node("Add", [lines, part], [whitened]),
    ]
    return whitened, outside


def _step(g, x, stem):
    """1 where x > 0 (by more than 1e-6), else 0."""
    return _affine_clip(g, x, 1e6, 0.0, stem)


def _reduce(g, op, x, stem):
    """The per-strip statistic over rows and columns, shape (batch, 1, 1, 1)."""
    out = g.fresh(stem)
    g.nodes.append(Node(op, [x], [out], {"axes": [2, 3], "keepdims": 1}))
    return out


def _binary(g, op, a, b, stem):
    out = g.fresh(stem)
    g.nodes.append(Node(op, [a, b], [out]))
    return out


def _dark_ground_to_light(g, strip, outside):
    """The network was trained on dark text on light paper and reads light
    text on a dark or coloured ground (slides, banners, table headers)
    badly. A strip's ground is what most of its pixels and most of those
    along its top and bottom edges show: where both lie below the midpoint
    of its darkest and lightest values, and these differ by
    POLARITY_MIN_CONTRAST or more, its values are negated about mid-grey.
    Fill and its border (outside = 1) count for nothing and stay paper grey.
    Both tests are needed: a bullet or a bold letter alone in its strip is
    mostly dark but lies on light paper at the edges, and a strip cut
    across dark rules may be dark at the edges only."""
    h, b = params.RECOGNITION_HEIGHT, params.POLARITY_EDGE_ROWS
    keep = _binary(g, "Sub", g.const("polarity.one", _f32(1.0)), outside, "polarity.keep")
    # Fill moved beyond the range of the strip's values, out of the extremes.
    shift = _binary(g, "Mul", outside, g.const("polarity.two", _f32(2.0)), "polarity.shift")
    hi = _reduce(g, "ReduceMax", _binary(g, "Sub", strip, shift, "polarity.low_fill"), "polarity.lightest")
    lo = _reduce(g, "ReduceMin", _binary(g, "Add", strip, shift, "polarity.high_fill"), "polarity.darkest")
    mid = _binary(g, "Mul", _binary(g, "Add", lo, hi, "polarity.range_sum"),
                  g.const("polarity.half", _f32(0.5)), "polarity.midpoint")
    below = _binary(g, "Sub", mid, strip, "polarity.below_mid")
    # Most pixels darker than the midpoint (a median below it).
    dark = _binary(g, "Mul", _step(g, below, "polarity.dark"), keep, "polarity.dark_kept")
    half = _binary(g, "Mul", _reduce(g, "ReduceMean", keep, "polarity.kept"),
                   g.const("polarity.half2", _f32(0.5)), "polarity.half_kept")
    most = _step(g, _binary(g, "Sub", _reduce(g, "ReduceMean", dark, "polarity.dark_share"), half,
                            "polarity.dark_excess"), "polarity.mostly_dark")
    # The edge band: kept pixels within POLARITY_EDGE_ROWS rows of fill or
    # of the strip's top or bottom edge; its mean below the midpoint.
    rows = np.zeros((1, 1, h, 1), np.float32)
    rows[:, :, :b] = rows[:, :, h - b:] = 1.0
    near = _pool(g, outside, 2 * b + 1, 1, [b, 0, b, 0], "polarity.near_fill")
    band = _binary(g, "Mul", _binary(g, "Max", near, g.const("polarity.edge_rows", rows), "polarity.edges"),
                   keep, "polarity.band")
    deficit = _binary(g, "Mul", below, band, "polarity.band_below")
    edge_dark = _step(g, _reduce(g, "ReduceMean", deficit, "polarity.band_deficit"), "polarity.edge_dark")
    contrast = _affine_clip(g, _binary(g, "Sub", hi, lo, "polarity.range"), 1e6,
                            -params.POLARITY_MIN_CONTRAST * 1e6, "polarity.contrast")
    flip = _binary(g, "Mul", _binary(g, "Mul", most, edge_dark, "polarity.dark_both"), contrast,
                   "polarity.flip")
    # strip - 2 * flip * keep * strip: exactly strip where flip is 0.
    twice = _binary(g, "Mul", _binary(g, "Mul", flip, keep, "polarity.flip_kept"),
                    g.const("polarity.two2", _f32(2.0)), "polarity.twice")
    return _binary(g, "Sub", strip, _binary(g, "Mul", twice, strip, "polarity.negation"), "polarity.out")


def recognition_input(g, lines):
    """The stages in front of the recognition network: fill, then polarity."""
    strip, outside = _whiten_fill(g, lines)
    if params.RECOGNITION_POLARITY:
        strip = _dark_ground_to_light(g, strip, outside)
    return strip


def _restore_spaces(g, strip, logits):
    """Adds a large space score at every time step over a run of ink-free
    columns clearly wider than a letter gap, between inked columns; the
    network often drops the spaces between English words."""
    ink = _affine_clip(g, strip, -params.INK_STEEPNESS, params.SPACE_INK * params.INK_STEEPNESS, "spaces.ink")
    h = params.RECOGNITION_HEIGHT
    col = _pool(g, ink, h, 1, [0, 0, 0, 0], "spaces.column_ink")
    gw, reach = params.SPACE_GAP, params.SPACE_REACH
    inked_near = _pool(g, col, 1, gw, [0, gw // 2, 0, gw - 1 - gw // 2], "spaces.inked_near")
    left = _pool(g, col, 1, reach, [0, reach - 1, 0, 0], "spaces.ink_left")
    right = _pool(g, col, 1, reach, [0, 0, 0, reach - 1], "spaces.ink_right")
    blank, between, gap = g.fresh("spaces.blank"), g.fresh("spaces.between"), g.fresh("spaces.gap")
    g.nodes += [
        Node("Sub", [g.const("spaces.one", _f32(1.0)), inked_near], [blank]),
        Node("Mul", [left, right], [between]),
        Node("Mul", [blank, between], [gap]),
    ]
    # Down to the network's time steps with the column arithmetic of its
    # strided layers (two stride-2 convolutions padded by one, then a
    # 2-wide stride-2 pooling): step t is centred near column 8t + 2 and
    # counts as a gap when column 8t or 8t + 4 does.
    steps = gap
    for i, (k, pad) in enumerate(((1, 0), (1, 0), (2, 0))):
        nxt = g.fresh(f"spaces.steps{i}")
        g.nodes.append(Node("MaxPool", [steps], [nxt], {
            "kernel_shape": [1, k], "strides": [1, 2], "pads": [0, pad, 0, pad], "ceil_mode": 0}))
        steps = nxt
    flat, col3, boost, out = (g.fresh("spaces.flat"), g.fresh("spaces.per_step"),
                              g.fresh("spaces.boost"), g.fresh("spaces.logits"))
    onehot = np.zeros((1, 1, len(params.DEFAULT_ALPHABET) + 1), np.float32)
    onehot[0, 0, 1 + params.DEFAULT_ALPHABET.index(" ")] = params.SPACE_BOOST
    g.nodes += [
        Node("Squeeze", [steps, g.const("spaces.axes12", _i64([1, 2]))], [flat]),
        Node("Unsqueeze", [flat, g.const("spaces.axis2", _i64([2]))], [col3]),
        Node("Mul", [col3, g.const("spaces.onehot", onehot)], [boost]),
        Node("Add", [logits, boost], [out]),
    ]
    return out


def convert_recognition(g, keys, int8_means=None):
    """int8_means (node name -> mean of each input channel, possibly empty):
    the large 1x1 convolutions become int8, their biases corrected for the
    weights' rounding where a mean is given. None: all float."""
    (old_in, shape, _), = g.inputs
    assert shape[1] == 3 and shape[2] == params.RECOGNITION_HEIGHT, shape
    lines = "line_images"
    g.inputs = [(lines, ["batch", 1, params.RECOGNITION_HEIGHT, "width"], np.float32)]
    # The engine gives grey - 0.5; the network wants value * 2 on three equal
    # channels. Both are linear and the first convolution pads with zeros, so
    # they fold exactly into its weights.
    first = [n for n in g.nodes if old_in in n.inputs]
    assert len(first) == 1 and first[0].op == "Conv" and first[0].attrs.get("group", 1) == 1, first
    conv = first[0]
    w = g.consts[conv.inputs[1]]
    conv.inputs[0] = lines
    conv.inputs[1] = g.const("input.conv", (2.0 * w.sum(axis=1, keepdims=True)).astype(np.float32))

    body, g.nodes = g.nodes, []
    strip = recognition_input(g, lines)
    g.nodes += body  # the input stages run first
    conv.inputs[0] = strip

    (prob,) = g.outputs
    prod = g.producers()
    softmax = prod[prob]
    assert softmax.op == "Softmax", softmax
    add = prod[softmax.inputs[0]]
    assert add.op == "Add", add
    matmul_out, bias = (add.inputs if add.inputs[1] in g.consts else add.inputs[::-1])
    matmul = prod[matmul_out]
    assert matmul.op == "MatMul" and matmul.inputs[1] in g.consts, matmul
    weight = g.consts[matmul.inputs[1]]
    b = g.consts[bias]
    assert weight.shape[1] == b.shape[0] == len(keys) + 2, (weight.shape, b.shape, len(keys))
    cols = _i64(class_columns(keys))
    matmul.inputs[1] = g.const("head.weight", np.ascontiguousarray(weight[:, cols]))
    add.inputs = [matmul_out, g.const("head.bias", np.ascontiguousarray(b[cols]))]

    # (N, T, C) log-probabilities, then (T, N, C).
    g.nodes.remove(softmax)
    logits = add.outputs[0]
    if params.RECOGNITION_SPACES:
        logits = _restore_spaces(g, strip, logits)
    logp = g.fresh("head.log_softmax")
    out = "log_probs"
    g.nodes.append(Node("LogSoftmax", [logits], [logp], {"axis": 2}))
    g.nodes.append(Node("Transpose", [logp], [out], {"perm": [1, 0, 2]}))
    g.outputs = [out]
    g.output_shapes[out] = ["steps", "batch", len(cols)]
    simplify(g)
    g.prune()
    if int8_means is not None:
        quantize_convs(g, params.RECOGNITION_INT8_DEPTH, params.RECOGNITION_INT8_FLOAT, int8_means)
    return g
