"""What both training loops share: the command line, the log, checkpoints
and resuming, the learning-rate schedule, and export.

RUN_DIR/checkpoint.pt   weights, optimiser and step; a run resumes from it
RUN_DIR/log.jsonl       figures per logged step and held-out figures
RUN_DIR/NAME.onnx       the trained source network, written at --steps

The schedule follows --steps; --minutes only stops a run early (with a
checkpoint), so that the same command resumes it. A step's batch must
depend only on the seed and the step, so that a resumed run sees the
batches an unbroken one would.
"""

import argparse
import json
import math
import os
import sys
import time

import numpy as np
import onnx
import torch

import onnx_torch
from graph_ir import from_onnx

SAVE_EVERY = 300        # seconds between checkpoints
LOG_EVERY = 25          # steps
CLIP_NORM = 5.0


def arguments(doc, steps, lr, eval_every):
    ap = argparse.ArgumentParser(description=doc.splitlines()[0])
    ap.add_argument("run")
    ap.add_argument("data", nargs="*", help="folders made by make_data.py")
    ap.add_argument("--steps", type=int, default=steps)
    ap.add_argument("--minutes", type=float, default=60.0, help="stop (with a checkpoint) after this long")
    ap.add_argument("--lr", type=float, default=lr)
    ap.add_argument("--warmup", type=int, default=50)
    ap.add_argument("--seed", type=int, default=20261216)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--eval-every", type=int, default=eval_every,
                    help="steps between held-out figures (0: none, which on a busy machine saves minutes)")
    ap.add_argument("--cache", default="/tmp/scanlet-model-cache", help="tools/convert-models' package cache")
    ap.add_argument("--export", metavar="ONNX", help="only write the checkpoint's network here, and stop")
    ap.add_argument("--init", metavar="CHECKPOINT",
                    help="start from another run's weights (its checkpoint.pt, or an exported or pinned .onnx) "
                         "instead of the package's (a new run only)")
    return ap


def learning_rate(step, steps, base, warmup):
    """Linear warm-up, then a cosine down to zero at `steps`."""
    if step < warmup:
        return base * (step + 1) / warmup
    return base * 0.5 * (1 + math.cos(math.pi * min(1.0, (step - warmup) / max(1, steps - warmup))))


def initial_weights(path, net):
    """`net`'s state from another run's checkpoint, or from a trained
    network exported as ONNX (the same graph with other weights)."""
    if not path.endswith(".onnx"):
        return torch.load(path)["net"]
    state = onnx_torch.OnnxModule(from_onnx(onnx.load(path))).state_dict()
    own = net.state_dict()
    wrong = [k for k, v in own.items() if k not in state or state[k].shape != v.shape]
    if wrong:
        sys.exit(f"{path}: not this network's graph ({len(wrong)} weights differ, {wrong[0]} first)")
    return {k: state[k] for k in own}


def run(args, model, name, load_data, batch_loss, evaluate):
    """Trains `model.net` (an onnx_torch.OnnxModule inside `model`).

    load_data(folders) -> (train, held); batch_loss(train, step) -> (loss
    tensor, dict of float figures to average in the log); evaluate(held) ->
    dict of held-out figures (called with the model in eval mode)."""
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    os.makedirs(args.run, exist_ok=True)
    ckpt_path = os.path.join(args.run, "checkpoint.pt")
    if args.export and not os.path.exists(ckpt_path):
        sys.exit(f"{ckpt_path}: no checkpoint to export")
    log = open(os.path.join(args.run, "log.jsonl"), "a")

    def record(entry):
        log.write(json.dumps(entry) + "\n")
        log.flush()
        print(json.dumps(entry), flush=True)

    net = model.net
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    step = 0
    if os.path.exists(ckpt_path):
        state = torch.load(ckpt_path)
        net.load_state_dict(state["net"])
        opt.load_state_dict(state["opt"])
        step = state["step"]
        if args.export:
            onnx_torch.export(net, args.export, name)
            print(f"{args.export}: step {step}")
            return
        record({"resumed": step})
    elif args.init:
        net.load_state_dict(initial_weights(args.init, net))
        record({"init": args.init})

    def save():
        torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "step": step}, ckpt_path + ".tmp")
        os.replace(ckpt_path + ".tmp", ckpt_path)

    def held_out():
        model.eval()
        with torch.no_grad():
            figures = evaluate(held)
        model.train()
        record({"step": step, **figures})

    if not args.data:
        sys.exit("no data folders given")
    train, held = load_data(args.data)
    record({"train": len(train), "held_out": len(held)})
    if step == 0 and args.eval_every > 0:
        held_out()

    start, last_save, logged = time.time(), time.time(), []
    model.train()
    while step < args.steps:
        loss, figures = batch_loss(train, step)
        for g in opt.param_groups:
            g["lr"] = learning_rate(step, args.steps, args.lr, args.warmup)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), CLIP_NORM)
        opt.step()
        step += 1
        logged.append({"loss": float(loss), **figures})
        if step % LOG_EVERY == 0:
            mean = {k: float(np.mean([f[k] for f in logged])) for k in logged[0]}
            record({"step": step, **mean, "lr": opt.param_groups[0]["lr"],
                    "minutes": round((time.time() - start) / 60, 2)})
            logged = []
        if args.eval_every > 0 and (step % args.eval_every == 0 or step == args.steps):
            held_out()
        if time.time() - last_save > SAVE_EVERY:
            save()
            last_save = time.time()
        if time.time() - start > args.minutes * 60:
            break
    save()
    if step >= args.steps:
        path = os.path.join(args.run, name + ".onnx")
        onnx_torch.export(net, path, name)
        record({"exported": path, "step": step})
    else:
        record({"stopped": step, "of": args.steps})
