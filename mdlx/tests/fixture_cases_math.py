"""Fixture cases of the element-wise math and logic operators (see make_fixtures.py)."""

import os
import sys

import numpy as np
from onnx import TensorProto

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_fixtures import arr, bools, c, case, f, i64, ints, nonzero  # noqa: E402

INF = np.inf
NAN = np.nan


def trig_cases():
    # Multiples of pi/2 and pi/4 test the argument reduction; beyond 65536
    # and the infinities take the slow path.
    near = [1.5707964, -1.5707964, 3.1415927, 4.712389, 0.7853982, -2.3561945, 6.2831855, 100.0, -1000.0,
            12345.678, 65535.0, 70000.5, 1e7, -3.4e38, INF, -INF, NAN, 0.0, -0.0, 1e-20]
    cases = []
    for op in ["Sin", "Cos", "Tan"]:
        cases += [
            case(op, "basic", [f(3, 4, 5, lo=-7, hi=7)]),
            case(op, "wide_range", [f(67, lo=-3000, hi=3000)]),
            case(op, "special_values", [arr(near)]),
        ]
    unit = [-1.0, -0.99999, -0.75, -0.5000001, -0.5, -0.25, -0.0, 0.0, 1e-8, 0.4999999, 0.5, 0.70710677, 0.9999,
            1.0, 1.0000001, -1.5, INF, NAN]
    for op in ["Asin", "Acos"]:
        cases += [
            case(op, "basic", [f(3, 4, 5, lo=-1, hi=1)]),
            case(op, "special_values", [arr(unit)]),
        ]
    cases += [
        case("Atan", "basic", [f(3, 4, 5, lo=-4, hi=4)]),
        case("Atan", "special_values",
             [arr([0.0, -0.0, 0.41421354, 0.41421357, 0.4142136, 2.4142134, 2.4142137, -1.0, 1.0, 1e-30, 1e6,
                   -3e38, INF, -INF, NAN])]),
    ]
    return cases


def unary_cases():
    halves = [-2.5, -1.5, -0.5, 0.5, 1.5, 2.5, 3.5, 0.49999997, -0.49999997, -0.3, -0.7, 0.3, 1.7, -1.7,
              8388607.5, 8388609.0, -1e10, 1e30, INF, -INF, NAN, -0.0, 0.0]
    cases = []
    for op in ["Floor", "Ceil", "Round"]:
        cases += [
            case(op, "basic", [f(3, 4, 5, lo=-10, hi=10)]),
            case(op, "halves_and_specials", [arr(halves)]),
        ]
    cases += [
        case("Erf", "basic", [f(3, 4, 5, lo=-4, hi=4)]),
        case("Erf", "special_values",
             [arr([0.0, -0.0, 1e-10, 0.5, 0.99999, 1.0, 1.00001, -1.0, 2.0, 3.0, 3.9, 3.93, 6.0, -10.0, INF, -INF,
                   NAN])]),
        case("Reciprocal", "basic", [nonzero(3, 4, 5)]),
        case("Reciprocal", "specials", [arr([0.0, -0.0, INF, -INF, NAN, 1e-40, 3e38, -4.0])]),
        case("Sign", "float", [arr([-3.5, -0.0, 0.0, 2.0, 1e-38, -1e-40, INF, -INF, NAN])]),
        case("Sign", "random_float", [f(2, 3, 4)]),
        case("Sign", "int64", [ints(9)]),
        case("Sign", "int32", [arr([-2147483648, -1, 0, 1, 2147483647], np.int32)]),
        case("Sign", "int8", [arr([-128, -3, 0, 5, 127], np.int8)]),
        case("Sign", "uint8", [arr([0, 1, 200, 255], np.uint8)]),
        case("Elu", "default_alpha", [f(3, 4, 5, lo=-6, hi=3)]),
        case("Elu", "alpha", [f(67, lo=-4, hi=2)], dict(alpha=0.3)),
        case("Elu", "specials", [arr([-1e-6, -0.3, -0.35, -0.36, -100.0, 0.0, -0.0, 5.0, INF, -INF, NAN])],
             dict(alpha=2.0)),
        case("Softplus", "basic", [f(3, 4, 5, lo=-10, hi=10)]),
        case("Softplus", "extremes",
             [arr([-100.0, -30.0, -16.0, -1e-7, 0.0, 1e-7, 16.0, 30.0, 88.0, 100.0, 3e38, INF, -INF, NAN])]),
    ]
    # Gelu joined the default domain in opset 20.
    gelu_specials = arr([-20.0, -13.5, -12.0, -6.0, -1.4142135, -1.4142137, -0.5, 0.0, 0.5, 1.4142137, 6.0, 50.0,
                         INF, -INF, NAN])
    for mode in ["none", "tanh"]:
        cases += [
            case("Gelu", f"{mode}_basic", [f(3, 4, 5, lo=-5, hi=5)], dict(approximate=mode), opset=20),
            case("Gelu", f"{mode}_specials", [gelu_specials], dict(approximate=mode), opset=20),
        ]
    cases += [case("Gelu", "default_attr", [f(67, lo=-3, hi=3)], opset=20)]
    return cases


def predicate_cases():
    fs = arr([1.0, -INF, INF, NAN, 0.0, -0.0, 3e38, -NAN, 1e-40])
    return [
        case("IsNaN", "values", [fs]),
        case("IsNaN", "random", [f(3, 4)]),
        case("IsInf", "both", [fs]),
        case("IsInf", "positive_only", [fs], dict(detect_negative=0)),
        case("IsInf", "negative_only", [fs], dict(detect_positive=0)),
        case("IsInf", "neither", [fs], dict(detect_positive=0, detect_negative=0)),
        case("IsInf", "nonzero_flag", [fs], dict(detect_positive=5, detect_negative=0)),
    ]


def logic_cases():
    cases = [
        case("Not", "basic", [bools(3, 4)]),
        case("Not", "scalar", [arr(True, np.bool_)]),
    ]
    for op in ["And", "Or", "Xor"]:
        cases += [
            case(op, "truth_table",
                 [arr([False, False, True, True], np.bool_), arr([False, True, False, True], np.bool_)]),
            case(op, "broadcast", [bools(2, 3, 4), bools(3, 1)]),
            case(op, "const_scalar", [bools(5), c(arr(True, np.bool_))]),
        ]
    return cases


def mod_cases():
    a = i64([7, -7, 7, -7, 0, 9, -9, 5, -2147483648])
    b = i64([3, 3, -3, -3, 4, 9, 2, -1, -1])
    return [
        case("Mod", "int64_python_sign", [a, b]),
        case("Mod", "int64_fmod", [a, b], dict(fmod=1)),
        case("Mod", "int32_broadcast", [ints(2, 3, 4, lo=-50, hi=50, dtype=np.int32),
                                        arr([7, -3, 5, -11], np.int32)]),
        case("Mod", "int32_fmod_broadcast", [ints(2, 3, 4, lo=-50, hi=50, dtype=np.int32),
                                             arr([7, -3, 5, -11], np.int32)], dict(fmod=1)),
        case("Mod", "int8", [arr([-128, -100, 127, 5, -5], np.int8), arr([3, -7, -128, -3, 127], np.int8)]),
        case("Mod", "int8_fmod", [arr([-128, -100, 127, 5, -5], np.int8), arr([3, -7, -128, -3, 127], np.int8)],
             dict(fmod=1)),
        case("Mod", "uint8", [arr([0, 7, 200, 255], np.uint8), arr([3, 7, 9, 16], np.uint8)]),
        case("Mod", "float_fmod", [f(3, 4, lo=-10, hi=10), nonzero(4)], dict(fmod=1)),
        case("Mod", "float_fmod_specials",
             [arr([5.5, -5.5, 5.5, -5.5, 0.0, -0.0, INF, 3.0, NAN, 1e30]),
              arr([2.0, 2.0, -2.0, -2.0, 3.0, 3.0, 2.0, INF, 1.0, 7.0])], dict(fmod=1)),
        case("Mod", "float_const_divisor", [f(2, 5, lo=-20, hi=20), c(arr(3.0))], dict(fmod=1)),
    ]


def other_cases():
    return [
        case("Size", "float", [f(2, 3, 4)], out_types=[TensorProto.INT64]),
        case("Size", "int64_scalar", [i64(5)], out_types=[TensorProto.INT64]),
        case("Size", "empty", [f(3, 0, 2)], out_types=[TensorProto.INT64]),
        case("CastLike", "float_to_int64", [arr([2.7, -2.7, 0.5, 1e6]), i64([0])], out_types=[TensorProto.INT64]),
        # Out-of-range floats saturate here (as Cast does) where onnxruntime gives INT_MIN: not compared.
        case("CastLike", "float_to_int32_const", [arr([1.9, -1.9, 1e9, -7.5]), c(arr([0], np.int32))],
             out_types=[TensorProto.INT32]),
        case("CastLike", "int64_to_float", [i64([3, -4, 5]), arr([0.0])], out_types=[TensorProto.FLOAT]),
        case("CastLike", "float_to_uint8", [arr([0.0, 1.9, 200.4, 255.0]), arr([0], np.uint8)],
             out_types=[TensorProto.UINT8]),
        case("CastLike", "int32_to_int8_wraps", [arr([300, -129, 5], np.int32), arr(0, np.int8)],
             out_types=[TensorProto.INT8]),
        case("CastLike", "same_type", [f(2, 3), f(1)], out_types=[TensorProto.FLOAT]),
        case("PRelu", "per_channel", [f(2, 3, 4, 5), c(f(3, 1, 1, lo=0, hi=0.5))]),
        case("PRelu", "scalar_slope", [f(3, 4), arr(0.25)]),
        case("PRelu", "same_shape", [f(2, 5), f(2, 5)]),
        case("PRelu", "last_axis_slope", [f(2, 3, 7), f(7)]),
        case("PRelu", "int32", [ints(2, 5, dtype=np.int32), arr([2, -3, 0, 1, 5], np.int32)]),
    ]


def error_cases():
    e = lambda op, name, inputs, fault, attrs=None, **kw: case(op, name, inputs, attrs, error=fault, **kw)
    return [
        e("Mod", "error_float_without_fmod", [f(3), nonzero(3)], "floats need fmod"),
        e("Mod", "error_fmod_2", [ints(3), ints(3, lo=1)], "fmod other than 0 or 1", dict(fmod=2)),
        e("Mod", "error_no_broadcast", [ints(2, 3), ints(4)], "shapes that do not broadcast"),
        e("And", "error_no_broadcast", [bools(2, 3), bools(2)], "shapes that do not broadcast"),
        e("PRelu", "error_slope_enlarges_input", [f(3), f(2, 3)], "slope does not broadcast to the input",
          ort_accepts=True),
        e("PRelu", "error_no_broadcast", [f(2, 3), f(2)], "slope does not broadcast to the input"),
        e("Gelu", "error_unknown_approximation", [f(3)], "unknown approximation", dict(approximate="fast"),
          opset=20),
    ]


def cases():
    return (trig_cases() + unary_cases() + predicate_cases() + logic_cases() + mod_cases() + other_cases()
            + error_cases())
