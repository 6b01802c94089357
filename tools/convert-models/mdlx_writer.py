"""Serialises a Graph as headerless mdlx model data.

The table accessors come from mdlx-model-file/schema.fbs, compiled with
`flatc --python` into a temporary folder, so this writer and the C++ reader
share one schema. Every attribute an operator reads is written explicitly,
defaults included, so nothing depends on the reader's defaults. Constants
are inline, their data 16-byte aligned, and the buffer opens with a root
offset of 12 (the root table's vtable sits in bytes 4 to 11).
"""

import atexit
import importlib
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(os.path.dirname(os.path.dirname(HERE)), "mdlx-model-file", "schema.fbs")

_generated = None


def _schema():
    global _generated
    if _generated is None:
        out = tempfile.mkdtemp(prefix="mdlx-schema-py.")
        atexit.register(shutil.rmtree, out, True)
        subprocess.run(["flatc", "--python", "-o", out, SCHEMA], check=True)
        sys.path.insert(0, out)
        _generated = out
    return _generated


def _mod(name):
    _schema()
    return importlib.import_module(f"mdlx.schema.{name}")


# Operator-type codes of the model format.
OP_CODES = {
    "Add": 0, "ArgMin": 1, "ArgMax": 2, "AveragePool": 3, "BatchNormalization": 4, "Cast": 5,
    "Clip": 6, "Concat": 7, "ConstantOfShape": 8, "Conv": 9, "ConvTranspose": 10, "Cos": 11,
    "CumSum": 12, "Div": 13, "Equal": 14, "Erf": 15, "Expand": 16, "Flatten": 17, "Gather": 18,
    "Gemm": 19, "GlobalAveragePool": 20, "Greater": 21, "GRU": 22, "Identity": 23,
    "LeakyRelu": 24, "Less": 25, "LessOrEqual": 26, "Log": 27, "LogSoftmax": 28, "LSTM": 29,
    "MatMul": 30, "MaxPool": 31, "Mod": 32, "Mul": 33, "Pad": 34, "Pow": 35, "Range": 36,
    "ReduceMean": 37, "ReduceL2": 38, "Relu": 39, "Reshape": 40, "Resize": 41, "Shape": 42,
    "Sigmoid": 43, "Sin": 44, "Slice": 45, "Split": 46, "Sqrt": 47, "Squeeze": 48,
    "Softmax": 49, "Sub": 50, "Tanh": 51, "Transpose": 52, "Unsqueeze": 53, "Where": 54,
    "ReduceProd": 55, "ReduceSum": 56, "ReduceMin": 57, "ReduceMax": 58, "NonZero": 59,
    "ScatterElements": 60, "Tile": 61, "Not": 62, "Abs": 63, "Max": 64, "Mean": 65, "Min": 66,
    "Sum": 67, "OneHot": 68, "Round": 69, "Floor": 70, "Ceil": 71, "Reciprocal": 72,
    "TopK": 73, "Neg": 74, "Exp": 75, "GreaterOrEqual": 76, "Size": 77, "Tan": 78,
    "Acos": 79, "Asin": 80, "Atan": 81, "InstanceNormalization": 82, "HardSigmoid": 83,
    "HardSwish": 84, "And": 85, "Or": 86, "Xor": 87, "Trilu": 88, "ScatterND": 89,
    "NonMaxSuppression": 90, "Sign": 91, "GatherElements": 92, "LayerNormalization": 93,
    "ReduceSumSquare": 94, "Elu": 96, "Softplus": 100, "GatherND": 101, "Gelu": 102,
    "DynamicQuantizeLinear": 107, "ConvInteger": 110, "PRelu": 126, "GlobalMaxPool": 128,
}

# Operators that carry no attributes.
PLAIN = {"Add", "Clip", "Div", "Mul", "Sub", "Relu", "Sigmoid", "GlobalAveragePool", "MatMul",
         "Slice", "Squeeze", "Unsqueeze", "Pow", "Sqrt", "Neg", "Max", "Min", "HardSwish",
         "Identity", "Tanh", "Exp", "Log", "Abs", "Erf", "Expand", "Where", "Equal", "Tile",
         "Range", "Reciprocal", "Floor", "Ceil", "Round", "Sign", "Not", "Less", "Greater",
         "GlobalMaxPool", "PRelu", "Softplus", "Sum", "Mean", "DynamicQuantizeLinear"}

_ONNX_TO_DATATYPE = {6: 0, 7: 0, 1: 1, 3: 2, 2: 3}  # int32/int64 -> Int32, float, int8, uint8

_RESIZE_MODE = {"nearest": 0, "linear": 1}
_COORD_MODE = {"half_pixel": 0, "asymmetric": 1, "align_corners": 2, "pytorch_half_pixel": 3}
_NEAREST_MODE = {"floor": 0, "ceil": 1, "round_prefer_floor": 2, "round_prefer_ceil": 3}


def _camel(field):
    name = "".join(p[:1].upper() + p[1:] for p in field.split("_"))
    return name + "_" if field.endswith("_") else name


class _Writer:
    def __init__(self, b):
        self.b = b

    def uints(self, values):
        b = self.b
        b.StartVector(4, len(values), 4)
        for v in reversed(values):
            if not 0 <= int(v) < 2 ** 32:
                raise ValueError(f"{v} does not fit an unsigned 32-bit field")
            b.PrependUint32(int(v))
        return b.EndVector()

    def ints(self, values):
        b = self.b
        b.StartVector(4, len(values), 4)
        for v in reversed(values):
            if not -2 ** 31 <= int(v) < 2 ** 31:
                raise ValueError(f"{v} does not fit a signed 32-bit field")
            b.PrependInt32(int(v))
        return b.EndVector()

    def data(self, array):
        """Raw little-endian elements as a vector whose data is 16-byte aligned."""
        b = self.b
        raw = np.ascontiguousarray(array).astype(array.dtype.newbyteorder("<"), copy=False).tobytes()
        itemsize = array.dtype.itemsize
        b.StartVector(itemsize, array.size, 16)
        b.head = b.Head() - len(raw)
        b.Bytes[b.Head():b.Head() + len(raw)] = raw
        b.vectorNumElems = array.size
        return b.EndVector()

    def table(self, name, fields):
        """fields: (field, value) in id order; vectors and strings already built."""
        m = _mod(name)
        m.Start(self.b)
        for field, value in fields:
            getattr(m, "Add" + _camel(field))(self.b, value)
        return m.End(self.b)


def _attrs(w, n):
    """(union tag name, table offset) of an operator's attribute table, or None."""
    a = n.attrs
    op = n.op

    def padding(rank=2):
        if a.get("auto_pad", "NOTSET") != "NOTSET":
            raise ValueError(f"{op}: auto_pad {a['auto_pad']} is not converted")
        return w.uints(a.get("pads", [0] * (2 * rank)))

    if op in PLAIN:
        if a:
            raise ValueError(f"{op} has attributes {a} that the format cannot carry")
        return None
    if op in ("Conv", "ConvInteger"):
        if "dilations" in a and len(a["dilations"]) != 2:
            raise ValueError("only 2-D convolutions are converted")
        return "ConvAttrs", w.table("ConvAttrs", [
            ("auto_pad", 1), ("pads", padding()), ("groups", a.get("group", 1)),
            ("strides", w.uints(a.get("strides", [1, 1]))),
            ("dilations", w.uints(a.get("dilations", [1, 1])))])
    if op == "ConvTranspose":
        if a.get("dilations", [1, 1]) != [1, 1] or "output_shape" in a:
            raise ValueError(f"ConvTranspose attributes {a} are not converted")
        return "ConvTransposeAttrs", w.table("ConvTransposeAttrs", [
            ("strides", w.uints(a.get("strides", [1, 1]))), ("auto_pad", 1), ("pads", padding()),
            ("groups", a.get("group", 1)), ("output_padding", w.uints(a.get("output_padding", [0, 0])))])
    if op in ("MaxPool", "AveragePool"):
        if a.get("storage_order", 0) != 0 or a.get("dilations", [1, 1]) != [1, 1]:
            raise ValueError(f"{op} attributes {a} are not converted")
        fields = [("kernel_size", w.uints(a["kernel_shape"])), ("auto_pad", 1), ("pads", padding()),
                  ("strides", w.uints(a.get("strides", [1] * len(a["kernel_shape"]))))]
        if op == "AveragePool":
            fields.append(("count_include_pad", bool(a.get("count_include_pad", 0))))
        fields.append(("ceil_mode", bool(a.get("ceil_mode", 0))))
        return op + "Attrs", w.table(op + "Attrs", fields)
    if op == "HardSigmoid":
        return "HardSigmoidAttrs", w.table("HardSigmoidAttrs", [
            ("alpha", a.get("alpha", 0.2)), ("beta", a.get("beta", 0.5))])
    if op == "Resize":
        if a.get("exclude_outside", 0) != 0:
            raise ValueError("Resize exclude_outside is not converted")
        return "ResizeAttrs", w.table("ResizeAttrs", [
            ("mode", _RESIZE_MODE[a.get("mode", "nearest")]),
            ("coord_mode", _COORD_MODE[a.get("coordinate_transformation_mode", "half_pixel")]),
            ("nearest_mode", _NEAREST_MODE[a.get("nearest_mode", "round_prefer_floor")])])
    if op == "Concat":
        return "ConcatAttrs", w.table("ConcatAttrs", [("axis", a["axis"])])
    if op == "Gather":
        return "GatherAttrs", w.table("GatherAttrs", [("axis", a.get("axis", 0))])
    if op in ("Softmax", "LogSoftmax"):
        return "SoftmaxAttrs", w.table("SoftmaxAttrs", [("axis", a.get("axis", -1))])
    if op == "Transpose":
        return "TransposeAttrs", w.table("TransposeAttrs", [("perm", w.uints(a["perm"]))])
    if op == "Reshape":
        return "ReshapeAttrs", w.table("ReshapeAttrs", [("allow_zero", bool(a.get("allowzero", 0)))])
    if op in ("ReduceMean", "ReduceMax", "ReduceMin"):
        fields = []
        if "axes" in a:
            fields.append(("axes", w.ints(a["axes"])))
        fields += [("keep_dims", bool(a.get("keepdims", 1))), ("noop_with_empty_axes", False)]
        return "ReduceMeanAttrs", w.table("ReduceMeanAttrs", fields)
    if op == "Cast":
        return "CastAttrs", w.table("CastAttrs", [("to", _ONNX_TO_DATATYPE[a["to"]])])
    if op == "Shape":
        fields = []
        if "start" in a:
            fields.append(("start", a["start"]))
        if "end" in a:
            fields.append(("end", a["end"]))
        return "ShapeAttrs", w.table("ShapeAttrs", fields)
    raise ValueError(f"operator {op} is not converted to the model format")


def _constant_array(name, v):
    if v.dtype == np.float32:
        return "FloatData", v
    if v.dtype == np.int8:
        return "Int8Data", v
    if v.dtype == np.uint8:
        return "UInt8Data", v
    if v.dtype.kind in "iu" or v.dtype == np.bool_:
        info = np.iinfo(np.int32)
        if v.size and (v.min() < info.min or v.max() > info.max):
            # Slice ends meaning "to the end" are the only such values.
            v = np.clip(v, info.min, info.max)
        return "Int32Data", v.astype(np.int32)
    raise ValueError(f"constant {name} has unsupported type {v.dtype}")


def _build(g, pad):
    import flatbuffers

    b = flatbuffers.Builder(1 << 20)
    b.ForceDefaults(True)
    w = _Writer(b)
    kinds = _mod("NodeKind").NodeKind
    attr_tags = _mod("OperatorAttrs").OperatorAttrs
    data_tags = _mod("ConstantData").ConstantData

    # File order: graph inputs, constants in order of first use, then each
    # operator after the value nodes of its outputs.
    index = {}
    order = []   # (kind, name, payload)
    for name, shape, _ in g.inputs:
        index[name] = len(order)
        order.append(("value", name, shape))
    for n in g.nodes:
        for i in n.inputs:
            if i and i not in index and i in g.consts:
                index[i] = len(order)
                order.append(("const", i, g.consts[i]))
    for n in g.nodes:
        for o in n.outputs:
            if o and o not in index:
                index[o] = len(order)
                order.append(("value", o, None))
        order.append(("op", n.outputs[0], n))

    nodes = []
    for kind, name, payload in order:
        if kind == "value":
            fields = []
            if payload is not None:
                dims = []
                for d in payload:
                    if isinstance(d, str):
                        dims.append(w.table("Dim", [("name", b.CreateString(d))]))
                    else:
                        dims.append(w.table("Dim", [("value", int(d))]))
                b.StartVector(4, len(dims), 4)
                for d in reversed(dims):
                    b.PrependUOffsetTRelative(d)
                fields = [("shape", b.EndVector()), ("dtype", 1)]
            body = w.table("ValueNode", fields)
            tag = kinds.ValueNode
        elif kind == "const":
            member, arr = _constant_array(name, payload)
            data = w.table(member, [("data", w.data(arr.reshape(-1)))])
            shape = w.uints(list(arr.shape))
            body = w.table("ConstantNode", [("shape", shape), ("data_type", getattr(data_tags, member)),
                                            ("data", data)])
            tag = kinds.ConstantNode
        else:
            n = payload
            if n.op not in OP_CODES:
                raise ValueError(f"operator {n.op} has no code in the model format")
            attrs = _attrs(w, n)
            ins = w.ints([index[i] if i else -1 for i in n.inputs])
            outs = w.ints([index[o] if o else -1 for o in n.outputs])
            fields = [("type_", OP_CODES[n.op])]
            if attrs is not None:
                fields += [("attrs_type", getattr(attr_tags, attrs[0])), ("attrs", attrs[1])]
            fields += [("inputs", ins), ("outputs", outs)]
            body = w.table("OperatorNode", fields)
            tag = kinds.OperatorNode
        nm = b.CreateString(name)
        nodes.append(w.table("Node", [("name", nm), ("data_type", tag), ("data", body)]))

    b.StartVector(4, len(nodes), 4)
    for nd in reversed(nodes):
        b.PrependUOffsetTRelative(nd)
    node_vec = b.EndVector()
    graph = w.table("Graph", [("nodes", node_vec),
                              ("inputs", w.uints([index[name] for name, _, _ in g.inputs])),
                              ("outputs", w.uints([index[o] for o in g.outputs])),
                              ("captures", w.uints([]))])
    b.Pad(pad)
    # A vtable of its own keeps the root table's vtable right after the root
    # offset instead of sharing one far away.
    b.vtables = {}
    root = w.table("ModelRoot", [("schema_version", 1), ("graph", graph)])
    b.Finish(root)
    return bytes(b.Output())


def write_mdlx(g):
    for pad in (0, 4, 8, 12):
        data = _build(g, pad)
        if data[:4] == b"\x0c\x00\x00\x00":
            return data
    raise RuntimeError("no padding gives the root offset 12")
