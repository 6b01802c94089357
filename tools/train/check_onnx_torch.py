#!/usr/bin/python3
"""Checks onnx_torch against onnxruntime on both networks, as the package
ships them and as tools/convert-models rewrites them, and checks that an
export with changed weights runs in onnxruntime as it runs in torch and is
still accepted by the converter.

  /usr/bin/python3 tools/train/check_onnx_torch.py [--cache DIR] [--node-path DIR]

Needs onnxruntime-node: --node-path names its node_modules folder, by default
$ONNXRUNTIME_NODE_DIR/node_modules, or without that variable the one that
bench/runtime-vs-onnxruntime installs ($TMPDIR/scanlet-bench-cache/ort).
Exits 1 when any case differs by more than the tolerance.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import onnx
import torch

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import engine_nets  # noqa: E402
import onnx_torch  # noqa: E402
import params  # noqa: E402
import sources  # noqa: E402
from graph_ir import from_onnx, to_onnx  # noqa: E402
from networks import convert_detection, convert_recognition  # noqa: E402

TOLERANCE = 1e-4


def run_ort(model, x, node_path, work):
    os.makedirs(work, exist_ok=True)
    onnx.save(model, os.path.join(work, "model.onnx"))
    np.save(os.path.join(work, "input_0.npy"), x)
    env = dict(os.environ, NODE_PATH=node_path)
    res = subprocess.run(["node", os.path.join(REPO, "mdlx", "tests", "run_onnxruntime.js"), work],
                         env=env, capture_output=True, text=True)
    lines = [json.loads(s) for s in res.stdout.splitlines() if s.startswith("{")]
    if res.returncode != 0 or not lines or not lines[0].get("ok"):
        raise RuntimeError(f"onnxruntime failed: {res.stdout} {res.stderr}")
    return np.load(os.path.join(work, "output_0.npy"))


def page_like(shape, seed):
    """Random grey - 0.5 with dark strokes and a -0.5 fill on the right, so
    the thresholds and the fill stage of the rewritten graphs see both sides."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(0.2, 0.5, shape).astype(np.float32)
    x[rng.uniform(size=shape) < 0.15] = -0.45
    w = shape[-1]
    x[..., w - w // 5:] = -0.5
    return x


def perturbed(graph, seed):
    """The graph with every weight changed slightly: an export that kept the
    old values would no longer match torch."""
    m = onnx_torch.OnnxModule(graph)
    rng = np.random.default_rng(seed)
    with torch.no_grad():
        for name in m.weight_names():
            p = m.const(name)
            p.mul_(torch.from_numpy(rng.uniform(0.97, 1.03, tuple(p.shape)).astype(np.float32)))
    return m


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "scanlet-model-cache"))
    ort_dir = os.environ.get("ONNXRUNTIME_NODE_DIR",
                             os.path.join(tempfile.gettempdir(), "scanlet-bench-cache", "ort"))
    ap.add_argument("--node-path", default=os.path.join(ort_dir, "node_modules"))
    args = ap.parse_args()
    if not os.path.isdir(os.path.join(args.node_path, "onnxruntime-node")):
        sys.exit(f"onnxruntime-node is not installed in {args.node_path}; see tools/train/README.md")
    torch.set_num_threads(4)

    det_src, rec_src, keys = sources.load(args.cache)

    def conv_det():
        return to_onnx(convert_detection(from_onnx(det_src)), "text-detection")

    def conv_rec():
        return to_onnx(convert_recognition(from_onnx(rec_src), keys), "text-recognition")

    def exported(src, seed):
        def build(work):
            m = perturbed(from_onnx(src), seed)
            path = os.path.join(work, "exported.onnx")
            os.makedirs(work, exist_ok=True)
            onnx_torch.export(m, path)
            m.changed_from = onnx_torch.OnnxModule(from_onnx(src))
            return onnx.load(path), m
        return build

    rng = np.random.default_rng(7)
    grey3 = lambda shape: (rng.uniform(-1.0, 1.0, shape)).astype(np.float32)  # noqa: E731
    # name, model (or builder of model and torch module), input
    cases = [
        ("source detection", det_src, grey3((1, 3, 320, 256))),
        ("source recognition", rec_src, grey3((2, 3, 48, 160))),
        ("rewritten detection", conv_det(), page_like((1, 1, params.DETECTION_HEIGHT, params.DETECTION_WIDTH), 1)),
        ("rewritten recognition", conv_rec(), page_like((3, 1, 48, 200), 2)),
        ("exported detection, changed weights", exported(det_src, 3), grey3((1, 3, 256, 192))),
        ("exported recognition, changed weights", exported(rec_src, 4), grey3((2, 3, 48, 120))),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for i, (name, model, x) in enumerate(cases):
            work = os.path.join(tmp, str(i))
            if callable(model):
                model, m = model(work)
            else:
                m = onnx_torch.OnnxModule(from_onnx(model))
            with torch.no_grad():
                got = m(torch.from_numpy(x)).numpy()
            want = run_ort(model, x, args.node_path, work)
            diff = float(np.max(np.abs(got - want))) if got.shape == want.shape else float("inf")
            ok = diff <= TOLERANCE
            note = ""
            if m.source is not None and hasattr(m, "changed_from"):
                # The changed weights must show in the output, or the case proves nothing.
                with torch.no_grad():
                    before = m.changed_from(torch.from_numpy(x)).numpy()
                moved = float(np.max(np.abs(before - want)))
                ok = ok and moved > 10 * max(diff, TOLERANCE)
                note = f", {moved:.3g} from the unchanged network"
            failed += not ok
            print(f"{'ok  ' if ok else 'FAIL'} {name}: output {list(want.shape)}, "
                  f"max |torch - onnxruntime| = {diff:.3g}{note}")
        # The training wrappers must compute what the rewritten graphs compute
        # around the trained network.
        for name, wrapped, ref, x in (
            ("engine-form detector", engine_nets.Detector(from_onnx(det_src)),
             # Before the growth stage, where the converter has one.
             onnx_torch.OnnxModule(from_onnx(conv_det()),
                                   outputs=["sigmoid_0.tmp_0"] if params.DETECTION_GROWTH else None),
             page_like((1, 1, 512, 384), 8)),
            ("engine-form recogniser", engine_nets.Recognizer(
                from_onnx(rec_src), keys, space_boost=params.RECOGNITION_SPACES),
             onnx_torch.OnnxModule(from_onnx(conv_rec())), page_like((2, 1, 48, 250), 9)),
        ):
            with torch.no_grad():
                got, want = wrapped(torch.from_numpy(x)).numpy(), ref(torch.from_numpy(x)).numpy()
            diff = float(np.max(np.abs(got - want))) if got.shape == want.shape else float("inf")
            ok = diff <= TOLERANCE
            failed += not ok
            print(f"{'ok  ' if ok else 'FAIL'} {name}: output {list(got.shape)}, "
                  f"max |wrapper - rewritten graph| = {diff:.3g}")
        # Every weight must be on the autograd path, or training would leave it
        # as it is. A zero gradient is allowed: the detector has attention
        # branches whose HardSigmoid saturates on any input.
        for name, src, x in (("detection", det_src, grey3((1, 3, 96, 64))),
                             ("recognition", rec_src, grey3((2, 3, 48, 64)))):
            m = onnx_torch.OnnxModule(from_onnx(src))
            m(torch.from_numpy(x)).square().mean().backward()
            names = m.weight_names()
            dead = [n for n in names if m.const(n).grad is None]
            zero = [n for n in names if n not in dead and not m.const(n).grad.abs().sum() > 0]
            ok = not dead
            failed += not ok
            print(f"{'ok  ' if ok else 'FAIL'} {name}: {len(names) - len(dead)} of {len(names)} weights get a "
                  f"gradient ({len(zero)} of them zero on this input)" + (f"; none: {dead[:5]}" if dead else ""))
        # The converter must accept an exported network as its source.
        for src, build in ((det_src, convert_detection), (rec_src, lambda g: convert_recognition(g, keys))):
            path = os.path.join(tmp, "again.onnx")
            onnx_torch.export(perturbed(from_onnx(src), 5), path)
            g = build(from_onnx(onnx.load(path)))
            print(f"ok   converter accepts the export of {g.outputs[0]} ({len(g.nodes)} operators)")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
