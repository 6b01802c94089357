"""Runs a converted graph (graph_ir.Graph) in numpy, float32, for the
operators of the converted recognition network only; any other operator is
refused by name. Slow, but needs nothing beyond numpy, for statistics on a
few pages.

    y, seen = numpy_graph.run(g, x, taps={"value"})   # seen: value -> array
"""

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view


def _pad(x, pads, value=0.0):
    t, l, b, r = pads
    return np.pad(x, ((0, 0), (0, 0), (t, b), (l, r)), constant_values=value) if any(pads) else x


def _taps(x, kh, kw, sh, sw):
    """(ky, kx, the input under that kernel tap at every output position)."""
    oh, ow = (x.shape[2] - kh) // sh + 1, (x.shape[3] - kw) // sw + 1
    for ky in range(kh):
        for kx in range(kw):
            yield ky, kx, x[:, :, ky:ky + sh * (oh - 1) + 1:sh, kx:kx + sw * (ow - 1) + 1:sw]


def _conv(n, x, w, b=None):
    a = n.attrs
    sh, sw = a.get("strides", [1, 1])
    group = a.get("group", 1)
    x = _pad(x, a.get("pads", [0, 0, 0, 0]))
    m, _, kh, kw = w.shape
    y = 0
    for ky, kx, xs in _taps(x, kh, kw, sh, sw):
        if group == 1:
            y = y + np.einsum("mk,nkhw->nmhw", w[:, :, ky, kx], xs, optimize=True)
        elif group == m == x.shape[1]:
            y = y + xs * w[:, 0, ky, kx].reshape(1, -1, 1, 1)
        else:
            raise ValueError("only single-group and depthwise convolutions are run")
    if b is not None:
        y = y + b.reshape(1, -1, 1, 1)
    return y.astype(np.float32)


def _pool(n, x):
    a = n.attrs
    kh, kw = a["kernel_shape"]
    sh, sw = a.get("strides", [1, 1])
    pads = a.get("pads", [0, 0, 0, 0])
    if a.get("ceil_mode", 0):
        raise ValueError(f"{n.op}: ceil_mode is not run")
    if n.op == "MaxPool":
        x = _pad(x, pads, -np.inf)
        y = sliding_window_view(x, (kh, kw), axis=(2, 3)).max(axis=(-2, -1))
        return np.ascontiguousarray(y[:, :, ::sh, ::sw])
    if any(pads):
        raise ValueError("AveragePool: padding is not run")
    return (sum(xs for _, _, xs in _taps(x, kh, kw, sh, sw)) / (kh * kw)).astype(np.float32)


def _slice(x, starts, ends, axes=None):
    axes = range(len(starts)) if axes is None else [int(v) % x.ndim for v in axes]
    index = [slice(None)] * x.ndim
    for s, e, ax in zip(starts, ends, axes):
        index[ax] = slice(int(s), int(e))
    return x[tuple(index)]


def _softmax(x, axis):
    e = np.exp(x - x.max(axis, keepdims=True))
    return e / e.sum(axis, keepdims=True)


def _reduce(fn):
    """ReduceMean, ReduceMax or ReduceMin through numpy's fn."""
    return lambda n, x: fn(x, axis=tuple(n.attrs["axes"]), keepdims=bool(n.attrs.get("keepdims", 1)))


OPS = {
    "Conv": _conv, "MaxPool": _pool, "AveragePool": _pool,
    "Add": lambda n, a, b: a + b, "Sub": lambda n, a, b: a - b, "Mul": lambda n, a, b: a * b,
    "Div": lambda n, a, b: a / b, "Pow": lambda n, a, b: np.power(a, b), "Sqrt": lambda n, x: np.sqrt(x),
    "Min": lambda n, a, b: np.minimum(a, b), "Max": lambda n, a, b: np.maximum(a, b), "Clip": lambda n, x, lo, hi: np.clip(x, lo, hi),
    "Relu": lambda n, x: np.maximum(x, 0), "Sigmoid": lambda n, x: 1 / (1 + np.exp(-x)),
    "HardSwish": lambda n, x: x * np.clip(x / 6 + 0.5, 0, 1),
    "HardSigmoid": lambda n, x: np.clip(n.attrs.get("alpha", 0.2) * x + n.attrs.get("beta", 0.5), 0, 1),
    "MatMul": lambda n, a, b: np.matmul(a, b),
    "GlobalAveragePool": lambda n, x: x.mean(axis=(2, 3), keepdims=True),
    "ReduceMean": _reduce(np.mean), "ReduceMax": _reduce(np.max), "ReduceMin": _reduce(np.min),
    "Concat": lambda n, *xs: np.concatenate(xs, n.attrs["axis"]),
    "Reshape": lambda n, x, s: x.reshape([x.shape[i] if int(d) == 0 else int(d) for i, d in enumerate(s)]),
    "Transpose": lambda n, x: np.transpose(x, n.attrs["perm"]),
    "Shape": lambda n, x: np.array(x.shape, np.int64),
    "Slice": lambda n, x, *rest: _slice(x, *rest),
    "Squeeze": lambda n, x, axes: np.squeeze(x, tuple(int(v) for v in axes)),
    "Softmax": lambda n, x: _softmax(x, n.attrs["axis"]),
    "LogSoftmax": lambda n, x: np.log(_softmax(x, n.attrs["axis"])),
}


def run(g, x, taps=()):
    """(the graph's first output, {tapped value: array}) for the one input x."""
    unknown = sorted({n.op for n in g.nodes if n.op not in OPS})
    if unknown:
        raise ValueError(f"operators not run here: {', '.join(unknown)}")
    values = {g.inputs[0][0]: x}
    seen = {}
    for n in g.nodes:
        args = [values[i] if i in values else g.consts[i] for i in n.inputs if i]
        values[n.outputs[0]] = OPS[n.op](n, *args)
        seen.update((i, values[i]) for i in n.inputs if i in taps)
    return values[g.outputs[0]], seen
