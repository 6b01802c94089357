"""Graph simplifications: constant folding, folding per-channel affine steps
(BatchNormalization, scale and bias) into convolutions, recognising
HardSwish, and dropping no-op casts and multiplications.

Every pass keeps the order of the nodes it does not touch.
"""

import numpy as np

from graph_ir import Node

INT_TYPES = (6, 7)  # ONNX int32, int64


# --- constant folding ------------------------------------------------------------

def _slice(x, starts, ends, axes=None, steps=None):
    axes = list(range(len(starts))) if axes is None else [int(a) % x.ndim for a in axes]
    steps = [1] * len(starts) if steps is None else steps
    index = [slice(None)] * x.ndim
    for s, e, a, st in zip(starts, ends, axes, steps):
        index[a] = slice(int(s), int(min(e, np.iinfo(np.int64).max)), int(st))
    return x[tuple(index)]


def _reshape(x, shape):
    shape = [x.shape[i] if int(d) == 0 else int(d) for i, d in enumerate(shape)]
    return x.reshape(shape)


ONNX_NP = {1: np.float32, 6: np.int32, 7: np.int64, 9: np.bool_, 11: np.float64}

EVAL = {
    "Add": lambda a, b: a + b,
    "Sub": lambda a, b: a - b,
    "Mul": lambda a, b: a * b,
    "Div": lambda a, b: (a // b) if a.dtype.kind in "iu" else a / b,
    "Neg": lambda a: -a,
    "Sqrt": lambda a: np.sqrt(a),
    "Pow": lambda a, b: np.power(a, b).astype(a.dtype),
    "Concat": None,  # needs the axis attribute
    "Cast": None,
    "Reshape": lambda x, s: _reshape(x, s),
    "Transpose": None,
    "Squeeze": lambda x, axes=None: np.squeeze(x, tuple(int(a) for a in axes)) if axes is not None else np.squeeze(x),
    "Unsqueeze": lambda x, axes: np.expand_dims(x, tuple(int(a) for a in axes)),
    "Slice": lambda x, s, e, a=None, st=None: _slice(x, s, e, a, st),
    "Gather": None,
    "Identity": lambda x: x,
}


def _evaluate(n, args):
    if n.op == "Concat":
        return np.concatenate(args, axis=n.attrs["axis"])
    if n.op == "Cast":
        return args[0].astype(ONNX_NP[n.attrs["to"]])
    if n.op == "Transpose":
        return np.transpose(args[0], n.attrs.get("perm"))
    if n.op == "Gather":
        return np.take(args[0], args[1], axis=n.attrs.get("axis", 0))
    fn = EVAL.get(n.op)
    if fn is None:
        raise ValueError(f"cannot fold constant {n.op} node")
    out = fn(*args)
    if isinstance(out, np.ndarray) and args and out.dtype != args[0].dtype and n.op != "Cast":
        out = out.astype(args[0].dtype)
    return np.asarray(out)


def fold_constants(g):
    """Evaluate every node whose inputs are all constants."""
    changed = True
    while changed:
        changed = False
        kept = []
        for n in g.nodes:
            present = [i for i in n.inputs if i]
            if n.op in EVAL and len(n.outputs) == 1 and all(i in g.consts for i in present):
                args = [g.consts[i] if i else None for i in n.inputs]
                while args and args[-1] is None:
                    args.pop()
                g.consts[n.outputs[0]] = np.ascontiguousarray(_evaluate(n, args))
                changed = True
            else:
                kept.append(n)
        g.nodes = kept
    g.prune()


# --- per-channel affine steps into convolutions ----------------------------------------

def _channel_vector(c, channels):
    """c as a per-output-channel vector if it broadcasts that way on NCHW, else None."""
    c = np.asarray(c, np.float32)
    if c.ndim == 0 or c.size == 1:
        return np.full(channels, c.reshape(-1)[0], np.float32)
    squeezed = c.reshape(-1)
    if c.size == channels and c.ndim in (1, 3, 4) and (c.ndim == 1 or c.shape[-1] == c.shape[-2] == 1) \
            and (c.ndim != 4 or c.shape[0] == 1) and (c.ndim != 1 or channels == 1):
        return squeezed.astype(np.float32)
    return None


def _conv_out_channels(g, conv):
    w = g.consts[conv.inputs[1]]
    if conv.op == "Conv":
        return w.shape[0]
    if conv.attrs.get("group", 1) != 1:
        return None
    return w.shape[1]


def _scale_conv(g, conv, scale, shift):
    """conv output * scale + shift, per output channel, folded into weights and bias."""
    w = g.consts[conv.inputs[1]].astype(np.float32)
    cout = scale.shape[0]
    b = g.consts[conv.inputs[2]].astype(np.float32) if len(conv.inputs) > 2 and conv.inputs[2] \
        else np.zeros(cout, np.float32)
    if conv.op == "Conv":
        w = w * scale.reshape(-1, 1, 1, 1)
    else:
        w = w * scale.reshape(1, -1, 1, 1)
    b = b * scale + shift
    conv.inputs = [conv.inputs[0], g.const(conv.inputs[1] + ".folded", w.astype(np.float32)),
                   g.const(conv.inputs[1] + ".bias", b.astype(np.float32))]


def fold_channel_affine(g):
    """Fold BatchNormalization and constant per-channel Mul/Add that directly
    follow a Conv or ConvTranspose (whose output has no other use)."""
    changed = True
    while changed:
        changed = False
        prod = g.producers()
        uses = g.consumers()
        for n in list(g.nodes):
            if n.op not in ("BatchNormalization", "Mul", "Add"):
                continue
            data = [i for i in n.inputs[:2] if i not in g.consts] if n.op != "BatchNormalization" \
                else [n.inputs[0]]
            if len(data) != 1:
                continue
            x = data[0]
            conv = prod.get(x)
            if conv is None or conv.op not in ("Conv", "ConvTranspose") or len(uses.get(x, [])) != 1 \
                    or x in g.outputs:
                continue
            cout = _conv_out_channels(g, conv)
            if cout is None:
                continue
            if n.op == "BatchNormalization":
                scale, bias, mean, var = (g.consts[i].astype(np.float64) for i in n.inputs[1:5])
                s = scale / np.sqrt(var + n.attrs.get("epsilon", 1e-5))
                _scale_conv(g, conv, s.astype(np.float32), (bias - mean * s).astype(np.float32))
            else:
                c = next(g.consts[i] for i in n.inputs[:2] if i in g.consts)
                v = _channel_vector(c, cout)
                if v is None:
                    continue
                if n.op == "Mul":
                    _scale_conv(g, conv, v, np.zeros(cout, np.float32))
                else:
                    _scale_conv(g, conv, np.ones(cout, np.float32), v)
            conv.outputs = [n.outputs[0]]
            g.nodes.remove(n)
            changed = True
            break
    g.prune()


# --- small pattern rewrites ---------------------------------------------------------------

def drop_identity_arithmetic(g):
    """x * 1 and x + 0 with a scalar constant are x."""
    for n in list(g.nodes):
        if n.op not in ("Mul", "Add") or len(n.inputs) != 2:
            continue
        cs = [i for i in n.inputs if i in g.consts]
        if len(cs) != 1:
            continue
        c = g.consts[cs[0]]
        neutral = 1.0 if n.op == "Mul" else 0.0
        if c.size == 1 and c.ndim <= 1 and float(c.reshape(-1)[0]) == neutral:
            x = next(i for i in n.inputs if i not in g.consts)
            g.nodes.remove(n)
            g.rename_uses(n.outputs[0], x)
    g.prune()


def _scalar(g, name):
    if name in g.consts and g.consts[name].size == 1:
        return float(g.consts[name].reshape(-1)[0])
    return None


def recognise_hardswish(g):
    """x * Clip(x + 3, 0, 6) / 6 is HardSwish(x)."""
    prod = g.producers()
    uses = g.consumers()
    for d in list(g.nodes):
        if d.op != "Div" or _scalar(g, d.inputs[1]) != 6.0:
            continue
        m = prod.get(d.inputs[0])
        if m is None or m.op != "Mul":
            continue
        for x, c_name in ((m.inputs[0], m.inputs[1]), (m.inputs[1], m.inputs[0])):
            c = prod.get(c_name)
            if c is None or c.op != "Clip" or _scalar(g, c.inputs[1]) != 0.0 or _scalar(g, c.inputs[2]) != 6.0:
                continue
            a = prod.get(c.inputs[0])
            if a is None or a.op != "Add":
                continue
            if not ((a.inputs[0] == x and _scalar(g, a.inputs[1]) == 3.0) or
                    (a.inputs[1] == x and _scalar(g, a.inputs[0]) == 3.0)):
                continue
            if any(len(uses.get(v, [])) != 1 for v in (a.outputs[0], c.outputs[0], m.outputs[0])):
                continue
            at = g.nodes.index(a)
            for dead in (a, c, m, d):
                g.nodes.remove(dead)
            g.nodes.insert(at, Node("HardSwish", [x], [d.outputs[0]]))
            break
    g.prune()
    g.toposort()


def drop_integer_casts(g):
    """Integer-to-integer casts on shape arithmetic are no-ops once every
    integer is one type (int64 in the ONNX form, int32 in the mdlx form)."""
    ints = {k for k, v in g.consts.items() if v.dtype.kind in "iu"}
    for n in g.nodes:
        if n.op == "Shape":
            ints.update(n.outputs)
        elif n.op in ("Slice", "Gather", "Concat", "Squeeze", "Unsqueeze", "Reshape") and n.inputs[0] in ints:
            ints.update(n.outputs)
        elif n.op == "Cast" and n.attrs["to"] in INT_TYPES and n.inputs[0] in ints:
            ints.update(n.outputs)
    for n in list(g.nodes):
        if n.op == "Cast" and n.attrs["to"] in INT_TYPES and n.inputs[0] in ints:
            g.nodes.remove(n)
            g.rename_uses(n.outputs[0], n.inputs[0])
    for k, v in list(g.consts.items()):
        if v.dtype.kind in "iu" and v.dtype != np.int64:
            g.consts[k] = v.astype(np.int64)
    g.prune()


def simplify(g):
    fold_constants(g)
    drop_integer_casts(g)
    fold_constants(g)
    drop_identity_arithmetic(g)
    fold_channel_affine(g)
    recognise_hardswish(g)
    fold_constants(g)
    g.toposort()
