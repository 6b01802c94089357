"""The two source networks and the keys file, as tools/convert-models reads
them from the pinned package."""

import importlib.machinery
import importlib.util
import os
import sys

import onnx

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
CONVERT = os.path.join(REPO, "tools", "convert-models")
sys.path.insert(0, CONVERT)

from graph_ir import from_onnx  # noqa: E402


def converter():
    """tools/convert-models/convert-models as a module."""
    loader = importlib.machinery.SourceFileLoader("convert_models", os.path.join(CONVERT, "convert-models"))
    spec = importlib.util.spec_from_loader("convert_models", loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    return mod


def load(cache):
    """(detection source model, recognition source model, keys) as ONNX
    protos and the list of key characters."""
    cm = converter()
    det_bytes, rec_bytes, keys_text = cm.members(cm.fetch(cache))
    return (onnx.load_from_string(det_bytes), onnx.load_from_string(rec_bytes),
            keys_text.rstrip("\n").split("\n"))


def graph(model):
    return from_onnx(model)
