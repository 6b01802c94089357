"""Fixture cases of the control-flow and sequence operators.

Every case is a small graph around the operator under test: sequences are
made and consumed inside the graph (SequenceConstruct, SplitToSequence,
SequenceAt, SequenceLength, ConcatFromSequence), so the graph's own inputs
and outputs stay tensors. Body graphs name outer values freely; those are
the captures under test.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
from onnx import TensorProto as T, helper, numpy_helper  # noqa: E402

from make_fixtures import ONNX_TYPE, arr, bools, c, case, f, i64, ints  # noqa: E402

N = helper.make_node
FLOAT, INT64, BOOL = T.FLOAT, T.INT64, T.BOOL


def vi(name, elem=FLOAT, shape=None):
    return helper.make_tensor_value_info(name, elem, shape)


def const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def body(name, nodes, inputs, outputs, inits=()):
    """A body graph: inputs and outputs are (name, elem type, shape) triples."""
    return helper.make_graph(nodes, name, [vi(*i) for i in inputs], [vi(*o) for o in outputs], list(inits))


def graph_case(op, name, inputs, nodes, outs, error=None, opset=17):
    """A case whose model is the node list nodes(in0, in1, ...): one name per
    entry of `inputs` (constants become initialisers of that name). `outs`
    lists the graph outputs as (name, elem type)."""
    def build(cs, arrays):
        ins, inits, names = [], [], []
        for k, (spec, a) in enumerate(zip(cs["inputs"], arrays)):
            nm = f"in{k}"
            names.append(nm)
            if spec.const:
                inits.append(numpy_helper.from_array(a, nm))
            else:
                ins.append(vi(nm, ONNX_TYPE[a.dtype], list(a.shape)))
        g = helper.make_graph(nodes(*names), f"{op}_{name}", ins, [vi(n, t) for n, t in outs], inits)
        m = helper.make_model(g, opset_imports=[helper.make_opsetid("", opset)],
                              producer_name="scanlet-fixtures", producer_version="1")
        m.ir_version = 8
        return m
    return case(op, name, inputs, outputs=len(outs), opset=opset, error=error, build=build)


def seq_out(op, name, inputs, nodes, error=None, elem=FLOAT):
    """A case whose nodes end in the tensor 'out'."""
    return graph_case(op, name, inputs, nodes, [("out", elem)], error=error)


# ---------------------------------------------------------------------------

def sequence_cases():
    concat0 = lambda s: N("ConcatFromSequence", [s], ["out"], axis=0)
    rows = lambda *k: [f(n, 3) for n in k]  # tensors told apart by their row counts
    cases = [
        # SequenceConstruct
        seq_out("SequenceConstruct", "three_joined", rows(2, 1, 4),
                lambda a, b, d: [N("SequenceConstruct", [a, b, d], ["s"]), concat0("s")]),
        seq_out("SequenceConstruct", "int64_stacked", [ints(2, 3), ints(2, 3)],
                lambda a, b: [N("SequenceConstruct", [a, b], ["s"]),
                              N("ConcatFromSequence", ["s"], ["out"], axis=0, new_axis=1)], elem=INT64),
        seq_out("SequenceConstruct", "one_element_length", [f(2, 2)],
                lambda a: [N("SequenceConstruct", [a], ["s"]), N("SequenceLength", ["s"], ["out"])], elem=INT64),
        seq_out("SequenceConstruct", "error_mixed_types", [f(2, 3), ints(2, 3)],
                lambda a, b: [N("SequenceConstruct", [a, b], ["s"]), concat0("s")],
                error="elements of different types"),
        # SequenceEmpty
        seq_out("SequenceEmpty", "length_zero", [],
                lambda: [N("SequenceEmpty", [], ["s"]), N("SequenceLength", ["s"], ["out"])], elem=INT64),
        seq_out("SequenceEmpty", "int64_then_insert", [ints(2, 2)],
                lambda a: [N("SequenceEmpty", [], ["s"], dtype=INT64), N("SequenceInsert", ["s", a], ["s1"]),
                           N("SequenceInsert", ["s1", a], ["s2"]), concat0("s2")], elem=INT64),
        seq_out("SequenceEmpty", "bool_then_insert", [bools(3)],
                lambda a: [N("SequenceEmpty", [], ["s"], dtype=BOOL), N("SequenceInsert", ["s", a], ["s1"]),
                           concat0("s1")], elem=BOOL),
        # SequenceAt
        seq_out("SequenceAt", "positive", rows(2, 1, 4) + [i64(1)],
                lambda a, b, d, p: [N("SequenceConstruct", [a, b, d], ["s"]), N("SequenceAt", ["s", p], ["out"])]),
        seq_out("SequenceAt", "negative_first", rows(2, 1, 4) + [i64(-3)],
                lambda a, b, d, p: [N("SequenceConstruct", [a, b, d], ["s"]), N("SequenceAt", ["s", p], ["out"])]),
        seq_out("SequenceAt", "int32_position", rows(2, 1, 4) + [arr(2, np.int32)],
                lambda a, b, d, p: [N("SequenceConstruct", [a, b, d], ["s"]), N("SequenceAt", ["s", p], ["out"])]),
        seq_out("SequenceAt", "constant_position", rows(2, 1) + [c(i64(-1))],
                lambda a, b, p: [N("SequenceConstruct", [a, b], ["s"]), N("SequenceAt", ["s", p], ["out"])]),
        seq_out("SequenceAt", "error_past_end", rows(2, 1, 4) + [i64(3)],
                lambda a, b, d, p: [N("SequenceConstruct", [a, b, d], ["s"]), N("SequenceAt", ["s", p], ["out"])],
                error="position out of range"),
        seq_out("SequenceAt", "error_before_start", rows(2, 1, 4) + [i64(-4)],
                lambda a, b, d, p: [N("SequenceConstruct", [a, b, d], ["s"]), N("SequenceAt", ["s", p], ["out"])],
                error="position out of range"),
        seq_out("SequenceAt", "error_empty", [i64(0)],
                lambda p: [N("SequenceEmpty", [], ["s"]), N("SequenceAt", ["s", p], ["out"])],
                error="position out of range"),
    ]
    insert = lambda pos: (lambda a, b, d, *p: [N("SequenceConstruct", [a, b], ["s"]),
                                                N("SequenceInsert", ["s", d] + list(p), ["s1"]), concat0("s1")])
    cases += [
        seq_out("SequenceInsert", "append_to_empty", rows(2, 1),
                lambda a, b: [N("SequenceEmpty", [], ["s"]), N("SequenceInsert", ["s", a], ["s1"]),
                              N("SequenceInsert", ["s1", b], ["s2"]), concat0("s2")]),
        seq_out("SequenceInsert", "append", rows(2, 1, 4), insert(None)),
        seq_out("SequenceInsert", "front", rows(2, 1, 4) + [i64(0)], insert(0)),
        seq_out("SequenceInsert", "negative", rows(2, 1, 4) + [i64(-1)], insert(-1)),
        seq_out("SequenceInsert", "negative_front", rows(2, 1, 4) + [i64(-2)], insert(-2)),
        seq_out("SequenceInsert", "end_position", rows(2, 1, 4) + [i64(2)], insert(2)),
        seq_out("SequenceInsert", "error_past_end", rows(2, 1, 4) + [i64(3)], insert(3),
                error="position out of range"),
        seq_out("SequenceInsert", "error_before_start", rows(2, 1, 4) + [i64(-3)], insert(-3),
                error="position out of range"),
        seq_out("SequenceInsert", "error_wrong_type", [ints(2, 3)],
                lambda a: [N("SequenceEmpty", [], ["s"]), N("SequenceInsert", ["s", a], ["s1"]), concat0("s1")],
                error="tensor of another element type"),
    ]
    erase = lambda a, b, d, *p: [N("SequenceConstruct", [a, b, d], ["s"]),
                                 N("SequenceErase", ["s"] + list(p), ["s1"]), concat0("s1")]
    cases += [
        seq_out("SequenceErase", "default_last", rows(2, 1, 4), erase),
        seq_out("SequenceErase", "first", rows(2, 1, 4) + [i64(0)], erase),
        seq_out("SequenceErase", "negative_middle", rows(2, 1, 4) + [i64(-2)], erase),
        seq_out("SequenceErase", "error_past_end", rows(2, 1, 4) + [i64(3)], erase,
                error="position out of range"),
        seq_out("SequenceErase", "error_before_start", rows(2, 1, 4) + [i64(-4)], erase,
                error="position out of range"),
        seq_out("SequenceErase", "error_empty", [],
                lambda: [N("SequenceEmpty", [], ["s"]), N("SequenceErase", ["s"], ["s1"]),
                         N("SequenceLength", ["s1"], ["out"])], error="erase from an empty sequence", elem=INT64),
        # An edit makes a new sequence: the one it was made from keeps its elements.
        graph_case("SequenceInsert", "source_kept", rows(2, 1),
                   lambda a, b: [N("SequenceConstruct", [a], ["s"]), N("SequenceInsert", ["s", b], ["s1"]),
                                 N("SequenceLength", ["s"], ["n0"]), N("SequenceLength", ["s1"], ["n1"])],
                   [("n0", INT64), ("n1", INT64)]),
        graph_case("SequenceErase", "source_kept", rows(2, 1),
                   lambda a, b: [N("SequenceConstruct", [a, b], ["s"]), N("SequenceErase", ["s"], ["s1"]),
                                 N("SequenceLength", ["s1"], ["n1"]), N("ConcatFromSequence", ["s"], ["all"], axis=0)],
                   [("n1", INT64), ("all", FLOAT)]),
        # SequenceLength
        seq_out("SequenceLength", "of_split", [f(5, 2)],
                lambda a: [N("SplitToSequence", [a], ["s"]), N("SequenceLength", ["s"], ["out"])], elem=INT64),
        seq_out("SequenceLength", "after_insert_and_erase", rows(2, 1),
                lambda a, b: [N("SequenceConstruct", [a, b], ["s"]), N("SequenceInsert", ["s", a], ["s1"]),
                              N("SequenceInsert", ["s1", b], ["s2"]), N("SequenceErase", ["s2"], ["s3"]),
                              N("SequenceLength", ["s3"], ["out"])], elem=INT64),
    ]
    return cases


def concat_from_sequence_cases():
    def cfs(name, inputs, error=None, elem=FLOAT, **attrs):
        return seq_out("ConcatFromSequence", name, inputs,
                       lambda *xs: [N("SequenceConstruct", list(xs), ["s"]),
                                    N("ConcatFromSequence", ["s"], ["out"], **attrs)], error=error, elem=elem)
    return [
        cfs("axis0", [f(2, 3), f(1, 3), f(4, 3)], axis=0),
        cfs("axis1", [f(2, 3), f(2, 1), f(2, 4)], axis=1),
        cfs("axis_negative", [f(2, 3, 2), f(2, 3, 1)], axis=-1),
        cfs("single_element", [f(2, 3)], axis=1),
        cfs("zero_size_element", [f(3, 2), f(3, 0), f(3, 1)], axis=1),
        cfs("int64", [ints(2, 2), ints(2, 3)], axis=1, elem=INT64),
        cfs("bool", [bools(2), bools(3)], axis=0, elem=BOOL),
        cfs("int8", [ints(2, 2, dtype=np.int8), ints(2, 2, dtype=np.int8)], axis=0, new_axis=1, elem=T.INT8),
        cfs("new_axis_first", [f(2, 3), f(2, 3), f(2, 3)], axis=0, new_axis=1),
        cfs("new_axis_middle", [f(2, 3), f(2, 3)], axis=1, new_axis=1),
        cfs("new_axis_last", [f(2, 3), f(2, 3)], axis=2, new_axis=1),
        cfs("new_axis_negative_last", [f(2, 3), f(2, 3)], axis=-1, new_axis=1),
        cfs("new_axis_negative_first", [f(2, 3), f(2, 3)], axis=-3, new_axis=1),
        cfs("new_axis_scalars", [f(), f(), f()], axis=0, new_axis=1),
        cfs("error_mismatched_dims", [f(2, 3), f(3, 3)], axis=1, error="non-axis dimensions differ"),
        cfs("error_stack_mismatched_dims", [f(2, 3), f(1, 3)], axis=0, new_axis=1,
            error="stacked elements of different shapes"),
        cfs("error_rank_mismatch", [f(2, 3), f(3)], axis=0, error="elements of different ranks"),
        cfs("error_axis_out_of_range", [f(2, 3), f(2, 3)], axis=2, error="axis out of range"),
        cfs("error_new_axis_out_of_range", [f(2, 3), f(2, 3)], axis=-4, new_axis=1, error="axis out of range"),
        cfs("error_scalars", [f(), f()], axis=0, error="scalars cannot be joined"),
        seq_out("ConcatFromSequence", "error_empty_sequence", [],
                lambda: [N("SequenceEmpty", [], ["s"]), N("ConcatFromSequence", ["s"], ["out"], axis=0)],
                error="empty sequence"),
    ]


def split_to_sequence_cases():
    """Each case returns the piece count, the first and the last piece."""
    def sts(name, inputs, error=None, elem=FLOAT, **attrs):
        return graph_case("SplitToSequence", name, inputs,
                          lambda *xs: [N("Constant", [], ["first_at"], value=const("v0", 0, np.int64)),
                                       N("Constant", [], ["last_at"], value=const("v1", -1, np.int64)),
                                       N("SplitToSequence", list(xs), ["s"], **attrs),
                                       N("SequenceLength", ["s"], ["count"]),
                                       N("SequenceAt", ["s", "first_at"], ["first"]),
                                       N("SequenceAt", ["s", "last_at"], ["last"])],
                          [("count", INT64), ("first", elem), ("last", elem)], error=error)
    return [
        sts("default_axis0", [f(3, 4)]),
        sts("axis1", [f(3, 4)], axis=1),
        sts("axis_negative", [f(2, 3, 4)], axis=-2),
        sts("no_keepdims", [f(3, 4)], axis=1, keepdims=0),
        sts("no_keepdims_middle_axis", [f(2, 3, 4)], axis=1, keepdims=0),
        sts("scalar_split_even", [f(3, 4), i64(2)], axis=1),
        sts("scalar_split_uneven", [f(3, 5), i64(2)], axis=1),
        sts("scalar_split_larger_than_axis", [f(3, 4), i64(5)], axis=1),
        sts("list_split", [f(3, 4), i64([1, 3])], axis=1),
        sts("list_split_zero_piece", [f(3, 4), i64([0, 4])], axis=1),
        sts("list_split_keepdims_ignored", [f(3, 4), i64([1, 1, 1, 1])], axis=1, keepdims=0),
        sts("list_split_constant", [f(4, 3), c(i64([3, 1]))]),
        sts("int32_split", [f(3, 4), arr([2, 2], np.int32)], axis=1),
        sts("int64_input", [ints(4, 3), i64([1, 2, 1])], elem=INT64),
        graph_case("SplitToSequence", "empty_axis", [f(0, 4)],
                   lambda a: [N("SplitToSequence", [a], ["s"]), N("SequenceLength", ["s"], ["out"])],
                   [("out", INT64)]),
        sts("error_sizes_sum", [f(3, 4), i64([1, 2])], axis=1, error="split sizes do not add up"),
        sts("error_negative_size", [f(3, 4), i64([-1, 5])], axis=1, error="negative split size"),
        sts("error_zero_scalar_split", [f(3, 4), i64(0)], axis=1, error="split size not positive"),
        sts("error_axis_out_of_range", [f(3, 4)], axis=2, error="axis out of range"),
    ]


# ---------------------------------------------------------------------------

def if_cases():
    add_sub = lambda: (body("then", [N("Add", ["x", "y"], ["t"])], [], [("t", FLOAT, None)]),
                       body("else", [N("Sub", ["x", "y"], ["e"])], [], [("e", FLOAT, None)]))

    def if_case(name, cond, branches, inputs=None, outs=(("out", FLOAT),), error=None):
        then_b, else_b = branches
        ins = [cond] + (inputs if inputs is not None else [f(2, 3), f(3)])
        return graph_case("If", name, ins,
                          lambda cnd, a, b: [N("Identity", [a], ["x"]), N("Identity", [b], ["y"]),
                                             N("If", [cnd], [o for o, _ in outs], then_branch=then_b,
                                               else_branch=else_b)],
                          list(outs), error=error)

    # Outputs of different shapes and counts per branch.
    then_id = body("then", [N("Identity", ["x"], ["t"])], [], [("t", FLOAT, None)])
    else_sum = body("else", [N("ReduceSum", ["x"], ["e"], keepdims=0)], [], [("e", FLOAT, None)])
    two = (body("then", [N("Add", ["x", "y"], ["t0"]), N("Shape", ["x"], ["t1"])], [],
                [("t0", FLOAT, None), ("t1", INT64, None)]),
           body("else", [N("Mul", ["x", "y"], ["e0"]), N("Shape", ["y"], ["e1"])], [],
                [("e0", FLOAT, None), ("e1", INT64, None)]))
    with_init = (body("then", [N("Mul", ["x", "k"], ["t"])], [], [("t", FLOAT, None)], [const("k", [2.0, 3.0, 4.0])]),
                 body("else", [N("Constant", [], ["e"], value=const("v", [[1.0, 2.0, 3.0]]))], [],
                      [("e", FLOAT, None)]))
    # A branch that builds a sequence, and one that splits: sequences leave the If.
    seqs = (body("then", [N("SequenceConstruct", ["x", "x"], ["t"])], [], [("t", FLOAT, None)]),
            body("else", [N("SplitToSequence", ["x"], ["e"], axis=0)], [], [("e", FLOAT, None)]))
    for b in seqs:
        b.output[0].type.CopyFrom(helper.make_sequence_type_proto(helper.make_tensor_type_proto(FLOAT, None)))
    disagree = (then_id, two[1])

    def nested(cond2):
        # The inner If reads x from the top graph and u from the outer branch.
        inner_then = body("inner_then", [N("Add", ["u", "x"], ["it"])], [], [("it", FLOAT, None)])
        inner_else = body("inner_else", [N("Sub", ["u", "y"], ["ie"])], [], [("ie", FLOAT, None)])
        outer_then = body("then", [N("Mul", ["x", "y"], ["u"]),
                                   N("If", [cond2], ["t"], then_branch=inner_then, else_branch=inner_else)],
                          [], [("t", FLOAT, None)])
        outer_else = body("else", [N("Neg", ["x"], ["e"])], [], [("e", FLOAT, None)])
        return outer_then, outer_else

    cases = [
        if_case("then_branch", arr(True, np.bool_), add_sub()),
        if_case("else_branch", arr(False, np.bool_), add_sub()),
        if_case("cond_one_element", arr([True], np.bool_), add_sub()),
        if_case("branch_shapes_differ_then", arr(True, np.bool_), (then_id, else_sum)),
        if_case("branch_shapes_differ_else", arr(False, np.bool_), (then_id, else_sum)),
        if_case("two_outputs", arr(False, np.bool_), two, outs=(("o0", FLOAT), ("o1", INT64))),
        if_case("branch_initializer_then", arr(True, np.bool_), with_init, inputs=[f(2, 3), f(3)]),
        if_case("branch_constant_else", arr(False, np.bool_), with_init, inputs=[f(2, 3), f(3)]),
        if_case("constant_cond", c(arr(False, np.bool_)), add_sub()),
        graph_case("If", "sequence_output_then", [arr(True, np.bool_), f(2, 3)],
                   lambda cnd, a: [N("Identity", [a], ["x"]),
                                   N("If", [cnd], ["s"], then_branch=seqs[0], else_branch=seqs[1]),
                                   N("ConcatFromSequence", ["s"], ["out"], axis=0)], [("out", FLOAT)]),
        graph_case("If", "sequence_output_else", [arr(False, np.bool_), f(2, 3)],
                   lambda cnd, a: [N("Identity", [a], ["x"]),
                                   N("If", [cnd], ["s"], then_branch=seqs[0], else_branch=seqs[1]),
                                   N("ConcatFromSequence", ["s"], ["out"], axis=0)], [("out", FLOAT)]),
    ]
    for name, c1, c2 in [("nested_then_then", True, True), ("nested_then_else", True, False),
                         ("nested_else", False, True)]:
        cases.append(graph_case("If", name, [arr(c1, np.bool_), arr(c2, np.bool_), f(2, 3), f(3)],
                                lambda cnd, cnd2, a, b: [N("Identity", [a], ["x"]), N("Identity", [b], ["y"]),
                                                         N("If", [cnd], ["out"], then_branch=nested(cnd2)[0],
                                                           else_branch=nested(cnd2)[1])],
                                [("out", FLOAT)]))
    cases += [
        if_case("error_cond_two_elements", arr([True, False], np.bool_), add_sub(), error="condition of 2 elements"),
        if_case("error_branches_disagree", arr(True, np.bool_), disagree, error="branches with different output counts"),
    ]
    return cases


# ---------------------------------------------------------------------------

def loop_cases():
    it = ("i", INT64, [])
    cin = ("c", BOOL, [])

    # Carried x grows by one a trip, the scan output is 2x; the body's
    # condition is i < 2 (stops after three trips when nothing else does).
    def count_body(scan_shape=None):
        return body("body", [N("Add", ["x_in", "one"], ["x_out"]), N("Mul", ["x_out", "two"], ["scan"]),
                             N("Less", ["i", "limit"], ["c_out"])],
                    [it, cin, ("x_in", FLOAT, None)],
                    [("c_out", BOOL, []), ("x_out", FLOAT, None), ("scan", FLOAT, scan_shape)],
                    [const("one", 1.0), const("two", 2.0), const("limit", 2, np.int64)])

    def loop(name, inputs, loop_inputs, b, outs=(("x_final", FLOAT), ("scans", FLOAT)), error=None, pre=None,
             post=()):
        loop_outs = [o for o, _ in outs] if not post else ["s_final"]
        return graph_case("Loop", name, inputs,
                          lambda *xs: (pre(*xs) if pre else [])
                          + [N("Loop", loop_inputs(*xs), loop_outs, body=b)] + list(post), list(outs), error=error)

    # Only scan outputs, among them the iteration number.
    iter_body = body("body", [N("Identity", ["c"], ["c_out"]), N("Identity", ["i"], ["i_scan"]),
                              N("Mul", ["w", "w"], ["w_scan"])],
                     [it, cin], [("c_out", BOOL, []), ("i_scan", INT64, None), ("w_scan", FLOAT, None)])
    # The body reads outer values: w (a graph input) and v (computed outside).
    capture_body = body("body", [N("Mul", ["x_in", "w"], ["m"]), N("Add", ["m", "v"], ["x_out"]),
                                 N("Identity", ["c"], ["c_out"])],
                        [it, cin, ("x_in", FLOAT, None)], [("c_out", BOOL, []), ("x_out", FLOAT, None)])
    # A sequence carried through the loop, one element inserted per trip.
    seq_body = body("body", [N("Cast", ["i"], ["fi"], to=FLOAT), N("Mul", ["w", "fi"], ["e"]),
                             N("SequenceInsert", ["s_in", "e"], ["s_out"]), N("Identity", ["c"], ["c_out"])],
                    [it, cin, ("s_in", FLOAT, None)], [("c_out", BOOL, []), ("s_out", FLOAT, None)])
    for v in (seq_body.input[2], seq_body.output[1]):
        v.type.CopyFrom(helper.make_sequence_type_proto(helper.make_tensor_type_proto(FLOAT, None)))
    # A carried value whose shape changes every trip (y grows by w's rows).
    grow_body = body("body", [N("Concat", ["y_in", "w"], ["y_out"], axis=0), N("Identity", ["c"], ["c_out"])],
                     [it, cin, ("y_in", FLOAT, None)], [("c_out", BOOL, []), ("y_out", FLOAT, None)])
    bad_scan_body = body("body", [N("Concat", ["y_in", "w"], ["y_out"], axis=0), N("Identity", ["c"], ["c_out"]),
                                  N("Identity", ["y_out"], ["scan"])],
                         [it, cin, ("y_in", FLOAT, None)],
                         [("c_out", BOOL, []), ("y_out", FLOAT, None), ("scan", FLOAT, None)])
    # An If inside the body picks by the parity of the trip.
    parity_then = body("then", [N("Add", ["x_in", "w"], ["t"])], [], [("t", FLOAT, None)])
    parity_else = body("else", [N("Sub", ["x_in", "w"], ["e"])], [], [("e", FLOAT, None)])
    if_body = body("body", [N("Mod", ["i", "two"], ["r"]), N("Equal", ["r", "zero"], ["even"]),
                            N("If", ["even"], ["x_out"], then_branch=parity_then, else_branch=parity_else),
                            N("Identity", ["c"], ["c_out"])],
                   [it, cin, ("x_in", FLOAT, None)], [("c_out", BOOL, []), ("x_out", FLOAT, None)],
                   [const("two", 2, np.int64), const("zero", 0, np.int64)])
    # A loop in the body: the inner one adds w to x as often as the outer trip number.
    inner = body("inner", [N("Add", ["z_in", "w"], ["z_out"]), N("Identity", ["c2"], ["c2_out"])],
                 [("j", INT64, []), ("c2", BOOL, []), ("z_in", FLOAT, None)],
                 [("c2_out", BOOL, []), ("z_out", FLOAT, None)])
    nested_body = body("body", [N("Loop", ["i", "", "x_in"], ["x_out"], body=inner), N("Identity", ["c"], ["c_out"]),
                                N("Identity", ["x_out"], ["scan"])],
                       [it, cin, ("x_in", FLOAT, None)],
                       [("c_out", BOOL, []), ("x_out", FLOAT, None), ("scan", FLOAT, None)])
    wrong_arity = body("body", [N("Identity", ["c"], ["c_out"]), N("Identity", ["x_in"], ["x_out"])],
                       [it, cin, ("x_in", FLOAT, None), ("extra", FLOAT, None)],
                       [("c_out", BOOL, []), ("x_out", FLOAT, None)])

    mx = lambda m, x: [m, "", x]
    return [
        loop("trip_count", [i64(5), f(2, 3)], mx, count_body()),  # the body's condition stops it first
        loop("trip_count_stops_first", [i64(2), f(2, 3)], mx, count_body()),
        loop("cond_only", [arr(True, np.bool_), f(3)], lambda cnd, x: ["", cnd, x], count_body()),
        loop("trip_count_and_cond", [i64(1), arr(True, np.bool_), f(3)],
             lambda m, cnd, x: [m, cnd, x], count_body()),
        loop("cond_false", [arr(False, np.bool_), f(3)], lambda cnd, x: ["", cnd, x], count_body([3])),
        loop("no_trip_count_no_cond", [f(2)], lambda x: ["", "", x], count_body()),
        loop("zero_trips_declared_shape", [i64(0), f(2, 3)], mx, count_body([2, 3])),
        loop("zero_trips_symbolic_shape", [i64(0), f(2, 3)], mx, count_body(["n", 3])),
        loop("zero_trips_undeclared_shape", [i64(0), f(2, 3)], mx, count_body()),
        loop("negative_trip_count", [i64(-3), f(2, 3)], mx, count_body([2, 3])),
        loop("scan_outputs_only", [i64(4), f(2)], lambda m, w: [m, ""], iter_body,
             outs=(("iters", INT64), ("ws", FLOAT)), pre=lambda m, w: [N("Identity", [w], ["w"])]),
        loop("captures", [i64(3), f(2, 3), f(3), f(2, 3)], lambda m, w, v0, x: [m, "", x], capture_body,
             outs=(("x_final", FLOAT),),
             pre=lambda m, w, v0, x: [N("Identity", [w], ["w"]), N("Neg", [v0], ["v"])]),
        loop("sequence_carried", [i64(3), f(2)], lambda m, w: [m, "", "s0"], seq_body, outs=(("out", FLOAT),),
             pre=lambda m, w: [N("Identity", [w], ["w"]), N("SequenceEmpty", [], ["s0"])],
             post=[N("ConcatFromSequence", ["s_final"], ["out"], axis=0, new_axis=1)]),
        loop("carried_shape_grows", [i64(3), f(1, 2), f(2, 2)], lambda m, w, y: [m, "", y], grow_body,
             outs=(("y_final", FLOAT),), pre=lambda m, w, y: [N("Identity", [w], ["w"])]),
        loop("if_in_body", [i64(4), f(3), f(3)], lambda m, w, x: [m, "", x], if_body, outs=(("x_final", FLOAT),),
             pre=lambda m, w, x: [N("Identity", [w], ["w"])]),
        loop("nested_loop", [i64(3), f(2), f(2)], lambda m, w, x: [m, "", x], nested_body,
             pre=lambda m, w, x: [N("Identity", [w], ["w"])]),
        loop("error_scan_shape_changes", [i64(3), f(1, 2), f(1, 2)], lambda m, w, y: [m, "", y], bad_scan_body,
             outs=(("y_final", FLOAT), ("scans", FLOAT)), pre=lambda m, w, y: [N("Identity", [w], ["w"])],
             error="scan output of changing shape"),
        loop("error_body_arity", [i64(2), f(3)], mx, wrong_arity, outs=(("x_final", FLOAT),),
             error="body with the wrong number of inputs"),
        loop("error_trip_count_two_elements", [i64([2, 3]), f(3)], mx, count_body(), error="trip count of 2 elements"),
    ]


def cases():
    return (sequence_cases() + concat_from_sequence_cases() + split_to_sequence_cases() + if_cases()
            + loop_cases())
