"""Int8 forms of 1x1 convolutions: weights quantised once, symmetric per
output channel; activations quantised per tensor at run time.

Each chosen Conv becomes

    xq, xs, xzp = DynamicQuantizeLinear(x)
    yi = ConvInteger(xq, Wq, xzp, wzp)
    y  = Cast(yi, float) * (xs * ws) + bias

which the runtime may replace as a whole by a fused kernel, so the chain's
form is fixed: keep the operator order and operand order as they are.
"""

import numpy as np

from graph_ir import Node

ONNX_FLOAT = 1
QMAX = 127


def quantize_weights(w):
    """(Wq int8, ws float32 [M]) with W[m] ~ Wq[m] * ws[m]; ws[m] is
    max |W[m]| / 127, and 1 for an all-zero channel so Wq stays 0."""
    w = np.asarray(w, np.float32)
    peak = np.abs(w.reshape(w.shape[0], -1)).max(axis=1)
    ws = np.where(peak > 0, peak / np.float32(QMAX), np.float32(1)).astype(np.float32)
    q = np.rint(w / ws.reshape(-1, *([1] * (w.ndim - 1))))  # rint rounds half to even
    return np.clip(q, -QMAX, QMAX).astype(np.int8), ws


def _pooled_values(g):
    """Values that hold one element per channel: GlobalAveragePool outputs
    and whatever is computed from them alone (the squeeze-excitation
    branches)."""
    pooled = set()
    for n in g.nodes:
        data = [i for i in n.inputs if i and i not in g.consts]
        if n.op == "GlobalAveragePool" or (data and all(i in pooled for i in data)):
            pooled.update(o for o in n.outputs if o)
    return pooled


def int8_candidates(g, min_depth, keep_float=()):
    """Conv nodes to quantise: 1x1, one group, unit strides and dilations,
    no padding, at least min_depth input channels, on a feature map rather
    than a pooled vector, and not named in keep_float."""
    pooled = _pooled_values(g)
    chosen = []
    for n in g.nodes:
        if n.op != "Conv" or n.name in keep_float or n.inputs[0] in pooled or n.inputs[1] not in g.consts:
            continue
        w = g.consts[n.inputs[1]]
        a = n.attrs
        if w.ndim != 4 or w.shape[2:] != (1, 1) or w.shape[1] < min_depth or a.get("group", 1) != 1 \
                or any(v != 1 for v in a.get("strides", [1, 1]) + a.get("dilations", [1, 1])) \
                or any(a.get("pads", [0, 0, 0, 0])) or a.get("auto_pad", "NOTSET") != "NOTSET":
            continue
        chosen.append(n)
    return chosen


def quantize_conv(g, conv, input_mean=None):
    """Replaces one Conv node by the int8 chain, in its place. With the mean
    of each input channel, the bias also takes up the mean error that the
    weights' rounding leaves in each output channel."""
    x, wname = conv.inputs[0], conv.inputs[1]
    bias = conv.inputs[2] if len(conv.inputs) > 2 else ""
    (out,) = conv.outputs
    w = g.consts[wname]
    wq, ws = quantize_weights(w)
    m = wq.shape[0]
    b = g.consts[bias].astype(np.float32) if bias else None
    if input_mean is not None:
        err = w[:, :, 0, 0].astype(np.float64) - wq[:, :, 0, 0] * ws.astype(np.float64).reshape(-1, 1)
        shift = err @ np.asarray(input_mean, np.float64)
        b = (shift if b is None else b + shift).astype(np.float32)
    stem = wname + ".int8"
    xq, xs, xzp = g.fresh(stem + ".xq"), g.fresh(stem + ".xs"), g.fresh(stem + ".xzp")
    yi, yf, s = g.fresh(stem + ".acc"), g.fresh(stem + ".float"), g.fresh(stem + ".scale")
    scaled = g.fresh(stem + ".scaled") if b is not None else out
    chain = [
        Node("DynamicQuantizeLinear", [x], [xq, xs, xzp]),
        Node("ConvInteger", [xq, g.const(stem + ".w", wq), xzp, g.const(stem + ".wzp", np.zeros(m, np.int8))],
             [yi], {"dilations": [1, 1], "group": 1, "kernel_shape": [1, 1], "pads": [0, 0, 0, 0],
                    "strides": [1, 1]}),
        Node("Cast", [yi], [yf], {"to": ONNX_FLOAT}),
        Node("Mul", [xs, g.const(stem + ".ws", ws.reshape(m, 1, 1))], [s]),
        Node("Mul", [yf, s], [scaled]),
    ]
    if b is not None:
        chain.append(Node("Add", [scaled, g.const(stem + ".bias", b.reshape(m, 1, 1))], [out]))
    at = g.nodes.index(conv)
    g.nodes[at:at + 1] = chain


def quantize_convs(g, min_depth, keep_float=(), input_means=None):
    """input_means: node name -> mean of each input channel, where known."""
    for conv in int8_candidates(g, min_depth, keep_float):
        quantize_conv(g, conv, (input_means or {}).get(conv.name))
    g.prune()
