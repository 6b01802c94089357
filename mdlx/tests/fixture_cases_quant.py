"""Fixture cases of the quantisation and integer operators: QuantizeLinear,
DequantizeLinear, DynamicQuantizeLinear, MatMulInteger and ConvInteger.

Integer operands span their type's whole range, so that products, zero
points and saturation reach the extremes. onnxruntime takes only per-tensor
zero points for A of MatMulInteger and for ConvInteger's weights; the
per-row and per-channel forms are covered by the unit tests instead.
"""

import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_fixtures import NONE, arr, build_model, c, case, f, ints  # noqa: E402

U8, I8, I32 = np.uint8, np.int8, np.int32
FLOAT, UINT8, INT8, INT32 = TensorProto.FLOAT, TensorProto.UINT8, TensorProto.INT8, TensorProto.INT32


def u8(*shape, const=False):
    return ints(*shape, lo=0, hi=256, dtype=U8, const=const)


def s8(*shape, const=False):
    return ints(*shape, lo=-128, hi=128, dtype=I8, const=const)


def scale(*shape, const=True):
    return f(*shape, lo=0.01, hi=0.2, const=const)


def newer_ir(cs, arrays):
    """The plain one-node model with the IR version that opsets 19 and 21 need."""
    m = build_model(cs, arrays)
    m.ir_version = 10 if cs["opset"] >= 21 else 9
    return m


def dequantize_cases():
    op = "DequantizeLinear"
    return [
        case(op, "u8_per_tensor", [u8(2, 3, 4), c(arr(0.05)), c(arr(131, U8))]),
        case(op, "i8_per_tensor", [s8(2, 3, 4), c(arr(0.125)), c(arr(-7, I8))]),
        case(op, "no_zero_point", [u8(3, 5), c(arr(0.3))]),
        case(op, "i32_input", [ints(2, 5, lo=-(2**31), hi=2**31 - 1, dtype=I32), c(arr(1e-4))]),
        case(op, "operands_as_inputs", [s8(2, 4), arr(0.07), arr(3, I8)]),
        case(op, "one_element_vectors", [u8(2, 3), c(arr([0.5])), c(arr([10], U8))]),
        case(op, "per_axis_default_axis", [u8(2, 3, 4), c(scale(3)), c(u8(3))]),
        case(op, "per_axis_axis0", [s8(2, 3, 4), c(scale(2)), c(s8(2))], dict(axis=0)),
        case(op, "per_axis_negative_axis", [u8(2, 3, 4), c(scale(4)), c(u8(4))], dict(axis=-1)),
        case(op, "per_axis_no_zero_point", [s8(3, 2, 5), c(scale(2))], dict(axis=1)),
        case(op, "scalar_input", [arr(200, U8), c(arr(0.25)), c(arr(128, U8))]),
        case(op, "zero_size", [u8(0, 3), c(scale(3)), c(u8(3))]),
        case(op, "opset10", [u8(2, 3), c(arr(0.1)), c(arr(5, U8))], opset=10),
        case(op, "opset21_blocked", [s8(2, 6), c(scale(2, 3)), c(s8(2, 3))], dict(axis=1, block_size=2),
             opset=21, build=newer_ir),
        case(op, "opset21_blocked_ragged", [u8(5, 3), c(scale(2, 3)), c(u8(2, 3))], dict(axis=0, block_size=3),
             opset=21, build=newer_ir),
        case(op, "error_axis_out_of_range", [u8(2, 3), c(scale(3)), c(u8(3))], dict(axis=2),
             error="axis out of range", out_types=[FLOAT]),
        case(op, "error_scale_length", [u8(2, 3), c(scale(4)), c(u8(4))],
             error="per-axis scale of the wrong length", out_types=[FLOAT]),
        case(op, "error_zero_point_shape", [u8(2, 3), c(scale(3)), c(u8(2))],
             error="zero point shape differs from the scale's", out_types=[FLOAT]),
        case(op, "error_zero_point_type", [u8(2, 3), c(arr(0.1)), c(arr(1, I8))],
             error="zero point type differs from the input's", out_types=[FLOAT]),
    ]


def quantize_cases():
    op = "QuantizeLinear"
    halves = arr([0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 3.5, -3.5, 0.49999997, 126.5, 127.5, -128.5], np.float32)
    return [
        case(op, "u8_per_tensor", [f(2, 3, 4, lo=-4, hi=4), c(arr(0.02)), c(arr(128, U8))]),
        case(op, "i8_per_tensor", [f(2, 3, 4, lo=-4, hi=4), c(arr(0.025)), c(arr(-3, I8))]),
        case(op, "no_zero_point_is_u8", [f(3, 5, lo=-1, hi=6), c(arr(0.02))]),
        case(op, "round_half_to_even_i8", [halves, c(arr(1.0)), c(arr(0, I8))]),
        case(op, "round_half_to_even_u8", [halves, c(arr(0.5)), c(arr(100, U8))]),
        case(op, "saturates", [arr([1e9, -1e9, np.inf, -np.inf, 3e38, -3e38, 0.0, -0.0], np.float32),
                               c(arr(0.5)), c(arr(7, I8))]),
        case(op, "operands_as_inputs", [f(4, 3), arr(0.03), arr(200, U8)]),
        case(op, "long_vector", [f(37, lo=-3, hi=3), c(arr(0.011)), c(arr(-100, I8))]),
        case(op, "one_element_vectors", [f(2, 3), c(arr([0.05])), c(arr([7], U8))]),
        case(op, "per_axis_default_axis", [f(2, 3, 4), c(scale(3)), c(u8(3))]),
        case(op, "per_axis_axis0_i8", [f(2, 3, 4), c(scale(2)), c(s8(2))], dict(axis=0)),
        case(op, "per_axis_negative_axis", [f(2, 3, 5), c(scale(5)), c(u8(5))], dict(axis=-1)),
        case(op, "scalar_input", [arr(1.3), c(arr(0.01)), c(arr(120, U8))]),
        case(op, "zero_size", [f(0, 3), c(scale(3)), c(u8(3))]),
        case(op, "opset10", [f(2, 3), c(arr(0.1)), c(arr(-5, I8))], opset=10),
        case(op, "opset19_saturate", [f(2, 3, lo=-10, hi=10), c(arr(0.02)), c(arr(0, I8))], dict(saturate=1),
             opset=19, build=newer_ir),
        case(op, "opset21_output_dtype_i8", [f(2, 3, lo=-5, hi=5), c(arr(0.03))], dict(output_dtype=INT8),
             opset=21, out_types=[INT8], build=newer_ir),
        case(op, "opset21_output_dtype_u8", [f(2, 3), c(arr(0.03)), c(arr(9, U8))], dict(output_dtype=UINT8),
             opset=21, out_types=[UINT8], build=newer_ir),
        case(op, "opset21_blocked", [f(2, 6), c(scale(2, 3)), c(s8(2, 3))], dict(axis=1, block_size=2),
             opset=21, out_types=[INT8], build=newer_ir),
        case(op, "opset21_blocked_ragged", [f(5, 3), c(scale(2, 3)), c(u8(2, 3))], dict(axis=0, block_size=3),
             opset=21, out_types=[UINT8], build=newer_ir),
        case(op, "error_axis_out_of_range", [f(2, 3), c(scale(3)), c(u8(3))], dict(axis=-3),
             error="axis out of range", out_types=[UINT8]),
        case(op, "error_scale_length", [f(2, 3), c(scale(2)), c(u8(2))], dict(axis=1),
             error="per-axis scale of the wrong length", out_types=[UINT8]),
        case(op, "error_output_dtype_differs", [f(2, 3), c(arr(0.1)), c(arr(1, U8))], dict(output_dtype=INT8),
             opset=21, error="output_dtype differs from the zero point's type", out_types=[INT8], build=newer_ir),
    ]


def dynamic_quantize_cases():
    op = "DynamicQuantizeLinear"
    out = [UINT8, FLOAT, UINT8]
    return [
        case(op, "mixed_signs", [f(2, 3, 4, lo=-3, hi=5)], outputs=3, out_types=out),
        case(op, "all_positive", [f(3, 5, lo=0.5, hi=4)], outputs=3, out_types=out),
        case(op, "all_negative", [f(3, 5, lo=-4, hi=-0.5)], outputs=3, out_types=out),
        case(op, "all_zero", [arr(np.zeros((2, 3)), np.float32)], outputs=3, out_types=out),
        case(op, "long_vector", [f(101, lo=-1, hi=0.3)], outputs=3, out_types=out),
        case(op, "scalar", [arr(-2.5)], outputs=3, out_types=out),
        case(op, "error_integer_input", [ints(2, 3, dtype=I32)], outputs=3, out_types=out,
             error="wrong element type"),
    ]


def matmul_integer_cases():
    op = "MatMulInteger"
    return [
        case(op, "u8u8_2d", [u8(3, 4), u8(4, 5)]),
        case(op, "u8u8_zero_points", [u8(3, 7), u8(7, 5), arr(97, U8), arr(160, U8)]),
        case(op, "u8i8_zero_points", [u8(4, 9), c(s8(9, 6)), c(arr(255, U8)), c(arr(-128, I8))]),
        case(op, "i8i8_zero_points", [s8(4, 9), s8(9, 6), arr(-128, I8), arr(127, I8)]),
        case(op, "i8u8", [s8(3, 5), u8(5, 4)]),
        case(op, "only_b_zero_point", [u8(3, 4), u8(4, 5), NONE, arr(17, U8)]),
        case(op, "b_per_column_zero_points", [u8(3, 6), c(s8(6, 5)), c(arr(3, U8)), c(s8(5))]),
        case(op, "b_batched_per_column_zero_points", [u8(2, 3, 4), s8(2, 4, 5), arr(200, U8), s8(2, 1, 5)]),
        case(op, "one_element_zero_points", [u8(3, 4), u8(4, 2), arr([4], U8), arr([250], U8)]),
        case(op, "batched", [u8(2, 3, 4), u8(2, 4, 5), arr(12, U8), arr(240, U8)]),
        case(op, "broadcast_batch", [s8(2, 1, 3, 4), s8(3, 4, 2), arr(-1, I8), arr(5, I8)]),
        case(op, "broadcast_rhs_2d", [u8(2, 3, 4), c(u8(4, 6)), NONE, c(arr(128, U8))]),
        case(op, "vector_lhs", [u8(4), u8(4, 5), arr(1, U8)]),
        case(op, "vector_rhs", [u8(2, 3, 4), u8(4), arr(9, U8), arr(90, U8)]),
        case(op, "larger_odd_sizes", [u8(37, 71), c(s8(71, 45)), c(arr(131, U8)), c(s8(45))]),
        case(op, "zero_depth", [u8(3, 0), u8(0, 4)]),
        case(op, "error_inner_dims", [u8(3, 4), u8(5, 2)], error="inner dimensions differ"),
        case(op, "error_zero_point_type", [u8(3, 4), u8(4, 2), arr(1, I8)],
             error="zero point type differs from the operand's", out_types=[INT32]),
        case(op, "error_b_zero_point_length", [u8(3, 4), s8(4, 5), NONE, s8(4)],
             error="per-column zero points of the wrong length", out_types=[INT32]),
    ]


def conv_integer_cases():
    op = "ConvInteger"
    return [
        case(op, "k3_no_pad", [u8(1, 2, 6, 7), c(u8(3, 2, 3, 3))]),
        case(op, "k3_pad1_zero_points", [u8(1, 2, 6, 7), c(u8(3, 2, 3, 3)), c(arr(77, U8)), c(arr(140, U8))],
             dict(pads=[1, 1, 1, 1])),
        case(op, "zero_points_as_inputs", [u8(1, 3, 5, 5), u8(2, 3, 3, 3), arr(255, U8), arr(1, U8)],
             dict(pads=[2, 1, 0, 2])),
        case(op, "i8_weights", [u8(1, 2, 6, 6), c(s8(4, 2, 3, 3)), c(arr(128, U8)), c(arr(-5, I8))],
             dict(pads=[1, 1, 1, 1])),
        case(op, "only_x_zero_point", [u8(1, 2, 5, 5), c(u8(2, 2, 3, 3)), c(arr(200, U8))],
             dict(pads=[1, 1, 1, 1])),
        case(op, "one_element_zero_points", [u8(1, 2, 5, 5), c(u8(2, 2, 3, 3)), c(arr([9], U8)), c(arr([99], U8))]),
        case(op, "k1_stride2", [u8(1, 4, 5, 6), c(u8(3, 4, 1, 1)), c(arr(20, U8))], dict(strides=[2, 2])),
        case(op, "k3_stride2_pads", [u8(1, 2, 7, 8), c(u8(4, 2, 3, 3)), c(arr(50, U8)), c(arr(60, U8))],
             dict(strides=[2, 2], pads=[1, 1, 1, 1])),
        case(op, "dilation2", [u8(1, 2, 8, 8), c(u8(2, 2, 3, 3)), c(arr(10, U8))],
             dict(dilations=[2, 2], pads=[2, 2, 2, 2])),
        case(op, "same_upper_stride2", [u8(1, 2, 8, 7), c(u8(3, 2, 3, 3)), c(arr(33, U8)), c(arr(44, U8))],
             dict(auto_pad="SAME_UPPER", strides=[2, 2])),
        case(op, "same_lower_k4", [u8(1, 2, 6, 6), c(u8(2, 2, 4, 4)), c(arr(129, U8))], dict(auto_pad="SAME_LOWER")),
        case(op, "valid_stride2", [u8(1, 2, 8, 7), c(u8(3, 2, 3, 3))], dict(auto_pad="VALID", strides=[2, 2])),
        case(op, "groups2", [u8(1, 4, 5, 5), c(u8(6, 2, 3, 3)), c(arr(3, U8)), c(arr(250, U8))],
             dict(group=2, pads=[1, 1, 1, 1])),
        case(op, "depthwise", [u8(1, 4, 6, 6), c(u8(4, 1, 3, 3)), c(arr(100, U8))], dict(group=4, pads=[1, 1, 1, 1])),
        case(op, "batch2_rect_kernel", [u8(2, 3, 5, 6), c(u8(2, 3, 1, 3)), c(arr(7, U8)), c(arr(8, U8))],
             dict(strides=[2, 1], pads=[0, 1, 0, 1])),
        case(op, "conv1d", [u8(2, 3, 9), c(u8(4, 3, 3)), c(arr(90, U8)), c(arr(91, U8))],
             dict(pads=[1, 2], strides=[2])),
        case(op, "explicit_kernel_shape", [u8(1, 2, 5, 5), c(u8(2, 2, 3, 3))], dict(kernel_shape=[3, 3])),
        case(op, "larger", [u8(1, 8, 13, 12), c(u8(20, 8, 3, 3)), c(arr(128, U8)), c(arr(127, U8))],
             dict(pads=[1, 1, 1, 1])),
        case(op, "error_channel_mismatch", [u8(1, 3, 4, 4), c(u8(2, 2, 3, 3))], error="input channels differ",
             out_types=[INT32]),
        case(op, "error_kernel_larger_than_input", [u8(1, 1, 2, 2), c(u8(1, 1, 3, 3))],
             error="kernel larger than the padded input", out_types=[INT32]),
        case(op, "error_zero_stride", [u8(1, 1, 4, 4), c(u8(1, 1, 3, 3))], dict(strides=[0, 0]),
             error="zero stride", out_types=[INT32]),
        case(op, "error_x_zero_point_per_channel", [u8(1, 2, 4, 4), c(u8(1, 2, 3, 3)), c(u8(2))],
             error="x zero point is not a scalar", out_types=[INT32]),
    ]


def cases():
    return (dequantize_cases() + quantize_cases() + dynamic_quantize_cases() + matmul_integer_cases()
            + conv_integer_cases())
