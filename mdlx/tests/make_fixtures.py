#!/usr/bin/python3
"""Makes the operator fixtures in mdlx/tests/fixtures/ from the CASES table.

Each case is a one-node ONNX model with fixed-seed inputs; onnxruntime
(npm onnxruntime-node, run by run_onnxruntime.js) computes the expected
outputs. A case is stored as fixtures/<Op>/<case>/model.onnx, input_<k>.npy
(the model's graph inputs, in order) and output_<k>.npy (its outputs, in
order). Error cases have no outputs but a fault.txt naming the fault our
runtime must report. See mdlx/tests/README.md.

Besides the tables here, every module fixture_cases_<group>.py beside this
script that defines cases() adds its cases (one module per operator group,
so that groups are edited apart).

    /usr/bin/python3 mdlx/tests/make_fixtures.py [--ort-dir DIR] [--only OP,...]
"""

import argparse
import glob
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import zlib

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
RUNNER = os.path.join(HERE, "run_onnxruntime.js")
# Where onnxruntime-node is installed: --ort-dir, else $ONNXRUNTIME_NODE_DIR,
# else a folder of the user's cache.
DEFAULT_ORT_DIR = os.environ.get(
    "ONNXRUNTIME_NODE_DIR",
    os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "scanlet", "onnxruntime-node"))

INT64_MAX = 2**63 - 1
INT64_MIN = -(2**63)

ONNX_TYPE = {
    np.dtype(np.float32): TensorProto.FLOAT,
    np.dtype(np.int32): TensorProto.INT32,
    np.dtype(np.int64): TensorProto.INT64,
    np.dtype(np.int8): TensorProto.INT8,
    np.dtype(np.uint8): TensorProto.UINT8,
    np.dtype(np.bool_): TensorProto.BOOL,
}


# ---------------------------------------------------------------------------
# Input specifications: each makes one array from the case's generator.

class In:
    def __init__(self, make, const=False):
        self.make = make
        self.const = const


def f(*shape, lo=-2.0, hi=2.0, const=False):
    """Uniform float32 values in [lo, hi)."""
    return In(lambda rng: rng.uniform(lo, hi, shape).astype(np.float32), const)


def pos(*shape, const=False):
    return f(*shape, lo=0.25, hi=3.0, const=const)


def nonzero(*shape, const=False):
    """Float32 values away from zero, of either sign."""
    def make(rng):
        v = rng.uniform(0.5, 2.5, shape) * rng.choice([-1.0, 1.0], shape)
        return v.astype(np.float32)
    return In(make, const)


def ints(*shape, lo=-5, hi=6, dtype=np.int64, const=False):
    return In(lambda rng: rng.integers(lo, hi, shape).astype(dtype), const)


def bools(*shape, const=False):
    return In(lambda rng: rng.integers(0, 2, shape).astype(np.bool_), const)


def arr(values, dtype=np.float32, const=False):
    """Explicit values (a scalar gives a 0-d array)."""
    return In(lambda rng: np.array(values, dtype=dtype), const)


def i64(values, const=False):
    return arr(values, np.int64, const)


def c(spec):
    """The same input as a constant initialiser instead of a graph input."""
    return In(spec.make, True)


NONE = None  # an omitted optional input


def case(op, name, inputs, attrs=None, outputs=1, opset=17, error=None, out_types=None, ort_accepts=False,
         build=None):
    """One fixture. `error` names the fault of a case our runtime must refuse;
    `ort_accepts` marks such a case that onnxruntime lets through. `build`,
    when given, makes the model itself: build(cs, arrays) returns a ModelProto
    whose graph inputs are the non-constant inputs in order (for models that
    are more than one plain node, such as body graphs)."""
    return dict(op=op, name=name, inputs=inputs, attrs=attrs or {}, outputs=outputs,
                opset=opset, error=error, out_types=out_types, ort_accepts=ort_accepts, build=build)


# ---------------------------------------------------------------------------
# The cases.

def elementwise_cases():
    cases = []
    for op in ["Add", "Sub", "Mul"]:
        cases += [
            case(op, "same_shape", [f(2, 3, 4), f(2, 3, 4)]),
            case(op, "broadcast_last", [f(2, 3, 4), f(4)]),
            case(op, "broadcast_both", [f(2, 1, 4), f(3, 1)]),
            case(op, "scalar", [f(2, 3), f()]),
            case(op, "const_operand", [f(1, 3, 2, 2), c(f(3, 1, 1))]),
            case(op, "int64", [ints(2, 3), ints(3)]),
        ]
    cases += [case("Add", "zero_size", [f(0, 3), f(3)])]
    cases += [
        case("Div", "same_shape", [f(2, 3, 4), nonzero(2, 3, 4)]),
        case("Div", "broadcast", [f(2, 3, 4), nonzero(3, 1)]),
        case("Div", "scalar_const", [f(2, 3), c(arr(4.0))]),
        case("Div", "int64_truncates", [i64([7, -7, 7, -7, 0, 9]), i64([2, 2, -2, -2, 3, 4])]),
        case("Pow", "positive_base", [pos(2, 3, 4), f(2, 3, 4)]),
        case("Pow", "square_const", [f(2, 3, 4), c(arr(2.0))]),
        case("Pow", "broadcast", [pos(2, 3), f(3, lo=-1, hi=3)]),
        case("Pow", "half", [pos(5), arr(0.5)]),
    ]
    unary = {
        "Sqrt": lambda: pos(2, 3, 4),
        "Neg": lambda: f(2, 3, 4),
        "Abs": lambda: f(2, 3, 4),
        "Exp": lambda: f(2, 3, 4, lo=-4, hi=4),
        "Log": lambda: pos(2, 3, 4),
        "Relu": lambda: f(2, 3, 4),
        "Sigmoid": lambda: f(2, 3, 4, lo=-8, hi=8),
        "Tanh": lambda: f(2, 3, 4, lo=-4, hi=4),
        "HardSigmoid": lambda: f(2, 3, 4, lo=-5, hi=5),
        "HardSwish": lambda: f(2, 3, 4, lo=-5, hi=5),
        "LeakyRelu": lambda: f(2, 3, 4),
    }
    for op, gen in unary.items():
        cases.append(case(op, "basic", [gen()]))
    cases += [
        case("Abs", "int64", [ints(7)]),
        case("Neg", "int64", [ints(7)]),
        case("Relu", "zero_size", [f(2, 0)]),
        case("Exp", "scalar", [f()]),
        case("Sqrt", "large_1d", [pos(67)]),
        case("HardSigmoid", "alpha_beta", [f(3, 5, lo=-5, hi=5)], dict(alpha=0.5, beta=0.4)),
        case("LeakyRelu", "alpha", [f(3, 5)], dict(alpha=0.2)),
        case("Clip", "min_max", [f(2, 3, 4, lo=-8, hi=8), arr(0.0), arr(6.0)]),
        case("Clip", "min_max_const", [f(2, 3, 4, lo=-8, hi=8), c(arr(-1.0)), c(arr(1.0))]),
        case("Clip", "min_only", [f(2, 3, 4), arr(-0.5)]),
        case("Clip", "max_only", [f(2, 3, 4), NONE, arr(0.5)]),
        case("Clip", "none", [f(2, 3)]),
        case("Clip", "min_above_max", [f(2, 3), arr(1.0), arr(-1.0)]),
        case("Clip", "opset6_attrs", [f(2, 3, 4, lo=-8, hi=8)], dict(min=-1.5, max=2.0), opset=6),
        case("Pow", "int32_exponent", [f(2, 3), arr([2, 3, -1], np.int32)]),
    ]
    return cases


def conv_cases():
    x = lambda *s: f(*s)
    w = lambda *s: c(f(*s, lo=-1, hi=1))
    b = lambda n: c(f(n, lo=-1, hi=1))
    cases = [
        case("Conv", "k1", [x(1, 4, 5, 5), w(3, 4, 1, 1), b(3)]),
        case("Conv", "k1_stride2", [x(1, 4, 5, 6), w(3, 4, 1, 1), b(3)], dict(strides=[2, 2])),
        case("Conv", "k3_pad1", [x(1, 2, 6, 7), w(3, 2, 3, 3), b(3)], dict(pads=[1, 1, 1, 1])),
        case("Conv", "k3_no_pad", [x(1, 2, 6, 7), w(3, 2, 3, 3), b(3)]),
        case("Conv", "k3_stride2", [x(1, 2, 7, 8), w(4, 2, 3, 3), b(4)],
             dict(strides=[2, 2], pads=[1, 1, 1, 1])),
        case("Conv", "k5_pad2", [x(1, 2, 7, 7), w(2, 2, 5, 5), b(2)], dict(pads=[2, 2, 2, 2])),
        case("Conv", "dilation2", [x(1, 2, 8, 8), w(2, 2, 3, 3), b(2)],
             dict(dilations=[2, 2], pads=[2, 2, 2, 2])),
        case("Conv", "asymmetric_pads", [x(1, 2, 5, 6), w(2, 2, 3, 3), b(2)], dict(pads=[0, 1, 2, 1])),
        case("Conv", "same_upper_stride2", [x(1, 2, 8, 7), w(3, 2, 3, 3), b(3)],
             dict(auto_pad="SAME_UPPER", strides=[2, 2])),
        case("Conv", "same_lower_k4", [x(1, 2, 6, 6), w(2, 2, 4, 4), b(2)], dict(auto_pad="SAME_LOWER")),
        case("Conv", "valid_stride2", [x(1, 2, 8, 7), w(3, 2, 3, 3), b(3)],
             dict(auto_pad="VALID", strides=[2, 2])),
        case("Conv", "groups2", [x(1, 4, 5, 5), w(6, 2, 3, 3), b(6)], dict(group=2, pads=[1, 1, 1, 1])),
        case("Conv", "depthwise_k3", [x(1, 4, 6, 6), w(4, 1, 3, 3), b(4)], dict(group=4, pads=[1, 1, 1, 1])),
        case("Conv", "depthwise_k5_stride2", [x(1, 3, 9, 9), w(3, 1, 5, 5), b(3)],
             dict(group=3, pads=[2, 2, 2, 2], strides=[2, 2])),
        case("Conv", "depthwise_multiplier2", [x(1, 2, 5, 5), w(4, 1, 3, 3), b(4)],
             dict(group=2, pads=[1, 1, 1, 1])),
        case("Conv", "no_bias", [x(1, 2, 5, 5), w(3, 2, 3, 3)], dict(pads=[1, 1, 1, 1])),
        case("Conv", "batch2", [x(2, 3, 5, 4), w(2, 3, 3, 3), b(2)], dict(pads=[1, 1, 1, 1])),
        case("Conv", "rect_kernel_stride2x1", [x(1, 2, 6, 7), w(3, 2, 1, 3), b(3)],
             dict(strides=[2, 1], pads=[0, 1, 0, 1])),
        case("Conv", "explicit_kernel_shape", [x(1, 2, 5, 5), w(2, 2, 3, 3), b(2)],
             dict(kernel_shape=[3, 3], strides=[1, 1], dilations=[1, 1])),
        case("Conv", "weights_as_input", [x(1, 2, 5, 5), f(3, 2, 3, 3), f(3)], dict(pads=[1, 1, 1, 1])),
        case("ConvTranspose", "k2_stride2", [x(1, 3, 3, 4), w(3, 2, 2, 2), b(2)], dict(strides=[2, 2])),
        case("ConvTranspose", "k3_stride2_pad1_outpad1", [x(1, 2, 3, 3), w(2, 3, 3, 3), b(3)],
             dict(strides=[2, 2], pads=[1, 1, 1, 1], output_padding=[1, 1])),
        case("ConvTranspose", "k3_stride1_no_bias", [x(1, 2, 4, 3), w(2, 2, 3, 3)]),
        case("ConvTranspose", "groups2", [x(1, 4, 3, 3), w(4, 1, 3, 3), b(2)],
             dict(group=2, strides=[2, 2], pads=[1, 1, 1, 1])),
        case("ConvTranspose", "asymmetric_pads_batch2", [x(2, 2, 3, 3), w(2, 2, 3, 3), b(2)],
             dict(strides=[2, 2], pads=[0, 1, 1, 0])),
        case("ConvTranspose", "dilation2", [x(1, 2, 3, 3), w(2, 2, 3, 3), b(2)], dict(dilations=[2, 2])),
        case("ConvTranspose", "same_upper", [x(1, 2, 3, 4), w(2, 2, 3, 3), b(2)],
             dict(strides=[2, 2], auto_pad="SAME_UPPER")),
    ]
    return cases


def matrix_cases():
    return [
        case("MatMul", "2d", [f(3, 4), f(4, 5)]),
        case("MatMul", "2d_const_b", [f(3, 4), c(f(4, 5))]),
        case("MatMul", "batched", [f(2, 3, 4), f(2, 4, 5)]),
        case("MatMul", "broadcast_batch", [f(2, 1, 3, 4), f(3, 4, 2)]),
        case("MatMul", "broadcast_rhs_2d", [f(2, 3, 4), f(4, 6)]),
        case("MatMul", "vector_lhs", [f(4), f(4, 5)]),
        case("MatMul", "vector_rhs", [f(2, 3, 4), f(4)]),
        case("MatMul", "larger", [f(17, 33), f(33, 9)]),
        case("Gemm", "basic", [f(3, 4), c(f(4, 5)), c(f(5))]),
        case("Gemm", "trans_a", [f(4, 3), c(f(4, 5)), c(f(5))], dict(transA=1)),
        case("Gemm", "trans_b", [f(3, 4), c(f(5, 4)), c(f(5))], dict(transB=1)),
        case("Gemm", "trans_both_alpha_beta", [f(4, 3), f(5, 4), f(3, 5)],
             dict(transA=1, transB=1, alpha=0.5, beta=2.0)),
        case("Gemm", "c_column", [f(3, 4), f(4, 5), f(3, 1)], dict(beta=0.5)),
        case("Gemm", "c_scalar", [f(3, 4), f(4, 5), f()]),
        case("Gemm", "no_c", [f(3, 4), f(4, 5)], dict(alpha=1.5)),
    ]


def normalization_cases():
    return [
        case("BatchNormalization", "nchw", [f(2, 3, 4, 4), c(f(3)), c(f(3)), c(f(3)), c(pos(3))]),
        case("BatchNormalization", "epsilon", [f(1, 3, 2, 5), c(f(3)), c(f(3)), c(f(3)), c(pos(3))],
             dict(epsilon=1e-2)),
        case("BatchNormalization", "nc", [f(4, 3), c(f(3)), c(f(3)), c(f(3)), c(pos(3))]),
        case("InstanceNormalization", "basic", [f(2, 3, 4, 5), c(f(3)), c(f(3))]),
        case("InstanceNormalization", "epsilon", [f(1, 2, 3, 3), c(f(2)), c(f(2))], dict(epsilon=0.1)),
        case("LayerNormalization", "last_axis", [f(2, 3, 8), c(f(8)), c(f(8))], dict(axis=-1)),
        case("LayerNormalization", "axis1", [f(2, 3, 4), c(f(3, 4)), c(f(3, 4))], dict(axis=1)),
        case("LayerNormalization", "no_bias_epsilon", [f(3, 6), c(f(6))], dict(epsilon=1e-2)),
    ]


def pool_cases():
    cases = []
    for op in ["MaxPool", "AveragePool"]:
        cases += [
            case(op, "k2_s2", [f(1, 2, 6, 6)], dict(kernel_shape=[2, 2], strides=[2, 2])),
            case(op, "k3_s1_pad1", [f(1, 2, 5, 5)], dict(kernel_shape=[3, 3], pads=[1, 1, 1, 1])),
            case(op, "k3_s2_ceil", [f(1, 2, 6, 7)], dict(kernel_shape=[3, 3], strides=[2, 2], ceil_mode=1)),
            case(op, "k3_s2_floor", [f(1, 2, 6, 7)], dict(kernel_shape=[3, 3], strides=[2, 2])),
            case(op, "asymmetric_pads", [f(1, 1, 5, 6)], dict(kernel_shape=[2, 3], pads=[0, 1, 1, 2])),
            case(op, "rect_k2x1_s2x1", [f(2, 2, 6, 5)], dict(kernel_shape=[2, 1], strides=[2, 1])),
            case(op, "same_upper", [f(1, 2, 5, 7)], dict(kernel_shape=[3, 3], strides=[2, 2],
                                                         auto_pad="SAME_UPPER")),
            case(op, "valid", [f(1, 1, 5, 7)], dict(kernel_shape=[2, 2], strides=[2, 2], auto_pad="VALID")),
        ]
    cases += [
        case("MaxPool", "k5_s1_pad2", [f(1, 1, 6, 6)], dict(kernel_shape=[5, 5], pads=[2, 2, 2, 2])),
        case("MaxPool", "dilation2", [f(1, 1, 6, 6)], dict(kernel_shape=[2, 2], dilations=[2, 2])),
        case("AveragePool", "k3_pad1_count_include_pad", [f(1, 2, 5, 5)],
             dict(kernel_shape=[3, 3], pads=[1, 1, 1, 1], count_include_pad=1)),
        case("AveragePool", "ceil_count_include_pad", [f(1, 1, 6, 7)],
             dict(kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1], ceil_mode=1, count_include_pad=1)),
        case("GlobalAveragePool", "basic", [f(2, 3, 4, 5)]),
        case("GlobalAveragePool", "one_by_one", [f(1, 2, 1, 1)]),
        case("GlobalMaxPool", "basic", [f(2, 3, 4, 5)]),
        case("GlobalMaxPool", "one_by_one", [f(1, 2, 1, 1)]),
    ]
    return cases


def resize_cases():
    x = f(1, 2, 3, 4)
    s2 = c(arr([1, 1, 2, 2]))
    cases = []
    for nm in ["round_prefer_floor", "round_prefer_ceil", "floor", "ceil"]:
        cases.append(case("Resize", "nearest_" + nm + "_x1.5", [f(1, 1, 4, 4), NONE, c(arr([1, 1, 1.5, 1.5]))],
                          dict(mode="nearest", nearest_mode=nm)))
    cases += [
        case("Resize", "nearest_default_x2", [x, NONE, s2], dict(mode="nearest")),
        case("Resize", "nearest_asymmetric_floor_x2", [x, NONE, s2],
             dict(mode="nearest", coordinate_transformation_mode="asymmetric", nearest_mode="floor")),
        case("Resize", "nearest_half", [f(1, 1, 6, 8), NONE, c(arr([1, 1, 0.5, 0.5]))], dict(mode="nearest")),
        case("Resize", "nearest_sizes", [x, NONE, NONE, c(i64([1, 2, 5, 7]))], dict(mode="nearest")),
        case("Resize", "nearest_align_corners_sizes", [x, NONE, NONE, c(i64([1, 2, 5, 7]))],
             dict(mode="nearest", coordinate_transformation_mode="align_corners")),
        case("Resize", "linear_half_pixel_x2", [x, NONE, s2], dict(mode="linear")),
        case("Resize", "linear_half_pixel_scales_input", [x, NONE, arr([1, 1, 2, 1.5])], dict(mode="linear")),
        case("Resize", "linear_align_corners_sizes", [x, NONE, NONE, c(i64([1, 2, 5, 7]))],
             dict(mode="linear", coordinate_transformation_mode="align_corners")),
        case("Resize", "linear_asymmetric_x1.5", [x, NONE, c(arr([1, 1, 1.5, 1.5]))],
             dict(mode="linear", coordinate_transformation_mode="asymmetric")),
        case("Resize", "linear_pytorch_half_pixel_sizes", [x, NONE, NONE, c(i64([1, 2, 6, 1]))],
             dict(mode="linear", coordinate_transformation_mode="pytorch_half_pixel")),
        case("Resize", "linear_downscale_sizes", [f(1, 1, 6, 8), NONE, NONE, c(i64([1, 1, 4, 3]))],
             dict(mode="linear")),
        case("Resize", "linear_sizes_input", [f(2, 1, 3, 3), NONE, NONE, i64([2, 1, 5, 4])], dict(mode="linear")),
        case("Resize", "linear_roi_input_empty", [x, arr([], np.float32), s2], dict(mode="linear")),
    ]
    return cases


def shape_cases():
    return [
        case("Pad", "constant_zero", [f(1, 2, 3, 3), i64([0, 0, 1, 2, 0, 0, 2, 1])]),
        case("Pad", "constant_value", [f(2, 3), i64([1, 0, 0, 2]), arr(1.5)]),
        case("Pad", "constant_const_pads", [f(1, 1, 2, 3), c(i64([0, 0, 1, 1, 0, 0, 1, 1]))]),
        case("Pad", "reflect", [f(1, 1, 4, 5), i64([0, 0, 2, 1, 0, 0, 1, 3])], dict(mode="reflect")),
        case("Pad", "edge", [f(1, 2, 3, 3), i64([0, 0, 2, 1, 0, 0, 1, 3])], dict(mode="edge")),
        case("Pad", "negative_crop", [f(1, 1, 5, 6), i64([0, 0, -1, 2, 0, 0, -2, -1])]),
        case("Pad", "int64_data", [ints(2, 3), i64([1, 1, 1, 1]), i64(7)]),
        case("Concat", "axis1_three", [f(1, 2, 2, 2), f(1, 3, 2, 2), f(1, 1, 2, 2)], dict(axis=1)),
        case("Concat", "axis_neg1", [f(2, 3), f(2, 1)], dict(axis=-1)),
        case("Concat", "axis0_with_empty", [f(2, 3), f(0, 3), f(1, 3)], dict(axis=0)),
        case("Concat", "int64_1d", [ints(2), ints(3)], dict(axis=0)),
        case("Split", "sizes", [f(2, 5, 3), i64([2, 3])], dict(axis=1), outputs=2),
        case("Split", "sizes_const", [f(6, 2), c(i64([1, 2, 3]))], dict(axis=0), outputs=3),
        case("Split", "equal", [f(6, 4)], dict(axis=0), outputs=3),
        case("Split", "equal_negative_axis", [f(2, 3, 4)], dict(axis=-1), outputs=2),
        case("Split", "num_outputs_uneven", [f(2, 7)], dict(axis=1, num_outputs=3), outputs=3, opset=18,
             out_types=[TensorProto.FLOAT] * 3),
        case("Slice", "basic", [f(4, 5), i64([1, 0]), i64([3, 5])]),
        case("Slice", "negative_indices", [f(4, 5), i64([-3, -4]), i64([-1, -1])]),
        case("Slice", "axes_steps", [f(3, 6, 4), i64([1, 0]), i64([6, 3]), i64([1, -1]), i64([2, 1])]),
        case("Slice", "int64_max_end", [f(3, 5), i64([2]), i64([INT64_MAX]), i64([1])]),
        case("Slice", "reverse_whole_axis", [f(3, 5), i64([-1]), i64([INT64_MIN]), i64([1]), i64([-1])]),
        case("Slice", "negative_step2", [f(7), i64([5]), i64([0]), i64([0]), i64([-2])]),
        case("Slice", "clamped_out_of_range", [f(3, 4), i64([-10, 1]), i64([10, 100])]),
        case("Slice", "empty_result", [f(3, 4), i64([2]), i64([1]), i64([0])]),
        case("Slice", "const_params", [f(2, 3, 8), c(i64([1])), c(i64([7])), c(i64([2])), c(i64([3]))]),
        case("Gather", "axis0", [f(4, 3), i64([2, 0, 3])]),
        case("Gather", "axis1_2d_indices", [f(2, 4, 3), i64([[0, 3], [1, 1]])], dict(axis=1)),
        case("Gather", "negative_indices", [f(5, 2), i64([-1, 0, -5])]),
        case("Gather", "scalar_index", [f(3, 4), i64(-2)], dict(axis=1)),
        case("Gather", "int64_data_const_index", [ints(5), c(i64([4, 1]))]),
        case("Reshape", "plain", [f(2, 3, 4), i64([4, 6])]),
        case("Reshape", "zero_and_minus_one", [f(2, 3, 4), i64([0, -1])]),
        case("Reshape", "const_shape", [f(2, 3, 4), c(i64([2, 1, -1, 2]))]),
        case("Reshape", "allowzero_empty", [f(0, 3), i64([3, 0])], dict(allowzero=1), opset=17),
        case("Flatten", "default_axis1", [f(2, 3, 4)]),
        case("Flatten", "axis0", [f(2, 3, 4)], dict(axis=0)),
        case("Flatten", "axis_neg1", [f(2, 3, 4)], dict(axis=-1)),
        case("Flatten", "axis_rank", [f(2, 3, 2)], dict(axis=3)),
        case("Squeeze", "axes", [f(2, 1, 3, 1), i64([1])]),
        case("Squeeze", "negative_axes", [f(2, 1, 3, 1), i64([-1, 1])]),
        case("Squeeze", "all_ones", [f(1, 3, 1, 2)]),
        case("Unsqueeze", "axis0", [f(2, 3), i64([0])]),
        case("Unsqueeze", "two_axes_negative", [f(2, 3), i64([1, -1])]),
        case("Unsqueeze", "scalar", [f(), c(i64([0]))]),
        case("Transpose", "nchw_to_nhwc", [f(1, 2, 3, 4)], dict(perm=[0, 2, 3, 1])),
        case("Transpose", "default_reverses", [f(2, 3, 4)]),
        case("Transpose", "2d", [f(5, 3)], dict(perm=[1, 0])),
        case("Transpose", "tnc_swap", [f(4, 2, 5)], dict(perm=[1, 0, 2])),
        case("Expand", "rank_up", [f(3, 1), i64([2, 3, 4])]),
        case("Expand", "smaller_shape", [f(3, 4), i64([1, 1])]),
        case("Expand", "int64", [ints(1, 2), c(i64([3, 1]))]),
        case("Tile", "basic", [f(2, 3), i64([2, 2])]),
        case("Tile", "3d_ones", [f(1, 2, 3), i64([2, 1, 3])]),
        case("Shape", "basic", [f(2, 3, 4)]),
        case("Shape", "start", [f(2, 3, 4)], dict(start=1)),
        case("Shape", "start_end_negative", [f(2, 3, 4, 5)], dict(start=-3, end=-1)),
        case("Shape", "scalar", [f()]),
        case("ConstantOfShape", "default_zero", [i64([2, 3])]),
        case("ConstantOfShape", "float_value", [i64([3])],
             dict(value=numpy_helper.from_array(np.array([1.5], np.float32)))),
        case("ConstantOfShape", "int64_value", [i64([2, 2])],
             dict(value=numpy_helper.from_array(np.array([7], np.int64)))),
        case("ConstantOfShape", "int32_value", [i64([1, 3])],
             dict(value=numpy_helper.from_array(np.array([-4], np.int32)))),
        case("ConstantOfShape", "empty", [i64([0, 2])]),
        case("Identity", "float", [f(2, 3)]),
        case("Identity", "int64", [ints(4)]),
        case("Cast", "float_to_int32", [arr([2.7, -2.7, 0.5, -0.5, 100.0, -3.0])], dict(to=TensorProto.INT32)),
        case("Cast", "float_to_int8", [arr([2.7, -2.7, 127.0, -128.0, 5.5])], dict(to=TensorProto.INT8)),
        case("Cast", "float_to_uint8", [arr([0.0, 1.9, 200.4, 255.0])], dict(to=TensorProto.UINT8)),
        case("Cast", "float_to_int64", [arr([1.9, -1.9, 1e6])], dict(to=TensorProto.INT64)),
        case("Cast", "int32_to_float", [arr([1, -2, 16777217], np.int32)], dict(to=TensorProto.FLOAT)),
        case("Cast", "int64_to_float", [i64([3, -4, 5])], dict(to=TensorProto.FLOAT)),
        case("Cast", "uint8_to_float", [arr([0, 128, 255], np.uint8)], dict(to=TensorProto.FLOAT)),
        case("Cast", "int8_to_int32", [arr([-128, 0, 127], np.int8)], dict(to=TensorProto.INT32)),
        case("Cast", "bool_to_float", [arr([True, False, True], np.bool_)], dict(to=TensorProto.FLOAT)),
        case("Cast", "float_to_float", [f(2, 2)], dict(to=TensorProto.FLOAT)),
        case("Cast", "float_to_bool", [arr([0.0, -0.0, 1.5, -2.0, np.nan])], dict(to=TensorProto.BOOL)),
        case("Cast", "int32_to_int8_wraps", [arr([300, -129, 5], np.int32)], dict(to=TensorProto.INT8)),
        case("Range", "float", [arr(0.0), arr(5.0), arr(1.5)]),
        case("Range", "int64_negative_delta", [i64(10), i64(0), i64(-3)]),
        case("Range", "empty", [i64(5), i64(0), i64(1)]),
    ]


def reduce_cases():
    cases = []
    gen = {"ReduceProd": lambda: f(2, 3, 4, lo=0.5, hi=1.5)}
    for op in ["ReduceMean", "ReduceSum", "ReduceMax", "ReduceMin", "ReduceL2", "ReduceProd", "ReduceSumSquare"]:
        x = gen.get(op, lambda: f(2, 3, 4))
        if op == "ReduceSum":  # axes is an input from opset 13
            ax = lambda a: [i64(a)]
            cases.append(case(op, "axes_const", [x(), c(i64([1]))], dict(keepdims=1)))
            cases.append(case(op, "noop_empty_axes", [x()], dict(noop_with_empty_axes=1)))
            cases.append(case(op, "noop_empty_axes_input", [x(), i64(np.zeros(0, np.int64))],
                              dict(noop_with_empty_axes=1)))
        else:
            ax = None
        def mk(name, axes, keepdims, shape_x=None):
            xs = shape_x or x()
            if axes is None:
                return case(op, name, [xs], dict(keepdims=keepdims))
            if ax:
                return case(op, name, [xs] + ax(axes), dict(keepdims=keepdims))
            return case(op, name, [xs], dict(axes=axes, keepdims=keepdims))
        cases += [
            mk("axis1_keepdims", [1], 1),
            mk("axes02_nokeep", [0, 2], 0),
            mk("all_axes_nokeep", None, 0),
            mk("all_axes_keepdims", None, 1),
            mk("axis_neg1_keepdims", [-1], 1),
        ]
    # From opset 18 every Reduce takes axes as an input.
    cases += [
        case("ReduceMean", "opset18_axes_input", [f(2, 3, 4), i64([-1])], dict(keepdims=0), opset=18,
             out_types=[TensorProto.FLOAT]),
        case("ReduceMean", "opset18_noop_empty_axes", [f(2, 3, 4)], dict(noop_with_empty_axes=1), opset=18,
             out_types=[TensorProto.FLOAT]),
        case("ReduceMax", "opset18_axes_const", [f(2, 3, 4), c(i64([0, 1]))], dict(keepdims=1), opset=18,
             out_types=[TensorProto.FLOAT]),
        case("ReduceL2", "opset18_no_axes", [f(3, 4)], dict(keepdims=0), opset=18,
             out_types=[TensorProto.FLOAT]),
        case("ReduceMin", "int64", [ints(3, 4)], dict(axes=[1], keepdims=0)),
        case("ReduceSum", "int64", [ints(3, 4), i64([0])], dict(keepdims=0)),
    ]
    return cases


def softmax_argmax_cases():
    ties = arr([[1, 3, 3, 0], [2, 2, 2, 2], [-1, 0, 0, -1]])
    cases = []
    for op in ["Softmax", "LogSoftmax"]:
        cases += [
            case(op, "default_last_axis", [f(2, 3, 5, lo=-5, hi=5)]),
            case(op, "axis1", [f(2, 3, 4, lo=-5, hi=5)], dict(axis=1)),
            case(op, "axis0", [f(3, 4, lo=-5, hi=5)], dict(axis=0)),
            case(op, "wide_classes", [f(2, 97, lo=-10, hi=10)], dict(axis=-1)),
            case(op, "large_values", [arr([[1000.0, 999.0, -1000.0], [-1e30, 0.0, 1e30]])]),
        ]
    for op in ["ArgMax", "ArgMin"]:
        cases += [
            case(op, "axis1_keepdims", [f(2, 3, 4)], dict(axis=1)),
            case(op, "axis_neg1_nokeep", [f(2, 3, 5)], dict(axis=-1, keepdims=0)),
            case(op, "axis0", [f(4, 3)], dict(axis=0, keepdims=0)),
            case(op, "ties_first", [ties], dict(axis=1)),
            case(op, "ties_last_index", [ties], dict(axis=1, select_last_index=1)),
            case(op, "int64", [ints(3, 4)], dict(axis=1, keepdims=0)),
        ]
    return cases


def compare_cases():
    eqa = arr([[1, 2, 3], [3, 2, 1]])
    eqb = arr([3, 2, 1])
    cases = []
    for op in ["Equal", "Greater", "Less"]:
        cases += [
            case(op, "broadcast", [eqa, eqb]),
            case(op, "random_float", [f(2, 3, 4), f(4)]),
            case(op, "int64", [ints(2, 3, lo=-2, hi=3), ints(3, lo=-2, hi=3)]),
        ]
    for op in ["GreaterOrEqual", "LessOrEqual"]:
        cases += [
            case(op, "broadcast", [eqa, eqb]),
            case(op, "int64", [ints(2, 3, lo=-2, hi=3), ints(3, lo=-2, hi=3)]),
        ]
    cases += [
        case("Where", "same_shape", [bools(2, 3), f(2, 3), f(2, 3)]),
        case("Where", "broadcast_scalar", [bools(2, 3), f(2, 3), arr(-1.0)]),
        case("Where", "broadcast_cond", [bools(3), f(2, 3), f(2, 1)]),
        case("Where", "int64", [bools(4), ints(4), ints(1)]),
    ]
    for op in ["Max", "Min", "Sum", "Mean"]:
        cases += [
            case(op, "single", [f(2, 3)]),
            case(op, "two", [f(2, 3), f(2, 3)]),
            case(op, "three_broadcast", [f(2, 3, 4), f(4), f(3, 1)]),
        ]
    cases += [case("Max", "int64", [ints(4), ints(4)]), case("Min", "int64", [ints(4), ints(4)])]
    return cases


def error_cases():
    e = lambda op, name, inputs, fault, attrs=None, outputs=1, **kw: case(
        op, name, inputs, attrs, outputs=outputs, error=fault, **kw)
    return [
        e("Add", "error_no_broadcast", [f(2, 3), f(4)], "shapes that do not broadcast"),
        e("Mul", "error_no_broadcast_rank3", [f(2, 3, 4), f(3, 3)], "shapes that do not broadcast"),
        e("Where", "error_no_broadcast", [bools(2, 3), f(2, 3), f(2, 2)], "shapes that do not broadcast"),
        e("MatMul", "error_inner_dims", [f(3, 4), f(5, 2)], "inner dimensions differ"),
        e("Concat", "error_axis_out_of_range", [f(2, 3), f(2, 3)], "axis out of range", dict(axis=2)),
        e("Concat", "error_mismatched_dims", [f(2, 3), f(3, 2)], "non-axis dimensions differ", dict(axis=0)),
        e("Softmax", "error_axis_out_of_range", [f(2, 3)], "axis out of range", dict(axis=3)),
        e("ArgMax", "error_axis_out_of_range", [f(2, 3)], "axis out of range", dict(axis=-3),
          out_types=[TensorProto.INT64]),
        e("Flatten", "error_axis_out_of_range", [f(2, 3)], "axis out of range", dict(axis=3)),
        e("Gather", "error_axis_out_of_range", [f(2, 3), i64([0])], "axis out of range", dict(axis=2)),
        e("Gather", "error_index_out_of_bounds", [f(3, 2), i64([0, 3])], "index out of bounds"),
        e("Gather", "error_negative_index_out_of_bounds", [f(3, 2), i64([-4])], "index out of bounds"),
        e("Squeeze", "error_dim_not_one", [f(2, 3), i64([0])], "squeezed dimension is not 1"),
        e("Transpose", "error_perm_length", [f(2, 3, 4)], "permutation of the wrong length", dict(perm=[1, 0])),
        e("Reshape", "error_element_count", [f(2, 3), i64([4, 2])], "element count differs"),
        e("Reshape", "error_two_minus_one", [f(2, 3), i64([-1, -1])], "more than one -1"),
        e("Expand", "error_no_broadcast", [f(3), i64([2, 4])], "shapes that do not broadcast"),
        e("Split", "error_sizes_sum", [f(2, 5), i64([2, 2])], "split sizes do not add up", dict(axis=1),
          outputs=2),
        e("Slice", "error_axis_out_of_range", [f(3, 4), i64([0]), i64([1]), i64([2])], "axis out of range"),
        e("Slice", "error_zero_step", [f(3, 4), i64([0]), i64([2]), i64([0]), i64([0])], "zero step"),
        e("Tile", "error_repeats_length", [f(2, 3), i64([2])], "repeats of the wrong length"),
        e("Conv", "error_zero_stride", [f(1, 1, 4, 4), c(f(1, 1, 3, 3))], "zero stride", dict(strides=[0, 0])),
        e("Conv", "error_kernel_larger_than_input", [f(1, 1, 2, 2), c(f(1, 1, 3, 3))],
          "kernel larger than the padded input"),
        e("Conv", "error_channel_mismatch", [f(1, 3, 4, 4), c(f(2, 2, 3, 3))], "input channels differ"),
        e("MaxPool", "error_kernel_larger_than_input", [f(1, 1, 2, 2)], "kernel larger than the padded input",
          dict(kernel_shape=[3, 3]), ort_accepts=True),  # onnxruntime returns a 0 × 0 output
        e("AveragePool", "error_zero_stride", [f(1, 1, 4, 4)], "zero stride",
          dict(kernel_shape=[2, 2], strides=[0, 1])),
        e("ReduceSum", "error_axis_out_of_range", [f(2, 3), i64([2])], "axis out of range"),
        e("ReduceMean", "error_axis_out_of_range", [f(2, 3)], "axis out of range", dict(axes=[-3])),
    ]


def group_cases():
    """The cases of the fixture_cases_<group>.py modules, in file-name order."""
    out = []
    for path in sorted(glob.glob(os.path.join(HERE, "fixture_cases_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        out += module.cases()
    return out


def all_cases():
    return (elementwise_cases() + conv_cases() + matrix_cases() + normalization_cases() + pool_cases()
            + resize_cases() + shape_cases() + reduce_cases() + softmax_argmax_cases() + compare_cases()
            + error_cases() + group_cases())


# ---------------------------------------------------------------------------
# Building and running.

def build_model(cs, arrays):
    inputs, inits, node_inputs = [], [], []
    for k, (spec, a) in enumerate(zip(cs["inputs"], arrays)):
        if spec is None:
            node_inputs.append("")
            continue
        name = f"in{k}"
        node_inputs.append(name)
        if spec.const:
            inits.append(numpy_helper.from_array(a, name))
        else:
            inputs.append(helper.make_tensor_value_info(name, ONNX_TYPE[a.dtype], list(a.shape)))
    while node_inputs and node_inputs[-1] == "":
        node_inputs.pop()
    out_names = [f"out{k}" for k in range(cs["outputs"])]
    node = helper.make_node(cs["op"], node_inputs, out_names, **cs["attrs"])
    opset = [helper.make_opsetid("", cs["opset"])]

    types = cs["out_types"]
    # Shape inference can crash the interpreter on the broken error cases
    # (a zero stride divides by zero), so they name no types.
    if types is None and cs["error"] is None:
        probe = helper.make_model(helper.make_graph([node], "probe", inputs, [], inits), opset_imports=opset)
        probe.ir_version = 8
        try:
            inferred = onnx.shape_inference.infer_shapes(probe)
            known = {v.name: v.type.tensor_type.elem_type for v in inferred.graph.value_info}
        except Exception:
            known = {}
    else:
        known = {}
    if types is None:
        first = arrays[0] if arrays and arrays[0] is not None else np.zeros(0, np.float32)
        types = [known.get(n) or ONNX_TYPE[first.dtype] for n in out_names]
    outputs = [helper.make_tensor_value_info(n, t, None) for n, t in zip(out_names, types)]
    graph = helper.make_graph([node], f"{cs['op']}_{cs['name']}", inputs, outputs, inits)
    m = helper.make_model(graph, opset_imports=opset, producer_name="scanlet-fixtures", producer_version="1")
    m.ir_version = 8
    return m


def write_case(cs, seed_base):
    folder = os.path.join(FIXTURES, cs["op"], cs["name"])
    os.makedirs(folder)
    rng = np.random.default_rng(seed_base + zlib.crc32(f"{cs['op']}/{cs['name']}".encode()))
    arrays = [None if s is None else s.make(rng) for s in cs["inputs"]]
    model = cs["build"](cs, arrays) if cs["build"] else build_model(cs, arrays)
    with open(os.path.join(folder, "model.onnx"), "wb") as fh:
        fh.write(model.SerializeToString())
    k = 0
    for spec, a in zip(cs["inputs"], arrays):
        if spec is not None and not spec.const:
            np.save(os.path.join(folder, f"input_{k}.npy"), a)
            k += 1
    return folder


def run_onnxruntime(ort_dir, folders):
    env = dict(os.environ, NODE_PATH=os.path.join(ort_dir, "node_modules"))
    proc = subprocess.run(["node", RUNNER] + folders, env=env, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"run_onnxruntime.js failed:\n{proc.stderr}")
    return {r["dir"]: r for r in map(json.loads, proc.stdout.splitlines())}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ort-dir", default=DEFAULT_ORT_DIR,
                    help="folder where onnxruntime-node is installed (node_modules inside); default "
                    "$ONNXRUNTIME_NODE_DIR, else ~/.cache/scanlet/onnxruntime-node (under $XDG_CACHE_HOME when set)")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--only", default="",
                    help="comma-separated operators: rewrite only their folders, leave the others")
    args = ap.parse_args()
    if not os.path.isdir(os.path.join(args.ort_dir, "node_modules", "onnxruntime-node")):
        sys.exit(f"onnxruntime-node is not installed in {args.ort_dir}; see mdlx/tests/README.md")

    cases = all_cases()
    names = [f"{c['op']}/{c['name']}" for c in cases]
    dupes = {n for n in names if names.count(n) > 1}
    if dupes:
        sys.exit(f"duplicate case names: {sorted(dupes)}")

    if args.only:
        only = set(args.only.split(","))
        unknown = only - {c["op"] for c in cases}
        if unknown:
            sys.exit(f"no cases for {sorted(unknown)}")
        cases = [c for c in cases if c["op"] in only]
        for op in only:
            shutil.rmtree(os.path.join(FIXTURES, op), ignore_errors=True)
    else:
        shutil.rmtree(FIXTURES, ignore_errors=True)
    folders = [write_case(cs, args.seed) for cs in cases]
    results = run_onnxruntime(args.ort_dir, folders)

    problems, errors = [], []
    for cs, folder in zip(cases, folders):
        r = results.get(folder, {"ok": False, "error": "no result"})
        label = f"{cs['op']}/{cs['name']}"
        if cs["error"] is None and not r["ok"]:
            problems.append(f"{label}: onnxruntime failed: {r['error']}")
        elif cs["error"] is not None:
            if r["ok"] and not cs["ort_accepts"]:
                problems.append(f"{label}: onnxruntime accepted a case that must fail")
            if not r["ok"] and cs["ort_accepts"]:
                problems.append(f"{label}: onnxruntime now refuses this case: {r['error']}")
            for name in os.listdir(folder):
                if name.startswith("output_"):
                    os.remove(os.path.join(folder, name))
            with open(os.path.join(folder, "fault.txt"), "w") as fh:
                fh.write(cs["error"] + "\n")
            errors.append(label)
    if problems:
        sys.exit("\n".join(problems))
    total = sum(os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(FIXTURES) for n in ns)
    print(f"{len(cases)} cases ({len(errors)} error cases), {total} bytes in {FIXTURES}")


if __name__ == "__main__":
    main()
