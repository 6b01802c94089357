"""A small, ordered graph form of an ONNX model that the rewrites work on.

Nodes keep ONNX semantics at opset 14 (inputs instead of the older
attribute forms), constants are numpy arrays keyed by value name, and every
container is a list or an insertion-ordered dict, so a conversion visits
things in the same order on every run.
"""

import numpy as np
import onnx
from onnx import helper, numpy_helper

OPSET = 14


class Node:
    def __init__(self, op, inputs, outputs, attrs=None, name=None):
        self.op = op
        self.inputs = list(inputs)    # '' marks an absent optional input
        self.outputs = list(outputs)
        self.attrs = dict(attrs or {})
        self.name = name

    def __repr__(self):
        return f"Node({self.op}, {self.inputs} -> {self.outputs}, {self.attrs})"


class Graph:
    def __init__(self):
        self.nodes = []
        self.consts = {}     # value name -> np.ndarray
        self.inputs = []     # (name, shape as list of int | str, numpy dtype)
        self.outputs = []    # value names
        self.output_shapes = {}  # value name -> declared shape, where known
        self._fresh = 0

    # --- names and lookups ---------------------------------------------
    def fresh(self, stem):
        self._fresh += 1
        return f"{stem}.{self._fresh}"

    def const(self, stem, array):
        name = self.fresh(stem)
        self.consts[name] = np.ascontiguousarray(array)
        return name

    def producers(self):
        return {o: n for n in self.nodes for o in n.outputs if o}

    def consumers(self):
        uses = {}
        for n in self.nodes:
            for i in n.inputs:
                if i:
                    uses.setdefault(i, []).append(n)
        return uses

    def rename_uses(self, old, new):
        for n in self.nodes:
            n.inputs = [new if i == old else i for i in n.inputs]
        self.outputs = [new if o == old else o for o in self.outputs]

    # --- housekeeping ----------------------------------------------------
    def prune(self):
        """Drop nodes and constants that no graph output depends on."""
        needed = set(self.outputs)
        kept = []
        for n in reversed(self.nodes):
            if any(o in needed for o in n.outputs):
                kept.append(n)
                needed.update(i for i in n.inputs if i)
        self.nodes = list(reversed(kept))
        self.consts = {k: v for k, v in self.consts.items() if k in needed}

    def toposort(self):
        """Stable topological order: original order wherever it is valid."""
        ready = set(self.consts) | {name for name, _, _ in self.inputs}
        pending = list(self.nodes)
        ordered = []
        while pending:
            progress = False
            rest = []
            for n in pending:
                if all((not i) or i in ready for i in n.inputs):
                    ordered.append(n)
                    ready.update(o for o in n.outputs if o)
                    progress = True
                else:
                    rest.append(n)
            if not progress:
                raise ValueError(f"graph has a cycle or a missing value near {rest[0]}")
            pending = rest
        self.nodes = ordered


# --- reading ONNX -----------------------------------------------------------

def _attr_value(a):
    v = helper.get_attribute_value(a)
    if isinstance(v, bytes):
        v = v.decode()
    elif isinstance(v, list):
        v = [x.decode() if isinstance(x, bytes) else x for x in v]
    return v


def _shape_of(value_info):
    dims = []
    for d in value_info.type.tensor_type.shape.dim:
        dims.append(d.dim_value if d.HasField("dim_value") else d.dim_param)
    return dims


def from_onnx(model):
    """Read an ONNX model into a Graph, lifting older operator forms."""
    opset = next(o.version for o in model.opset_import if o.domain in ("", "ai.onnx"))
    g = Graph()
    for t in model.graph.initializer:
        g.consts[t.name] = numpy_helper.to_array(t)
    init_names = set(g.consts)
    for vi in model.graph.input:
        if vi.name not in init_names:
            elem = vi.type.tensor_type.elem_type
            g.inputs.append((vi.name, _shape_of(vi), helper.tensor_dtype_to_np_dtype(elem)
                             if hasattr(helper, "tensor_dtype_to_np_dtype")
                             else onnx.mapping.TENSOR_TYPE_TO_NP_TYPE[elem]))
    g.outputs = [o.name for o in model.graph.output]
    for n in model.graph.node:
        attrs = {a.name: _attr_value(a) for a in n.attribute}
        if n.op_type == "Constant":
            g.consts[n.output[0]] = numpy_helper.to_array(attrs["value"]) \
                if not isinstance(attrs["value"], np.ndarray) else attrs["value"]
            continue
        node = Node(n.op_type, n.input, n.output, attrs, n.name or None)
        _lift(g, node, opset)
        g.nodes.append(node)
    return g


def _lift(g, n, opset):
    """Rewrite attribute forms that later opsets moved to inputs."""
    if n.op == "Slice" and opset < 10:
        starts, ends = n.attrs.pop("starts"), n.attrs.pop("ends")
        axes = n.attrs.pop("axes", list(range(len(starts))))
        n.inputs = [n.inputs[0],
                    g.const("slice.starts", np.array(starts, np.int64)),
                    g.const("slice.ends", np.array(ends, np.int64)),
                    g.const("slice.axes", np.array(axes, np.int64))]
    elif n.op in ("Squeeze", "Unsqueeze") and opset < 13 and "axes" in n.attrs:
        n.inputs = [n.inputs[0], g.const(n.op.lower() + ".axes",
                                         np.array(n.attrs.pop("axes"), np.int64))]
    elif n.op == "Clip" and opset < 11:
        lo, hi = n.attrs.pop("min", None), n.attrs.pop("max", None)
        n.inputs = [n.inputs[0],
                    g.const("clip.min", np.array(lo, np.float32)) if lo is not None else "",
                    g.const("clip.max", np.array(hi, np.float32)) if hi is not None else ""]
    elif n.op == "Resize" and opset < 13:
        # An empty roi tensor means no roi.
        roi = n.inputs[1] if len(n.inputs) > 1 else ""
        if roi and roi in g.consts and g.consts[roi].size == 0:
            n.inputs[1] = ""
    elif n.op == "BatchNormalization":
        n.attrs.pop("momentum", None)
        n.attrs.pop("spatial", None)
    elif n.op in ("Softmax", "LogSoftmax") and opset < 13:
        n.attrs.setdefault("axis", 1)


# --- writing ONNX -------------------------------------------------------------

def to_onnx(g, graph_name):
    """The Graph as an ONNX model at opset 14, for checking with onnxruntime."""
    inits = [numpy_helper.from_array(v, k) for k, v in g.consts.items()]
    nodes = []
    for n in g.nodes:
        attrs = {k: v for k, v in n.attrs.items()}
        nodes.append(helper.make_node(n.op, n.inputs, n.outputs, name=n.name or "", **attrs))
    ins = [helper.make_tensor_value_info(
        name, helper.np_dtype_to_tensor_dtype(np.dtype(dt)) if hasattr(helper, "np_dtype_to_tensor_dtype")
        else onnx.mapping.NP_TYPE_TO_TENSOR_TYPE[np.dtype(dt)], shape) for name, shape, dt in g.inputs]
    outs = [helper.make_tensor_value_info(o, onnx.TensorProto.FLOAT, g.output_shapes.get(o, []))
            for o in g.outputs]
    graph = helper.make_graph(nodes, graph_name, ins, outs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="scanlet-convert-models")
    model.ir_version = 8
    return model
