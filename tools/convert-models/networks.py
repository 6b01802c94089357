"""The rewrites that give both networks the engine's input and output form."""

import numpy as np

import params
from graph_ir import Node
from passes import simplify


def _f32(x):
    return np.asarray(x, np.float32)


def _i64(x):
    return np.asarray(x, np.int64)


def _max_pool(g, x, kh, kw, stem):
    out = g.fresh(stem)
    g.nodes.append(Node("MaxPool", [x], [out], {
        "kernel_shape": [kh, kw], "strides": [1, 1],
        "pads": [kh // 2, kw // 2, kh // 2, kw // 2], "ceil_mode": 0}))
    return out


def _dilate(g, x, radius, stem):
    """Square maximum filter of the given radius, as two separable passes."""
    if radius == 0:
        return x
    size = 2 * radius + 1
    return _max_pool(g, _max_pool(g, x, 1, size, stem + ".row"), size, 1, stem + ".col")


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
    # Growth: maximum over k of the k-times-eroded map dilated by radius r_k.
    # Erosion is -MaxPool(-x); the negated chain is kept between steps.
    radii = params.growth_radii()
    negated = g.fresh("growth.negated")
    g.nodes.append(Node("Neg", [prob], [negated]))
    grown = [_dilate(g, prob, radii[0], "growth.dilate0")]
    for k in range(1, len(radii)):
        negated = _max_pool(g, negated, 3, 3, f"growth.erode{k}")
        eroded = g.fresh(f"growth.eroded{k}")
        g.nodes.append(Node("Neg", [negated], [eroded]))
        grown.append(_dilate(g, eroded, radii[k], f"growth.dilate{k}"))
    out = "text_probability"
    g.nodes.append(Node("Max", grown, [out]))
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


def convert_recognition(g, keys):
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
    logp = g.fresh("head.log_softmax")
    out = "log_probs"
    g.nodes.append(Node("LogSoftmax", [add.outputs[0]], [logp], {"axis": 2}))
    g.nodes.append(Node("Transpose", [logp], [out], {"perm": [1, 0, 2]}))
    g.outputs = [out]
    g.output_shapes[out] = ["steps", "batch", len(cols)]
    simplify(g)
    g.prune()
    return g
