"""Both source networks wrapped to the engine's input form, for training.

    det = engine_nets.Detector(source_detection_graph)
    prob = det(grey)        # (N, 1, H, W) grey - 0.5  ->  (N, 1, H, W) text probability
    rec = engine_nets.Recognizer(source_recognition_graph, keys)
    logp = rec(strips)      # (N, 1, 48, W) grey - 0.5 ->  (T, N, 97) log-probabilities

Only the source network's weights are trained; the input and output stages
around it are the converter's own (tools/convert-models/networks.py, built
from the same code), so what is learnt here is what the rewritten graph
computes. The detector gives the network's map before the growth and word
split stages, which only sharpen it for the engine's threshold. Training
exports `det.net` / `rec.net` with onnx_torch.export, in the source form the
converter reads.
"""

import numpy as np
import torch

import onnx_torch
import params
from graph_ir import Graph
from networks import _restore_spaces, class_columns, recognition_input


def _stage(build, inputs):
    """A weightless stage of the converter as a torch module."""
    g = Graph()
    g.inputs = [(name, [], np.float32) for name in inputs]
    g.outputs = [build(g, *inputs)]
    return onnx_torch.OnnxModule(g, frozen=set(g.consts))


class Detector(torch.nn.Module):
    def __init__(self, source):
        super().__init__()
        self.net = onnx_torch.OnnxModule(source)
        std = torch.tensor(params.DETECTION_STD, dtype=torch.float32).reshape(1, 3, 1, 1)
        mean = torch.tensor(params.DETECTION_MEAN, dtype=torch.float32).reshape(1, 3, 1, 1)
        self.register_buffer("scale", 1.0 / std)
        self.register_buffer("shift", (0.5 - mean) / std)

    def forward(self, grey):
        return self.net((grey * self.scale + self.shift).contiguous(memory_format=torch.channels_last))


class Recognizer(torch.nn.Module):
    """`space_boost` adds the converter's forced spaces over wide ink-free
    gaps; off by default, so that the network learns spaces itself."""

    def __init__(self, source, keys, space_boost=False):
        super().__init__()
        # The head is applied here to the engine's columns only: the full
        # 6625-class projection would cost a fifth of each training step.
        prod = source.producers()
        softmax = prod[source.outputs[0]]
        assert softmax.op == "Softmax", softmax
        add = prod[softmax.inputs[0]]
        matmul_out, bias = add.inputs if add.inputs[1] in source.consts else add.inputs[::-1]
        matmul = prod[matmul_out]
        assert add.op == "Add" and matmul.op == "MatMul" and matmul.inputs[1] in source.consts, (add, matmul)
        self.head = (matmul.inputs[1], bias)
        self.net = onnx_torch.OnnxModule(source, outputs=[matmul.inputs[0]], also=self.head)
        self.register_buffer("columns", torch.tensor(class_columns(keys), dtype=torch.int64))
        self.fill = _stage(recognition_input, ["lines"])
        self.spaces = _stage(_restore_spaces, ["strip", "logits"]) if space_boost else None

    def forward(self, lines):
        with torch.no_grad():   # weightless
            strip = self.fill(lines)
        # Channels-last runs this torch's depthwise convolutions several
        # times faster, backward too.
        features = self.net((2.0 * strip).expand(-1, 3, -1, -1).contiguous(memory_format=torch.channels_last))
        weight, bias = (self.net.const(name) for name in self.head)
        logits = onnx_torch.matmul(features, weight.index_select(1, self.columns)) \
            + bias.index_select(0, self.columns)
        if self.spaces is not None:
            logits = self.spaces(strip, logits)
        return torch.log_softmax(logits, dim=2).transpose(0, 1)

    @staticmethod
    def labels(text):
        """CTC targets for a line: label k + 1 for the k-th alphabet character
        (the first of the two "E")."""
        return [1 + params.DEFAULT_ALPHABET.index(ch) for ch in text]
