"""Fixture cases of the recurrent and tensor-algebra operators: GRU, LSTM,
Einsum and GridSample. Picked up by make_fixtures.py."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from make_fixtures import NONE, arr, build_model, c, case, f, i64, ints  # noqa: E402


def unused_outputs(*unused):
    """A build function that leaves the node outputs at `unused` unwired."""
    def build(cs, arrays):
        m = build_model(cs, arrays)
        node = m.graph.node[0]
        names = {node.output[k] for k in unused}
        for k in unused:
            node.output[k] = ""
        keep = [o for o in m.graph.output if o.name not in names]
        del m.graph.output[:]
        m.graph.output.extend(keep)
        return m
    return build


def seq_lens(*v):
    return arr(list(v), np.int32)


# ---------------------------------------------------------------------------
# GRU and LSTM share the shape conventions: X [T, B, I], W [D, G*H, I],
# R [D, G*H, H], B [D, 2*G*H], initial states [D, B, H].

T, B, I, H = 4, 3, 3, 4


def w(d, g, const=True):
    spec = f(d, g * H, I, lo=-1, hi=1)
    return c(spec) if const else spec


def r(d, g, const=True):
    spec = f(d, g * H, H, lo=-1, hi=1)
    return c(spec) if const else spec


def bias(d, g):
    return c(f(d, 2 * g * H, lo=-1, hi=1))


def state(d):
    return f(d, B, H, lo=-1, hi=1)


def x():
    return f(T, B, I)


DIRS = {"forward": 1, "reverse": 1, "bidirectional": 2}


def gru_cases():
    g = 3
    cases = []
    for dname, d in DIRS.items():
        a = dict(hidden_size=H, direction=dname)
        cases += [
            case("GRU", f"{dname}_plain", [x(), w(d, g), r(d, g)], a, outputs=2),
            case("GRU", f"{dname}_bias_initial_h", [x(), w(d, g), r(d, g), bias(d, g), NONE, state(d)], a,
                 outputs=2),
            case("GRU", f"{dname}_seq_lens", [x(), w(d, g), r(d, g), bias(d, g), seq_lens(4, 2, 0), state(d)], a,
                 outputs=2),
            case("GRU", f"{dname}_linear_before_reset",
                 [x(), w(d, g), r(d, g), bias(d, g), seq_lens(3, 4, 1), state(d)],
                 dict(a, linear_before_reset=1), outputs=2),
        ]
    cases += [
        case("GRU", "weights_as_inputs", [x(), w(1, g, False), r(1, g, False), f(1, 6 * H)],
             dict(hidden_size=H), outputs=2),
        case("GRU", "relu_tanh", [x(), w(1, g), r(1, g), bias(1, g)],
             dict(hidden_size=H, activations=["Relu", "Tanh"]), outputs=2),
        case("GRU", "leaky_hardsigmoid_alpha_beta", [x(), w(1, g), r(1, g), bias(1, g)],
             dict(hidden_size=H, activations=["HardSigmoid", "LeakyRelu"], activation_alpha=[0.3, 0.2],
                  activation_beta=[0.4]), outputs=2),
        case("GRU", "bidirectional_own_activations", [x(), w(2, g), r(2, g), bias(2, g), NONE, state(2)],
             dict(hidden_size=H, direction="bidirectional",
                  activations=["Sigmoid", "Tanh", "HardSigmoid", "Softsign"]), outputs=2),
        case("GRU", "clip", [f(T, B, I, lo=-4, hi=4), w(1, g), r(1, g), bias(1, g)],
             dict(hidden_size=H, clip=0.5), outputs=2),
        case("GRU", "clip_linear_before_reset", [f(T, B, I, lo=-4, hi=4), w(2, g), r(2, g), bias(2, g)],
             dict(hidden_size=H, clip=0.7, linear_before_reset=1, direction="bidirectional"), outputs=2),
        case("GRU", "only_y_h", [x(), w(2, g), r(2, g), bias(2, g), seq_lens(1, 4, 3)],
             dict(hidden_size=H, direction="bidirectional"), outputs=2, build=unused_outputs(0)),
        case("GRU", "only_y", [x(), w(1, g), r(1, g), bias(1, g)], dict(hidden_size=H, direction="reverse"),
             outputs=1),
        # 13 hidden units: the vector loops and their tails.
        case("GRU", "wide_hidden_bidirectional",
             [f(3, 5, 4), c(f(2, 3 * 13, 4, lo=-0.6, hi=0.6)), c(f(2, 3 * 13, 13, lo=-0.6, hi=0.6)),
              c(f(2, 6 * 13, lo=-1, hi=1)), seq_lens(3, 1, 2, 3, 0), f(2, 5, 13, lo=-1, hi=1)],
             dict(hidden_size=13, direction="bidirectional"), outputs=2),
        case("GRU", "wide_hidden_linear_before_reset_clip",
             [f(3, 5, 4), c(f(1, 3 * 13, 4, lo=-0.6, hi=0.6)), c(f(1, 3 * 13, 13, lo=-0.6, hi=0.6)),
              c(f(1, 6 * 13, lo=-1, hi=1)), NONE, f(1, 5, 13, lo=-1, hi=1)],
             dict(hidden_size=13, linear_before_reset=1, clip=0.9), outputs=2),
        case("GRU", "batch1_long", [f(9, 1, 5), c(f(1, 3 * 6, 5, lo=-1, hi=1)), c(f(1, 3 * 6, 6, lo=-1, hi=1)),
                                    c(f(1, 6 * 6, lo=-1, hi=1))], dict(hidden_size=6), outputs=2),
    ]
    cases += gru_lstm_activation_cases("GRU", g, 2)
    e = lambda name, inputs, fault, attrs: case("GRU", name, inputs, dict(dict(hidden_size=H), **attrs), outputs=2,
                                                  error=fault)
    cases += [
        e("error_hidden_size_mismatch", [x(), w(1, g), r(1, g)], "hidden size differs from R", dict(hidden_size=5)),
        e("error_w_gates", [x(), c(f(1, 2 * H, I)), r(1, g)], "W has the wrong number of rows", {}),
        e("error_input_size", [f(T, B, I + 1), w(1, g), r(1, g)], "X and W differ in input size", {}),
        e("error_directions", [x(), w(1, g), r(1, g)], "W has one direction but two are asked",
          dict(direction="bidirectional")),
        e("error_seq_len_too_long", [x(), w(1, g), r(1, g), NONE, seq_lens(5, 1, 1)],
          "a sequence length beyond the sequence", {}),
        e("error_activations_for_one_direction", [x(), w(2, g), r(2, g)], "two activations for two directions",
          dict(direction="bidirectional", activations=["Sigmoid", "Relu"])),
        e("error_unknown_activation", [x(), w(1, g), r(1, g)], "an activation of no known name",
          dict(activations=["Sigmoid", "Swish"])),
        e("error_initial_h_shape", [x(), w(1, g), r(1, g), NONE, NONE, f(1, B + 1, H)],
          "initial_h of the wrong shape", {}),
    ]
    return cases


def gru_lstm_activation_cases(op, g, per_dir):
    """Each activation the attributes allow, in the cell's last slot (g for
    GRU, h for LSTM) and, where it stays bounded, in the gate slot."""
    acts = [
        ("relu", ["Relu"], [], []),
        ("tanh", ["Tanh"], [], []),
        ("sigmoid", ["Sigmoid"], [], []),
        ("affine", ["Affine"], [0.7], [0.2]),
        ("leaky_relu_default", ["LeakyRelu"], [], []),
        ("thresholded_relu", ["ThresholdedRelu"], [0.3], []),
        ("scaled_tanh", ["ScaledTanh"], [1.5], [0.5]),
        ("hard_sigmoid_default", ["HardSigmoid"], [], []),
        ("elu", ["Elu"], [0.6], []),
        ("elu_default", ["Elu"], [], []),
        ("softsign", ["Softsign"], [], []),
        ("softplus", ["Softplus"], [], []),
    ]
    cases = []
    d = 1
    for name, last, alpha, beta in acts:
        gate = ["Sigmoid", "Tanh"][:per_dir - 1]
        attrs = dict(hidden_size=H, activations=gate + last)
        if alpha:
            attrs["activation_alpha"] = alpha
        if beta:
            attrs["activation_beta"] = beta
        inputs = [x(), w(d, g), r(d, g), bias(d, g)]
        cases.append(case(op, f"activation_{name}", inputs, attrs, outputs=2))
    # The gate slot, with a cell activation that takes alpha too, so the
    # order of consumption shows.
    cases.append(case(op, "gate_activations_consume_alpha_in_order", [x(), w(d, g), r(d, g), bias(d, g)],
                      dict(hidden_size=H, activations=["HardSigmoid"] + ["LeakyRelu"] * (per_dir - 1),
                           activation_alpha=[0.25, 0.1, 0.3], activation_beta=[0.45]), outputs=2))
    return cases


def lstm_cases():
    g = 4
    cases = []
    for dname, d in DIRS.items():
        a = dict(hidden_size=H, direction=dname)
        cases += [
            case("LSTM", f"{dname}_plain", [x(), w(d, g), r(d, g)], a, outputs=3),
            case("LSTM", f"{dname}_bias_initial_states",
                 [x(), w(d, g), r(d, g), bias(d, g), NONE, state(d), state(d)], a, outputs=3),
            case("LSTM", f"{dname}_seq_lens",
                 [x(), w(d, g), r(d, g), bias(d, g), seq_lens(4, 2, 0), state(d), state(d)], a, outputs=3),
            case("LSTM", f"{dname}_peepholes",
                 [x(), w(d, g), r(d, g), bias(d, g), seq_lens(3, 4, 1), state(d), state(d),
                  c(f(d, 3 * H, lo=-1, hi=1))], a, outputs=3),
        ]
    cases += [
        case("LSTM", "weights_as_inputs", [x(), w(1, g, False), r(1, g, False), f(1, 8 * H)],
             dict(hidden_size=H), outputs=3),
        case("LSTM", "initial_c_only", [x(), w(1, g), r(1, g), bias(1, g), NONE, NONE, state(1)],
             dict(hidden_size=H), outputs=3),
        case("LSTM", "input_forget", [x(), w(1, g), r(1, g), bias(1, g), NONE, state(1), state(1)],
             dict(hidden_size=H, input_forget=1), outputs=3),
        case("LSTM", "input_forget_peepholes_bidirectional",
             [x(), w(2, g), r(2, g), bias(2, g), seq_lens(2, 4, 3), state(2), state(2), c(f(2, 3 * H, lo=-1, hi=1))],
             dict(hidden_size=H, input_forget=1, direction="bidirectional"), outputs=3),
        case("LSTM", "clip", [f(T, B, I, lo=-4, hi=4), w(1, g), r(1, g), bias(1, g), NONE, state(1),
                              f(1, B, H, lo=-3, hi=3)], dict(hidden_size=H, clip=0.6), outputs=3),
        case("LSTM", "clip_peepholes_bidirectional",
             [f(T, B, I, lo=-4, hi=4), w(2, g), r(2, g), bias(2, g), NONE, NONE, f(2, B, H, lo=-3, hi=3),
              c(f(2, 3 * H, lo=-1, hi=1))],
             dict(hidden_size=H, clip=0.8, direction="bidirectional"), outputs=3),
        case("LSTM", "relu_tanh_relu", [x(), w(1, g), r(1, g), bias(1, g)],
             dict(hidden_size=H, activations=["Sigmoid", "Relu", "Tanh"]), outputs=3),
        case("LSTM", "bidirectional_own_activations", [x(), w(2, g), r(2, g), bias(2, g)],
             dict(hidden_size=H, direction="bidirectional",
                  activations=["Sigmoid", "Tanh", "Tanh", "HardSigmoid", "Softsign", "Relu"],
                  activation_alpha=[0.3], activation_beta=[0.4]), outputs=3),
        case("LSTM", "only_y_c", [x(), w(1, g), r(1, g), bias(1, g), seq_lens(2, 3, 4)],
             dict(hidden_size=H, direction="reverse"), outputs=3, build=unused_outputs(0, 1)),
        case("LSTM", "only_y_and_y_c", [x(), w(2, g), r(2, g), bias(2, g)],
             dict(hidden_size=H, direction="bidirectional"), outputs=3, build=unused_outputs(1)),
        case("LSTM", "only_y", [x(), w(1, g), r(1, g), bias(1, g)], dict(hidden_size=H), outputs=1),
        case("LSTM", "wide_hidden_bidirectional_peepholes_clip",
             [f(3, 5, 4), c(f(2, 4 * 13, 4, lo=-0.6, hi=0.6)), c(f(2, 4 * 13, 13, lo=-0.6, hi=0.6)),
              c(f(2, 8 * 13, lo=-1, hi=1)), seq_lens(3, 1, 2, 3, 0), f(2, 5, 13, lo=-1, hi=1),
              f(2, 5, 13, lo=-2, hi=2), c(f(2, 3 * 13, lo=-1, hi=1))],
             dict(hidden_size=13, direction="bidirectional", clip=1.5), outputs=3),
        case("LSTM", "batch1_long", [f(9, 1, 5), c(f(1, 4 * 6, 5, lo=-1, hi=1)), c(f(1, 4 * 6, 6, lo=-1, hi=1)),
                                     c(f(1, 8 * 6, lo=-1, hi=1))], dict(hidden_size=6), outputs=3),
    ]
    cases += gru_lstm_activation_cases("LSTM", g, 3)
    e = lambda name, inputs, fault, attrs: case("LSTM", name, inputs, dict(dict(hidden_size=H), **attrs), outputs=3,
                                                  error=fault)
    cases += [
        e("error_r_shape", [x(), w(1, g), c(f(1, 4 * H, H + 1))], "R of the wrong shape", {}),
        e("error_bias_length", [x(), w(1, g), r(1, g), c(f(1, 4 * H))], "B of the wrong length", {}),
        e("error_peepholes_length", [x(), w(1, g), r(1, g), NONE, NONE, NONE, NONE, c(f(1, 2 * H))],
          "P of the wrong length", {}),
        e("error_initial_c_shape", [x(), w(1, g), r(1, g), NONE, NONE, NONE, f(2, B, H)],
          "initial_c of the wrong shape", {}),
        e("error_seq_lens_count", [x(), w(1, g), r(1, g), NONE, seq_lens(4, 4)],
          "sequence_lens of the wrong length", {}),
        e("error_activations_for_one_direction", [x(), w(2, g), r(2, g)], "three activations for two directions",
          dict(direction="bidirectional", activations=["Sigmoid", "Softsign", "Tanh"])),
        e("error_x_rank", [f(T, B), w(1, g), r(1, g)], "X of rank 2", {}),
    ]
    return cases


# ---------------------------------------------------------------------------

def einsum_cases():
    e = lambda name, eq, inputs, **kw: case("Einsum", name, inputs, dict(equation=eq), **kw)
    cases = [
        e("matmul", "ij,jk->ik", [f(3, 4), f(4, 5)]),
        e("matmul_implicit", "ij,jk", [f(3, 4), f(4, 5)]),
        e("matmul_transposed_out", "ij,jk->ki", [f(3, 4), f(4, 5)]),
        e("batch_matmul", "bij,bjk->bik", [f(2, 3, 4), f(2, 4, 5)]),
        e("attention_scores", "bhqd,bhkd->bhqk", [f(2, 2, 3, 4), f(2, 2, 5, 4)]),
        e("transpose", "ij->ji", [f(3, 4)]),
        e("transpose_implicit", "ba", [f(3, 4)]),
        e("permute3", "abc->cab", [f(2, 3, 4)]),
        e("trace", "ii", [f(4, 4)]),
        e("trace_explicit", "ii->", [f(4, 4)]),
        e("diagonal", "ii->i", [f(4, 4)]),
        e("diagonal_of_batch", "bii->bi", [f(2, 3, 3)]),
        e("diagonal_kept_other", "iji->ij", [f(3, 2, 3)]),
        e("sum_all", "ij->", [f(3, 4)]),
        e("sum_rows", "ij->i", [f(3, 4)]),
        e("outer", "i,j->ij", [f(3), f(4)]),
        e("dot", "i,i", [f(5), f(5)]),
        e("hadamard", "ij,ij->ij", [f(3, 4), f(3, 4)]),
        e("contract_and_sum_one_side", "ij,jk->i", [f(3, 4), f(4, 5)]),
        e("sum_index_of_one_operand", "ik,jl->ij", [f(2, 3), f(4, 5)]),
        e("three_operands", "ij,jk,kl->il", [f(2, 3), f(3, 4), f(4, 2)]),
        e("three_operands_shared_batch", "bi,bj,bk->bijk", [f(2, 3), f(2, 2), f(2, 2)]),
        e("bilinear", "bn,anm,bm->ba", [f(2, 3), f(4, 3, 5), f(2, 5)]),
        e("ellipsis_matmul", "...ij,...jk->...ik", [f(2, 3, 4), f(2, 4, 5)]),
        e("ellipsis_broadcast", "...ij,...jk->...ik", [f(2, 1, 3, 4), f(1, 5, 4, 2)]),
        e("ellipsis_broadcast_one", "...ij,...jk->...ik", [f(1, 3, 4), f(2, 4, 5)]),
        e("ellipsis_implicit", "...ij,...jk", [f(2, 3, 4), f(2, 4, 5)]),
        e("ellipsis_trailing", "i...->...i", [f(3, 2, 4)]),
        e("ellipsis_middle", "a...c->ca...", [f(2, 3, 4, 5)]),
        e("ellipsis_diagonal", "...ii->...i", [f(2, 3, 3)]),
        e("ellipsis_empty", "...ij->...ji", [f(3, 4)]),
        e("uppercase", "Ab,bC->AC", [f(3, 4), f(4, 2)]),
        e("spaces", "ij, jk -> ik", [f(3, 4), f(4, 5)]),
        e("scalar_operand", ",ij->ij", [f(), f(3, 4)]),
        e("int64", "ij,jk->ik", [ints(3, 4), ints(4, 2)]),
        e("int64_trace", "ii", [ints(4, 4)]),
        e("int32_outer", "i,j->ij", [arr([1, -2, 3], np.int32), arr([4, 5], np.int32)]),
        e("zero_size_contraction", "ij,jk->ik", [f(3, 0), f(0, 4)]),
        e("larger_matmul", "ij,kj->ik", [f(17, 33), f(9, 33)]),
    ]
    err = lambda name, eq, inputs, fault: case("Einsum", name, inputs, dict(equation=eq), error=fault)
    cases += [
        err("error_operand_count", "ij,jk->ik", [f(3, 4)], "two terms for one operand"),
        err("error_letters_vs_rank", "ijk,jk->ik", [f(3, 4), f(4, 5)], "three letters for a rank-2 operand"),
        err("error_inconsistent_sizes", "ij,jk->ik", [f(3, 4), f(5, 2)], "j is 4 and 5"),
        err("error_diagonal_sizes", "ii->i", [f(3, 4)], "i is 3 and 4"),
        err("error_output_letter_unknown", "ij->ik", [f(3, 4)], "output letter not in the inputs"),
        err("error_output_letter_twice", "ij->ii", [f(3, 4)], "output letter repeated"),
        err("error_ellipsis_not_in_output", "...ij->ij", [f(2, 3, 4)], "ellipsis in the inputs only"),
        err("error_bad_character", "i1,1k->ik", [f(3, 4), f(4, 5)], "a digit in the equation"),
    ]
    return cases


# ---------------------------------------------------------------------------

def grid_sample_cases():
    cases = []
    for mode in ["bilinear", "nearest", "bicubic"]:
        for pad in ["zeros", "border", "reflection"]:
            for ac in [0, 1]:
                cases.append(case("GridSample", f"{mode}_{pad}_align{ac}",
                                  [f(2, 2, 3, 4), f(2, 3, 5, 2, lo=-1.4, hi=1.4)],
                                  dict(mode=mode, padding_mode=pad, align_corners=ac), opset=16))
    for mode in ["bilinear", "nearest", "bicubic"]:
        for ac in [0, 1]:
            cases.append(case("GridSample", f"{mode}_reflection_far_align{ac}",
                              [f(1, 1, 3, 4), f(1, 4, 6, 2, lo=-5, hi=5)],
                              dict(mode=mode, padding_mode="reflection", align_corners=ac), opset=16))
    cases += [
        case("GridSample", "defaults", [f(1, 3, 4, 4), f(1, 2, 3, 2, lo=-1.2, hi=1.2)], opset=16),
        case("GridSample", "border_far", [f(1, 2, 3, 3), f(1, 3, 3, 2, lo=-4, hi=4)],
             dict(padding_mode="border"), opset=16),
        case("GridSample", "bicubic_border_far", [f(1, 1, 4, 3), f(1, 3, 4, 2, lo=-3, hi=3)],
             dict(mode="bicubic", padding_mode="border"), opset=16),
        case("GridSample", "single_pixel_input", [f(1, 2, 1, 1), f(1, 2, 2, 2, lo=-1.5, hi=1.5)],
             dict(mode="bilinear", padding_mode="reflection", align_corners=1), opset=16),
        case("GridSample", "larger", [f(1, 3, 16, 20), f(1, 9, 11, 2, lo=-1.1, hi=1.1)], opset=16),
        case("GridSample", "opset20_linear", [f(1, 2, 3, 4), f(1, 3, 3, 2, lo=-1.3, hi=1.3)],
             dict(mode="linear"), opset=20),
        case("GridSample", "opset20_cubic", [f(1, 2, 3, 4), f(1, 3, 3, 2, lo=-1.3, hi=1.3)],
             dict(mode="cubic", padding_mode="border"), opset=20),
    ]
    err = lambda name, inputs, fault, attrs=None: case("GridSample", name, inputs, attrs, opset=16, error=fault)
    cases += [
        err("error_grid_last_dim", [f(1, 1, 3, 3), f(1, 2, 2, 3)], "grid's last axis is not 2"),
        err("error_batch_mismatch", [f(2, 1, 3, 3), f(1, 2, 2, 2)], "grid and X differ in batch"),
        err("error_rank", [f(1, 3, 3), f(1, 2, 2, 2)], "X of rank 3"),
    ]
    return cases


def cases():
    return gru_cases() + lstm_cases() + einsum_cases() + grid_sample_cases()
