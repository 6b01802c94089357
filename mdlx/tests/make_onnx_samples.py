#!/usr/bin/python3
"""Writes the small ONNX files the ONNX decoding tests read.

Run with the system interpreter (it has python3-onnx and python3-numpy):
    /usr/bin/python3 mdlx/tests/make_onnx_samples.py
The outputs in mdlx/tests/onnx_samples/ are committed; re-running rewrites
them byte for byte.
"""

import os
import struct

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "onnx_samples")

INT64_MAX = 2**63 - 1
INT64_MIN = -(2**63)


def model(graph, opset=13, **kw):
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)], **kw)
    m.ir_version = 8
    m.producer_name = "scanlet-samples"
    m.producer_version = "1"
    return m


def save(m, name, folder=OUT):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(m.SerializeToString())


def add_raw():
    # Y = X + W, W in raw_data; a symbolic batch dimension and value_info.
    w = numpy_helper.from_array(np.array([1.5, -2.0, 3.25], dtype=np.float32), "W")
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, "N", 3])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, "N", 3])
    mid = helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, "N", 3])
    node = helper.make_node("Add", ["X", "W"], ["Y"], name="add0")
    g = helper.make_graph([node], "main", [x], [y], initializer=[w], value_info=[mid])
    m = model(g)
    helper.set_model_props(m, {"purpose": "test", "author": "scanlet"})
    save(m, "add_raw.onnx")


def typed_fields():
    # Initializers in the typed repeated fields (and a raw int64 for saturation).
    inits = [
        helper.make_tensor("f", TensorProto.FLOAT, [2, 2], [1.0, -0.5, 2.5, 1e-3]),
        helper.make_tensor("i32", TensorProto.INT32, [3], [-7, 0, 2147483647]),
        helper.make_tensor("i64", TensorProto.INT64, [5], [INT64_MAX, INT64_MIN, -1, 5, 2**40]),
        helper.make_tensor("i8", TensorProto.INT8, [3], [-128, 0, 127]),
        helper.make_tensor("u8", TensorProto.UINT8, [3], [0, 200, 255]),
        helper.make_tensor("b", TensorProto.BOOL, [2], [True, False]),
        numpy_helper.from_array(np.array([INT64_MAX, -3, INT64_MIN], dtype=np.int64), "i64raw"),
        numpy_helper.from_array(np.array([-1, 7], dtype=np.int8), "i8raw"),
        helper.make_tensor("scalar", TensorProto.FLOAT, [], [42.0]),
        helper.make_tensor("empty", TensorProto.FLOAT, [0, 3], []),
        helper.make_tensor("dbl", TensorProto.DOUBLE, [2], [1.0, 2.0]),
    ]
    x = helper.make_tensor_value_info("X", TensorProto.FLOAT, [4, 8])
    y = helper.make_tensor_value_info("Y", TensorProto.FLOAT, None)
    # Slice(X, starts, ends) with ends = INT64_MAX ("to the end").
    starts = helper.make_tensor("starts", TensorProto.INT64, [1], [1])
    ends = helper.make_tensor("ends", TensorProto.INT64, [1], [INT64_MAX])
    node = helper.make_node("Slice", ["X", "starts", "ends"], ["Y"], name="slice")
    g = helper.make_graph([node], "typed", [x], [y], initializer=inits + [starts, ends])
    save(model(g), "typed_fields.onnx")


def attributes():
    # One node carrying an attribute of every type the reader maps, and a
    # Clip whose optional min input is absent (an empty name).
    body = helper.make_graph(
        [helper.make_node("Identity", ["a"], ["b"])], "body",
        [helper.make_tensor_value_info("a", TensorProto.FLOAT, [1])],
        [helper.make_tensor_value_info("b", TensorProto.FLOAT, [1])])
    body2 = helper.make_graph([], "body2", [], [])
    t = helper.make_tensor("t", TensorProto.INT32, [2], [3, 4])
    node = helper.make_node(
        "AllAttrs", ["X"], ["Z"], name="all", domain="test.domain",
        f=0.25, i=-9, s=b"hello", t=t, g=body,
        floats=[1.0, 2.0], ints=[1, -2, INT64_MAX], strings=[b"a", b"bc"],
        tensors=[t, helper.make_tensor("t2", TensorProto.FLOAT, [1], [0.5])],
        graphs=[body, body2])
    clip = helper.make_node("Clip", ["Z", "", "hi"], ["Y"], name="clip")
    hi = helper.make_tensor("hi", TensorProto.FLOAT, [], [6.0])
    g = helper.make_graph(
        [node, clip], "attrs",
        [helper.make_tensor_value_info("X", TensorProto.FLOAT, ["B", 2])],
        [helper.make_tensor_value_info("Y", TensorProto.FLOAT, ["B", 2])],
        initializer=[hi])
    m = model(g)
    m.opset_import.append(helper.make_opsetid("test.domain", 1))
    save(m, "attributes.onnx")


def if_subgraphs():
    # If(cond) with two bodies that each fold a Constant and use an outer value.
    def branch(name, value):
        c = helper.make_node("Constant", [], [name + "_c"],
                             value=helper.make_tensor(name + "_v", TensorProto.FLOAT, [1], [value]))
        add = helper.make_node("Add", ["X", name + "_c"], [name + "_out"])
        return helper.make_graph([c, add], name, [],
                                 [helper.make_tensor_value_info(name + "_out", TensorProto.FLOAT, [1])])
    node = helper.make_node("If", ["cond"], ["Y"], name="if0",
                            then_branch=branch("then", 1.0), else_branch=branch("else", -1.0))
    g = helper.make_graph(
        [node], "if_graph",
        [helper.make_tensor_value_info("cond", TensorProto.BOOL, []),
         helper.make_tensor_value_info("X", TensorProto.FLOAT, [1])],
        [helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1])])
    save(model(g), "if_subgraphs.onnx")


def external_tensor(name, location, offset, length, dims):
    t = TensorProto()
    t.name = name
    t.data_type = TensorProto.FLOAT
    t.dims.extend(dims)
    t.data_location = TensorProto.EXTERNAL
    for k, v in (("location", location), ("offset", str(offset)), ("length", str(length))):
        e = t.external_data.add()
        e.key = k
        e.value = v
    return t


def external():
    # weights.bin: 16 bytes of padding, then three floats.
    folder = os.path.join(OUT, "external")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "weights.bin"), "wb") as f:
        f.write(b"\0" * 16 + struct.pack("<3f", 0.5, -1.0, 8.0))
    cases = {
        "inside.onnx": ("weights.bin", 16, 12),
        "escape.onnx": ("../add_raw.onnx", 0, 12),
        "absolute.onnx": ("/etc/hostname", 0, 12),
        "out_of_range.onnx": ("weights.bin", 20, 12),
        "missing_file.onnx": ("no_such.bin", 0, 12),
    }
    for name, (loc, off, length) in cases.items():
        w = external_tensor("W", loc, off, length, [3])
        node = helper.make_node("Add", ["X", "W"], ["Y"])
        g = helper.make_graph(
            [node], "ext",
            [helper.make_tensor_value_info("X", TensorProto.FLOAT, [3])],
            [helper.make_tensor_value_info("Y", TensorProto.FLOAT, [3])], initializer=[w])
        save(model(g), name, folder)


def main():
    add_raw()
    typed_fields()
    attributes()
    if_subgraphs()
    external()
    for root, _, files in os.walk(OUT):
        for f in sorted(files):
            p = os.path.join(root, f)
            if f.endswith(".onnx") and "external" not in root:
                onnx.load(p)  # the files must parse with the reference decoder
            print(os.path.relpath(p, HERE), os.path.getsize(p))


if __name__ == "__main__":
    main()
