"""Fixture cases of the indexing and selection operators (CumSum, NonZero,
ScatterElements, OneHot, TopK, Trilu, ScatterND, NonMaxSuppression,
GatherElements, GatherND, DepthToSpace, EyeLike)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
from onnx import TensorProto  # noqa: E402

from make_fixtures import NONE, arr, c, case, f, i64, ints  # noqa: E402,F401

I64 = TensorProto.INT64
F32 = TensorProto.FLOAT


def perm(*shape, seed=0):
    """Distinct float values (a shuffled range), so that order is unambiguous."""
    n = int(np.prod(shape))
    return arr(np.random.default_rng(seed).permutation(n).reshape(shape) * 0.5 - 3.0)


def cum_sum_cases():
    x = f(2, 3, 4)
    return [
        case("CumSum", "axis0", [x, i64(0)]),
        case("CumSum", "axis_neg1", [x, i64(-1)]),
        case("CumSum", "axis1_exclusive", [x, i64(1)], dict(exclusive=1)),
        case("CumSum", "axis1_reverse", [x, i64(1)], dict(reverse=1)),
        case("CumSum", "axis2_exclusive_reverse", [x, c(i64([2]))], dict(exclusive=1, reverse=1)),
        case("CumSum", "int32_axis_int32", [arr([[1, -2, 3], [4, 5, -6]], np.int32), arr(1, np.int32)]),
        case("CumSum", "int64_reverse", [ints(3, 5), i64(0)], dict(reverse=1)),
        case("CumSum", "empty_axis", [f(2, 0), i64(1)]),
    ]


def non_zero_cases():
    return [
        case("NonZero", "float_2d", [arr([[0, 1.5, 0], [-2, 0, 0.25]])], out_types=[I64]),
        case("NonZero", "int64_3d", [ints(2, 3, 4, lo=-1, hi=2)], out_types=[I64]),
        case("NonZero", "bool", [arr([True, False, True, True], np.bool_)], out_types=[I64]),
        case("NonZero", "uint8", [arr([[0, 3], [200, 0]], np.uint8)], out_types=[I64]),
        case("NonZero", "all_zero", [arr(np.zeros((2, 3)))], out_types=[I64]),
        case("NonZero", "scalar", [arr(3.0)], out_types=[I64]),
        case("NonZero", "scalar_zero", [arr(0.0)], out_types=[I64]),
    ]


def scatter_elements_cases():
    d = f(3, 4)
    cases = [
        case("ScatterElements", "axis0", [d, i64([[1, 0, 2, 0], [0, 2, 1, 1]]), f(2, 4)]),
        case("ScatterElements", "axis1", [d, i64([[3, 1], [0, 2], [1, 3]]), f(3, 2)], dict(axis=1)),
        case("ScatterElements", "axis_neg1_negative_indices", [d, i64([[-1], [-4], [2]]), f(3, 1)], dict(axis=-1)),
        case("ScatterElements", "smaller_indices_3d", [f(2, 3, 4), i64([[[2, 0]], [[1, 1]]]), f(2, 1, 2)],
             dict(axis=1)),
        case("ScatterElements", "duplicates_last_wins", [f(4), i64([1, 1, 3, 1]), f(4)]),
        case("ScatterElements", "int64_data", [ints(2, 3), i64([[1, 0, 1]]), ints(1, 3)]),
        case("ScatterElements", "empty_indices", [d, arr(np.zeros((0, 4)), np.int64), f(0, 4)]),
    ]
    for red in ["add", "mul", "min", "max"]:
        cases.append(case("ScatterElements", "reduction_" + red,
                          [f(3, 3), i64([[0, 1, 0], [0, 1, 2], [2, 2, 0]]), f(3, 3)],
                          dict(axis=0, reduction=red), opset=18))
    cases.append(case("ScatterElements", "opset16_add_int64", [ints(5), i64([0, 0, 4, 0]), ints(4)],
                      dict(reduction="add"), opset=16))
    return cases


def one_hot_cases():
    vals = arr([-1.0, 2.5])
    return [
        case("OneHot", "default_last_axis", [i64([[0, 2], [1, 3]]), i64(4), vals]),
        case("OneHot", "axis0", [i64([0, 2, 1]), i64(3), vals], dict(axis=0)),
        case("OneHot", "axis1_rank2", [i64([[0, 2], [1, 3]]), i64([4]), vals], dict(axis=1)),
        case("OneHot", "negative_and_out_of_range", [i64([0, 5, -1, -3, -4, 3]), i64(3), vals]),
        case("OneHot", "float_depth_truncates", [i64([0, 1, 2]), arr(2.7), vals]),
        case("OneHot", "int64_values", [i64([2, 0, -1]), i64(3), i64([0, 7])], out_types=[I64]),
        case("OneHot", "int32_indices_float_depth", [arr([[2, 0], [1, 3]], np.int32), arr(3.0), vals]),
        # Whole values only: onnxruntime gives fractional float indices no hot
        # position, where ONNX casts them to integers (a unit test shows ours).
        case("OneHot", "float_indices", [arr([0.0, 2.0, -1.0, -3.0, 3.0, -4.0]), arr(3.0), vals]),
    ]


def top_k_cases():
    o = dict(outputs=2)
    return [
        case("TopK", "last_axis", [perm(3, 7), i64([3])], **o),
        case("TopK", "axis0_smallest", [perm(5, 4, seed=1), i64([2])], dict(axis=0, largest=0), **o),
        case("TopK", "axis1_3d", [perm(2, 6, 3, seed=2), i64([4])], dict(axis=1), **o),
        case("TopK", "k_equals_axis", [perm(2, 5, seed=3), i64([5])], **o),
        case("TopK", "k_zero", [perm(2, 5, seed=4), i64([0])], **o),
        case("TopK", "ties_lower_index_first", [arr([[1, 2, 2, 1, 2, 0], [3, 3, 3, 3, 3, 3]]), i64([4])], **o),
        case("TopK", "ties_smallest", [arr([[1, 2, 2, 1, 2, 0], [3, 3, 3, 3, 3, 3]]), i64([4])],
             dict(largest=0), **o),
        case("TopK", "unsorted_k1", [perm(4, 6, seed=5), i64([1])], dict(sorted=0), **o),
        case("TopK", "int64_data", [ints(3, 8, lo=-3, hi=4), i64([3])], **o),
        case("TopK", "uint8_ties", [arr([[5, 1, 5, 200, 5]], np.uint8), i64([3])], **o),
        case("TopK", "const_k_wide", [perm(2, 300, seed=6), c(i64([17]))], **o),
        case("TopK", "opset1_k_attribute", [perm(2, 6, seed=7)], dict(k=2), opset=1, **o),
    ]


def trilu_cases():
    x = f(2, 4, 5)
    cases = []
    for upper in [1, 0]:
        tag = "upper" if upper else "lower"
        cases += [
            case("Trilu", tag, [x], dict(upper=upper)),
            case("Trilu", tag + "_k_pos", [x, i64(2)], dict(upper=upper)),
            case("Trilu", tag + "_k_neg", [x, i64(-1)], dict(upper=upper)),
            case("Trilu", tag + "_k_beyond", [f(3, 3), i64(7)], dict(upper=upper)),
        ]
    cases += [
        case("Trilu", "tall_matrix_k1", [f(6, 3), i64([1])]),
        case("Trilu", "int64", [ints(3, 4)], dict(upper=0)),
        case("Trilu", "bool", [arr([[True, True], [True, True]], np.bool_)]),
        case("Trilu", "k_int64_extreme", [f(3, 3), i64(-10**12)]),
    ]
    return cases


def scatter_nd_cases():
    cases = [
        case("ScatterND", "elements", [f(8), i64([[4], [3], [1], [7]]), f(4)]),
        case("ScatterND", "slices", [f(4, 3, 2), i64([[0], [2]]), f(2, 3, 2)]),
        case("ScatterND", "pairs", [f(4, 3, 2), i64([[0, 1], [3, 2], [1, 0]]), f(3, 2)]),
        case("ScatterND", "full_tuples_2d_indices", [f(3, 4), i64([[[0, 1], [2, 3]], [[1, 1], [0, 0]]]), f(2, 2)]),
        case("ScatterND", "negative_indices", [f(4, 3), i64([[-1], [-4]]), f(2, 3)]),
        case("ScatterND", "duplicates_last_wins", [f(4), i64([[1], [1]]), f(2)]),
        case("ScatterND", "int64_data", [ints(2, 3), i64([[1, 2], [0, 0]]), ints(2)]),
    ]
    for red in ["add", "mul", "min", "max"]:
        cases.append(case("ScatterND", "reduction_" + red, [f(4, 2), i64([[1], [1], [3]]), f(3, 2)],
                          dict(reduction=red), opset=18))
    return cases


def nms_cases():
    # Overlapping groups of boxes in corner order; scores per class.
    corner = np.array([[[0.0, 0.0, 1.0, 1.0], [0.0, 0.1, 1.0, 1.1], [0.0, -0.1, 1.0, 0.9],
                        [0.0, 10.0, 1.0, 11.0], [0.0, 10.1, 1.0, 11.1], [0.0, 100.0, 1.0, 101.0]]], np.float32)
    swapped = np.array([[[1.0, 1.0, 0.0, 0.0], [0.0, 0.1, 1.0, 1.1], [1.0, 0.9, 0.0, -0.1],
                         [1.0, 11.0, 0.0, 10.0], [0.0, 10.1, 1.0, 11.1], [1.0, 101.0, 0.0, 100.0]]], np.float32)
    boxes, flipped = arr(corner), arr(swapped)
    scores = arr([[[0.9, 0.75, 0.6, 0.95, 0.5, 0.3]]])
    centres = arr([[[0.5, 0.5, 1.0, 1.0], [0.6, 0.5, 1.0, 1.0], [0.4, 0.5, 1.0, 1.0],
                    [10.5, 0.5, 1.0, 1.0], [10.6, 0.5, 1.0, 1.0], [100.5, 0.5, 1.0, 1.0]]])
    o = dict(out_types=[I64])
    two_batches = arr(np.concatenate([corner, swapped]))
    two_scores = arr([[[0.9, 0.75, 0.6, 0.95, 0.5, 0.3], [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]],
                      [[0.3, 0.75, 0.6, 0.95, 0.5, 0.9], [0.6, 0.6, 0.6, 0.6, 0.6, 0.6]]])
    rnd_boxes = f(1, 40, 4, lo=0.0, hi=4.0)
    return [
        case("NonMaxSuppression", "corners", [boxes, scores, i64([3]), arr([0.5]), arr([0.0])], **o),
        case("NonMaxSuppression", "flipped_corners", [flipped, scores, i64([3]), arr([0.5]), arr([0.0])], **o),
        case("NonMaxSuppression", "centre_boxes", [centres, scores, i64([3]), arr([0.5]), arr([0.0])],
             dict(center_point_box=1), **o),
        case("NonMaxSuppression", "limit_per_class", [boxes, scores, i64([2]), arr([0.5])], **o),
        case("NonMaxSuppression", "score_threshold", [boxes, scores, i64([10]), arr([0.5]), arr([0.6])], **o),
        case("NonMaxSuppression", "iou_zero_keeps_touching",
             [arr([[[0, 0, 1, 1], [0, 1, 1, 2], [0, 0.5, 1, 1.5]]]), arr([[[0.5, 0.6, 0.4]]]), i64([5]), arr(0.0)],
             **o),
        case("NonMaxSuppression", "iou_one_keeps_all", [boxes, scores, i64([10]), arr([1.0])], **o),
        case("NonMaxSuppression", "equal_scores_lower_index_first",
             [arr([[[0, 0, 1, 1], [0, 0, 1, 1], [0, 2, 1, 3], [0, 2, 1, 3]]]), arr([[[0.7, 0.7, 0.7, 0.7]]]),
              i64([10]), arr([0.5])], **o),
        case("NonMaxSuppression", "two_batches_two_classes", [two_batches, two_scores, i64([4]), arr([0.4])], **o),
        case("NonMaxSuppression", "no_max_output", [boxes, scores], **o),
        case("NonMaxSuppression", "negative_max_output", [boxes, scores, i64([-1])], **o),
        case("NonMaxSuppression", "const_limits_random",
             [rnd_boxes, f(1, 3, 40, lo=0.0, hi=1.0), c(i64([8])), c(arr([0.3])), c(arr([0.2]))], **o),
    ]


def gather_elements_cases():
    d = f(3, 4)
    return [
        case("GatherElements", "axis0", [d, i64([[1, 0, 2, 0], [2, 2, 1, 1]])]),
        case("GatherElements", "axis1", [d, i64([[3, 1], [0, 2], [1, 3]])], dict(axis=1)),
        case("GatherElements", "negative_indices", [d, i64([[-1, 0], [-4, -2]])], dict(axis=-1)),
        case("GatherElements", "longer_on_axis", [f(2, 2), i64([[1, 0], [0, 1], [1, 1]])]),
        case("GatherElements", "smaller_3d_axis2", [f(2, 3, 4), ints(2, 2, 5, lo=-4, hi=4)], dict(axis=2)),
        case("GatherElements", "int64_data", [ints(3, 3), i64([[2, 0, 1]])]),
        case("GatherElements", "uint8_data", [arr([[1, 2], [3, 4]], np.uint8), i64([[1, 0]])]),
    ]


def gather_nd_cases():
    return [
        case("GatherND", "elements", [f(2, 2), i64([[0, 0], [1, 1]])]),
        case("GatherND", "rows", [f(3, 4), i64([[1], [0], [2]])]),
        case("GatherND", "slices_3d", [f(2, 3, 4), i64([[[0, 1]], [[1, 2]]])]),
        case("GatherND", "negative_indices", [f(3, 4), i64([[-1, -4], [0, -1]])]),
        case("GatherND", "batch_dims1", [f(2, 3, 4), i64([[1], [2]])], dict(batch_dims=1)),
        case("GatherND", "batch_dims1_pairs", [f(2, 3, 4), i64([[[0, 1], [2, 3]], [[1, 0], [2, 2]]])],
             dict(batch_dims=1)),
        case("GatherND", "batch_dims2", [f(2, 3, 4, 2), ints(2, 3, 1, lo=-4, hi=4)], dict(batch_dims=2)),
        case("GatherND", "empty_tuples_take_all", [f(2, 3), arr(np.zeros((2, 0)), np.int64)]),
        case("GatherND", "int64_data", [ints(3, 3), i64([[2], [0]])]),
        case("GatherND", "uint8_data", [arr([[1, 2], [3, 4]], np.uint8), i64([[1, 0]])]),
    ]


def depth_to_space_cases():
    return [
        case("DepthToSpace", "dcr_b2", [f(1, 8, 2, 3)], dict(blocksize=2)),
        case("DepthToSpace", "crd_b2", [f(1, 8, 2, 3)], dict(blocksize=2, mode="CRD")),
        case("DepthToSpace", "dcr_b3_batch2", [f(2, 9, 2, 2)], dict(blocksize=3)),
        case("DepthToSpace", "crd_b3_channels18", [f(1, 18, 3, 2)], dict(blocksize=3, mode="CRD")),
        case("DepthToSpace", "b1_identity", [f(1, 3, 2, 2)], dict(blocksize=1)),
        case("DepthToSpace", "uint8", [arr(np.arange(16).reshape(1, 4, 2, 2), np.uint8)], dict(blocksize=2)),
    ]


def eye_like_cases():
    return [
        case("EyeLike", "square", [f(4, 4)]),
        case("EyeLike", "wide_k1", [f(3, 5)], dict(k=1)),
        case("EyeLike", "tall_k_neg2", [f(5, 3)], dict(k=-2)),
        case("EyeLike", "k_beyond", [f(2, 2)], dict(k=5)),
        case("EyeLike", "dtype_int64_from_float", [f(3, 4)], dict(dtype=TensorProto.INT64), out_types=[I64]),
        case("EyeLike", "dtype_float_from_int32", [arr(np.zeros((2, 3)), np.int32)], dict(dtype=TensorProto.FLOAT),
             out_types=[F32]),
        case("EyeLike", "int32_keeps_type", [arr(np.zeros((3, 2)), np.int32)], dict(k=-1)),
    ]


def error_cases():
    def e(op, name, inputs, fault, attrs=None, outputs=1, **kw):
        return case(op, name, inputs, attrs, outputs=outputs, error=fault, **kw)
    topk = dict(outputs=2, out_types=[F32, I64])
    return [
        e("CumSum", "error_axis_out_of_range", [f(2, 3), i64(2)], "axis out of range"),
        e("CumSum", "error_axis_not_scalar", [f(2, 3), i64([0, 1])], "axis holds two values"),
        e("ScatterElements", "error_index_out_of_bounds", [f(3, 2), i64([[0, 3]]), f(1, 2)], "index out of bounds"),
        e("ScatterElements", "error_negative_index_out_of_bounds", [f(3, 2), i64([[-4, 0]]), f(1, 2)],
          "index out of bounds"),
        e("ScatterElements", "error_indices_longer_than_data", [f(2, 2), i64([[1, 0, 1]]), f(1, 3)],
          "indices longer than data on another axis"),
        e("ScatterElements", "error_updates_shape", [f(3, 2), i64([[0, 1]]), f(2, 2)], "updates differ from indices"),
        e("ScatterElements", "error_axis_out_of_range", [f(3, 2), i64([[0, 1]]), f(1, 2)], "axis out of range",
          dict(axis=2)),
        e("OneHot", "error_depth_zero", [i64([0, 1]), i64(0), arr([0.0, 1.0])], "depth below 1"),
        e("OneHot", "error_axis_out_of_range", [i64([0, 1]), i64(3), arr([0.0, 1.0])], "axis out of range",
          dict(axis=2)),
        e("TopK", "error_k_larger_than_axis", [f(2, 6), i64([7])], "k larger than the axis", **topk),
        e("TopK", "error_negative_k", [f(2, 6), i64([-1])], "negative k", **topk),
        e("TopK", "error_axis_out_of_range", [f(2, 6), i64([1])], "axis out of range", dict(axis=2), **topk),
        e("Trilu", "error_rank1", [f(4)], "rank below 2"),
        e("ScatterND", "error_index_out_of_bounds", [f(4), i64([[4]]), f(1)], "index out of bounds"),
        e("ScatterND", "error_negative_index_out_of_bounds", [f(4, 2), i64([[1], [-5]]), f(2, 2)],
          "index out of bounds"),
        e("ScatterND", "error_tuple_longer_than_rank", [f(4), i64([[1, 0]]), f(1)], "tuple longer than the rank"),
        e("ScatterND", "error_updates_shape", [f(4, 2), i64([[1], [2]]), f(2, 3)], "updates of the wrong shape"),
        e("NonMaxSuppression", "error_iou_above_one", [f(1, 2, 4), f(1, 1, 2), i64([3]), arr([1.5])],
          "iou_threshold out of [0, 1]", out_types=[I64]),
        e("NonMaxSuppression", "error_iou_negative", [f(1, 2, 4), f(1, 1, 2), i64([3]), arr([-0.5])],
          "iou_threshold out of [0, 1]", out_types=[I64]),
        e("NonMaxSuppression", "error_box_count_differs", [f(1, 3, 4), f(1, 1, 2), i64([3])],
          "boxes and scores differ in box count", out_types=[I64]),
        e("NonMaxSuppression", "error_box_not_four", [f(1, 2, 3), f(1, 1, 2), i64([3])], "boxes are not 4 wide",
          out_types=[I64]),
        e("GatherElements", "error_index_out_of_bounds", [f(2, 3), i64([[0, 2]])], "index out of bounds"),
        e("GatherElements", "error_negative_index_out_of_bounds", [f(2, 3), i64([[0, -3]])], "index out of bounds"),
        e("GatherElements", "error_indices_longer_than_data", [f(2, 2), i64([[1, 0, 1]])],
          "indices longer than data on another axis"),
        e("GatherElements", "error_rank_differs", [f(2, 3), i64([0, 1])], "indices of another rank"),
        e("GatherND", "error_index_out_of_bounds", [f(3, 4), i64([[0, 4]])], "index out of bounds"),
        e("GatherND", "error_negative_index_out_of_bounds", [f(3, 4), i64([[-4, 0]])], "index out of bounds"),
        e("GatherND", "error_tuple_longer_than_rank", [f(3, 4), i64([[0, 1, 2]])], "tuple longer than the rank"),
        e("GatherND", "error_batch_dims_differ", [f(2, 3, 4), i64([[1], [2], [0]])], "batch axes differ",
          dict(batch_dims=1)),
        e("DepthToSpace", "error_channels_not_multiple", [f(1, 6, 2, 2)], "channels not a multiple of block²",
          dict(blocksize=2)),
        e("DepthToSpace", "error_rank3", [f(4, 2, 2)], "input not of rank 4", dict(blocksize=2)),
        e("EyeLike", "error_rank3", [f(2, 2, 2)], "input not a matrix"),
        # Attribute values the ONNX reader refuses.
        # onnxruntime does not check the reduction's name: it replaces, as with none.
        e("ScatterElements", "error_unknown_reduction", [f(3), i64([0]), f(1)], "unknown reduction",
          dict(reduction="sum"), opset=18, ort_accepts=True),
        e("ScatterND", "error_unknown_reduction", [f(3), i64([[0]]), f(1)], "unknown reduction",
          dict(reduction="avg"), opset=18, ort_accepts=True),
        e("DepthToSpace", "error_unknown_mode", [f(1, 4, 1, 1)], "unknown mode", dict(blocksize=2, mode="RDC")),
        e("DepthToSpace", "error_blocksize_zero", [f(1, 4, 1, 1)], "block size 0", dict(blocksize=0)),
        e("NonMaxSuppression", "error_center_point_box_2", [f(1, 2, 4), f(1, 1, 2), i64([3])],
          "center_point_box neither 0 nor 1", dict(center_point_box=2), out_types=[I64]),
    ]


def cases():
    return (cum_sum_cases() + non_zero_cases() + scatter_elements_cases() + one_hot_cases() + top_k_cases()
            + trilu_cases() + scatter_nd_cases() + nms_cases() + gather_elements_cases() + gather_nd_cases()
            + depth_to_space_cases() + eye_like_cases() + error_cases())
