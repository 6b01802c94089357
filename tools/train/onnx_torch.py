"""Runs an ONNX graph as a torch module whose weights can be trained, and
writes the trained weights back into the same graph.

    g = onnx_torch.load_graph("net.onnx")          # graph_ir.Graph
    m = onnx_torch.OnnxModule(g)                   # or outputs=["some.value"]
    y = m(x)                                       # one tensor per graph output
    onnx_torch.export(m, "trained.onnx")           # same nodes, new weights

The graph is read with tools/convert-models/graph_ir, so the older operator
forms of the source networks (opset 9 and 11) are lifted to opset 14 exactly
as the converter lifts them, and the export is what the converter reads.

Float constants that act as weights (convolution kernels and biases, the
scale and shift of BatchNormalization, matrix operands, per-channel
operands of Add/Mul/Sub/Div) become Parameters. Everything else -- shapes,
axes, scalars such as clip bounds, resize scales, and the running mean and
variance of BatchNormalization -- is a fixed buffer: fine-tuning on small
batches keeps the normalisation statistics of the pre-trained network.
Only the operators these networks use are implemented; any other one is
refused by name when the module is built.
"""

import copy
import os
import sys

import numpy as np
import onnx
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "convert-models"))
sys.dont_write_bytecode = True

from graph_ir import from_onnx, to_onnx  # noqa: E402

# (op, input slot) pairs whose float constant is a weight. None: any slot.
WEIGHT_SLOTS = {
    "Conv": (1, 2), "ConvTranspose": (1, 2), "BatchNormalization": (1, 2),
    "MatMul": (0, 1), "Gemm": (0, 1, 2), "LayerNormalization": (1, 2),
    "Add": None, "Mul": None, "Sub": None, "Div": None,
}

TORCH_DTYPE = {1: torch.float32, 6: torch.int32, 7: torch.int64, 9: torch.bool, 11: torch.float64}


def load_graph(path):
    return from_onnx(onnx.load(path))


def _key(name):
    # Parameter names may not hold dots.
    return "c_" + "".join(ch if ch.isalnum() else "_" for ch in name)


def _pads4(pads):
    """ONNX (top, left, bottom, right) as F.pad's (left, right, top, bottom)."""
    t, l, b, r = pads
    return (l, r, t, b)


def _ints(t):
    return [int(v) for v in (t.tolist() if isinstance(t, torch.Tensor) else np.asarray(t).reshape(-1).tolist())]


def _conv(n, x, w, b=None):
    a = n.attrs
    if a.get("auto_pad", "NOTSET") not in ("NOTSET", ""):
        raise ValueError(f"{n.op}: auto_pad {a['auto_pad']} is not supported")
    if w.dim() != 4:
        raise ValueError(f"{n.op}: only 2-D convolutions are supported")
    pads = a.get("pads", [0, 0, 0, 0])
    strides = a.get("strides", [1, 1])
    dil = a.get("dilations", [1, 1])
    group = a.get("group", 1)
    if n.op == "Conv":
        if pads[0] == pads[2] and pads[1] == pads[3]:
            return F.conv2d(x, w, b, strides, (pads[0], pads[1]), dil, group)
        return F.conv2d(F.pad(x, _pads4(pads)), w, b, strides, 0, dil, group)
    if pads[0] != pads[2] or pads[1] != pads[3] or "output_shape" in a:
        raise ValueError("ConvTranspose: only symmetric pads without output_shape are supported")
    return F.conv_transpose2d(x, w, b, strides, (pads[0], pads[1]),
                              a.get("output_padding", [0, 0]), group, dil)


def _pool(n, x):
    a = n.attrs
    if a.get("auto_pad", "NOTSET") not in ("NOTSET", "") or len(a["kernel_shape"]) != 2:
        raise ValueError(f"{n.op}: only explicit pads on 2-D input are supported")
    k, s = a["kernel_shape"], a.get("strides", [1, 1])
    pads = a.get("pads", [0, 0, 0, 0])
    ceil = bool(a.get("ceil_mode", 0))
    if n.op == "MaxPool":
        if a.get("dilations", [1, 1]) != [1, 1] or a.get("storage_order", 0) != 0:
            raise ValueError("MaxPool: dilations and storage_order are not supported")
        if any(pads):
            x = F.pad(x, _pads4(pads), value=float("-inf"))
        return F.max_pool2d(x, k, s, 0, ceil_mode=ceil)
    include = bool(a.get("count_include_pad", 0))
    if pads[0] == pads[2] and pads[1] == pads[3]:
        return F.avg_pool2d(x, k, s, (pads[0], pads[1]), ceil, include)
    raise ValueError("AveragePool: asymmetric pads are not supported")


def _resize(n, x, roi=None, scales=None, sizes=None):
    a = n.attrs
    mode = a.get("mode", "nearest")
    ctm = a.get("coordinate_transformation_mode", "half_pixel")
    if sizes is not None and sizes.numel():
        size = _ints(sizes)[2:]
    else:
        sc = [float(v) for v in scales.tolist()]
        if sc[:2] != [1.0, 1.0]:
            raise ValueError("Resize: only spatial scaling is supported")
        size = [int(np.floor(d * s)) for d, s in zip(x.shape[2:], sc[2:])]
    if mode == "nearest":
        if ctm != "asymmetric" or a.get("nearest_mode", "round_prefer_floor") != "floor":
            raise ValueError("Resize: nearest needs asymmetric coordinates and floor rounding")
        if sizes is None or not sizes.numel():
            return F.interpolate(x, scale_factor=[float(v) for v in scales.tolist()[2:]], mode="nearest")
        return F.interpolate(x, size=size, mode="nearest")
    if mode == "linear" and ctm in ("half_pixel", "pytorch_half_pixel"):
        return F.interpolate(x, size=size, mode="bilinear", align_corners=False)
    if mode == "linear" and ctm == "align_corners":
        return F.interpolate(x, size=size, mode="bilinear", align_corners=True)
    raise ValueError(f"Resize: mode {mode} with {ctm} coordinates is not supported")


def _slice(x, starts, ends, axes=None, steps=None):
    starts, ends = _ints(starts), _ints(ends)
    axes = list(range(len(starts))) if axes is None else [a % x.dim() for a in _ints(axes)]
    steps = [1] * len(starts) if steps is None else _ints(steps)
    index = [slice(None)] * x.dim()
    for s, e, ax, st in zip(starts, ends, axes, steps):
        if st <= 0:
            raise ValueError("Slice: only positive steps are supported")
        index[ax] = slice(s, min(e, x.shape[ax]) if e >= 0 else e, st)
    return x[tuple(index)]


def _reshape(n, x, shape):
    shape = _ints(shape)
    if not n.attrs.get("allowzero", 0):
        shape = [x.shape[i] if d == 0 else d for i, d in enumerate(shape)]
    return x.reshape(shape)


def _axes(n, given):
    if given is not None:
        return _ints(given)
    return n.attrs.get("axes")


def _reduce(fn):
    """ReduceMean, ReduceMax or ReduceMin through torch's fn (mean, amax, amin)."""
    def run(n, x, axes=None):
        axes = _axes(n, axes)
        return fn(x, dim=axes if axes is not None else list(range(x.dim())),
                  keepdim=bool(n.attrs.get("keepdims", 1)))
    return run


def _squeeze(n, x, axes=None):
    axes = _axes(n, axes)
    if axes is None:
        return x.squeeze()
    for ax in sorted((a % x.dim() for a in axes), reverse=True):
        x = x.squeeze(ax)
    return x


def _unsqueeze(n, x, axes=None):
    axes = _axes(n, axes)
    rank = x.dim() + len(axes)
    for ax in sorted(a % rank for a in axes):
        x = x.unsqueeze(ax)
    return x


def matmul(a, b):
    # A batch times one matrix as one 2-D product: this torch's batched
    # product with a broadcast matrix is about a hundred times slower.
    if a.dim() > 2 and b.dim() == 2:
        return (a.reshape(-1, a.shape[-1]) @ b).reshape(*a.shape[:-1], b.shape[-1])
    return torch.matmul(a, b)


def _div(a, b):
    if not a.is_floating_point() and not b.is_floating_point():
        return torch.div(a, b, rounding_mode="trunc")
    return a / b


def _clip(x, lo=None, hi=None):
    return torch.clamp(x, lo, hi)


def _variadic(fn):
    def run(n, *xs):
        out = xs[0]
        for x in xs[1:]:
            out = fn(out, x)
        return out
    return run


# Each entry: fn(node, *inputs) -> tensor. Absent optional inputs are None.
OPS = {
    "Conv": _conv, "ConvTranspose": _conv,
    "BatchNormalization": lambda n, x, s, b, m, v: F.batch_norm(
        x, m, v, s, b, False, 0.0, n.attrs.get("epsilon", 1e-5)),
    "Relu": lambda n, x: F.relu(x),
    "Sigmoid": lambda n, x: torch.sigmoid(x),
    "HardSigmoid": lambda n, x: torch.clamp(n.attrs.get("alpha", 0.2) * x + n.attrs.get("beta", 0.5), 0.0, 1.0),
    "HardSwish": lambda n, x: x * torch.clamp(x / 6.0 + 0.5, 0.0, 1.0),
    "Clip": lambda n, x, lo=None, hi=None: _clip(x, lo, hi),
    "Add": lambda n, a, b: a + b,
    "Sub": lambda n, a, b: a - b,
    "Mul": lambda n, a, b: a * b,
    "Div": lambda n, a, b: _div(a, b),
    "Pow": lambda n, a, b: torch.pow(a, b),
    "Sqrt": lambda n, x: torch.sqrt(x),
    "Neg": lambda n, x: -x,
    "Min": _variadic(torch.minimum),
    "Max": _variadic(torch.maximum),
    "MatMul": lambda n, a, b: matmul(a, b),
    "GlobalAveragePool": lambda n, x: x.mean(dim=list(range(2, x.dim())), keepdim=True),
    "AveragePool": _pool, "MaxPool": _pool,
    "Resize": _resize,
    "Concat": lambda n, *xs: torch.cat(xs, dim=n.attrs["axis"]),
    "Reshape": _reshape,
    "Transpose": lambda n, x: x.permute(n.attrs.get("perm", list(range(x.dim() - 1, -1, -1)))),
    "Shape": lambda n, x: torch.tensor(list(x.shape), dtype=torch.int64),
    "Cast": lambda n, x: x.to(TORCH_DTYPE[n.attrs["to"]]),
    "Slice": lambda n, x, *rest: _slice(x, *rest),
    "Squeeze": _squeeze, "Unsqueeze": _unsqueeze,
    "ReduceMean": _reduce(torch.mean), "ReduceMax": _reduce(torch.amax), "ReduceMin": _reduce(torch.amin),
    "Softmax": lambda n, x: torch.softmax(x, dim=n.attrs.get("axis", -1)),
    "LogSoftmax": lambda n, x: torch.log_softmax(x, dim=n.attrs.get("axis", -1)),
    "Identity": lambda n, x: x,
}


class OnnxModule(torch.nn.Module):
    """The graph's nodes evaluated in order; `outputs` picks other values
    than the graph outputs (the graph is cut after them). `frozen` names
    constants that stay fixed even where they act as weights; `also` names
    weights beyond the cut that the caller uses itself (via `const`), so
    that they train and export with the rest."""

    def __init__(self, graph, outputs=None, frozen=(), also=()):
        super().__init__()
        self.source = graph
        self.graph = copy.copy(graph)
        self.graph.consts = dict(graph.consts)
        self.graph.outputs = list(outputs or graph.outputs)
        self.graph.prune()
        for name in also:
            self.graph.consts[name] = graph.consts[name]
        unknown = sorted({n.op for n in self.graph.nodes if n.op not in OPS})
        if unknown:
            raise ValueError(f"operators without a torch form: {', '.join(unknown)}")
        self.input_names = [name for name, _, _ in graph.inputs]
        weights = set()
        for n in self.graph.nodes:
            if n.op not in WEIGHT_SLOTS:
                continue
            slots = WEIGHT_SLOTS[n.op]
            for i, name in enumerate(n.inputs):
                if name in self.graph.consts and (slots is None or i in slots):
                    arr = self.graph.consts[name]
                    if arr.dtype == np.float32 and arr.size > 1 and name not in frozen:
                        weights.add(name)
        weights.update(also)
        self.keys = {}
        self.params = torch.nn.ParameterDict()
        for name, arr in self.graph.consts.items():
            key = _key(name)
            if key in self.keys.values():
                raise ValueError(f"two constants share the torch name {key}")
            self.keys[name] = key
            t = torch.from_numpy(np.array(arr, copy=True))
            if name in weights:
                self.params[key] = torch.nn.Parameter(t)
            else:
                self.register_buffer(key, t, persistent=True)

    def const(self, name):
        key = self.keys[name]
        return self.params[key] if key in self.params else getattr(self, key)

    def weight_names(self):
        return [name for name, key in self.keys.items() if key in self.params]

    def forward(self, *inputs):
        if len(inputs) != len(self.input_names):
            raise ValueError(f"expected {len(self.input_names)} inputs, got {len(inputs)}")
        values = dict(zip(self.input_names, inputs))
        last_use = {}
        for i, n in enumerate(self.graph.nodes):
            for name in n.inputs:
                last_use[name] = i
        keep = set(self.graph.outputs)
        for i, n in enumerate(self.graph.nodes):
            args = []
            for name in n.inputs:
                if not name:
                    args.append(None)
                elif name in values:
                    args.append(values[name])
                else:
                    args.append(self.const(name))
            while args and args[-1] is None:
                args.pop()
            out = OPS[n.op](n, *args)
            values[n.outputs[0]] = out
            # Free what no later node reads (the detector's maps are large).
            for name in n.inputs:
                if name and last_use.get(name) == i and name in values and name not in keep \
                        and name not in self.input_names:
                    del values[name]
        outs = tuple(values[o] for o in self.graph.outputs)
        return outs[0] if len(outs) == 1 else outs

    def trained_graph(self):
        """The original graph (all its nodes and outputs) with the current
        weight values."""
        g = copy.copy(self.source)
        g.consts = dict(self.source.consts)
        for name in self.weight_names():
            g.consts[name] = self.const(name).detach().cpu().numpy().astype(np.float32)
        return g


def export(mod, path, graph_name=None):
    """Writes the module's graph at opset 14 with the trained weights."""
    g = mod.trained_graph()
    model = to_onnx(g, graph_name or os.path.splitext(os.path.basename(path))[0])
    onnx.checker.check_model(model)
    onnx.save(model, path)
