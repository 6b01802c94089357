#!/usr/bin/python3
"""Fine-tunes the recognition network on strips from make_data.py, with CTC
loss over the engine's 97 classes, and exports the source graph with the
trained weights for tools/convert-models.

  /usr/bin/python3 tools/train/train_recognition.py RUN_DIR DATA_DIR... [--steps N] [--minutes M] [--min-contrast C]

Writes RUN_DIR/text-recognition.onnx at the end (checkpoints, log and
resuming: training.py; --export ONNX writes a running job's last
checkpoint). Every twelfth page of each data folder is held out. With
--min-contrast, strips whose faintest word is fainter than C (of the grey
range), or whose label leaves out leader dots, are skipped (strip_filter.py).
"""

import json
import os
import sys

import numpy as np
import torch

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import engine_nets  # noqa: E402
import sources  # noqa: E402
import strip_filter  # noqa: E402
import training  # noqa: E402
from params import DEFAULT_ALPHABET  # noqa: E402

HELD_OUT_EVERY = 12
PIXELS_PER_BATCH = 16 * 600     # batch size times group width, so wide strips come fewer at a time
MAX_BATCH = 32


def load_folder(folder, min_contrast=0.0):
    """(training, held-out) lists of (strip float16 (48, W), text) of one
    folder, and the count of strips skipped by reason."""
    train, held, skipped = [], [], {}
    by_page = {}
    with open(os.path.join(folder, "strips.jsonl")) as f:
        for line in f:
            r = json.loads(line)
            by_page.setdefault(r["page"], []).append(r)
    for page, records in sorted(by_page.items()):
        z = np.load(os.path.join(folder, "strips", page + ".npz"))
        dest = held if int(page) % HELD_OUT_EVERY == 0 else train
        for r in records:
            strip = z[r["key"]]
            why = strip_filter.fit(strip, r, min_contrast) if min_contrast > 0 else None
            if why:
                skipped[why] = skipped.get(why, 0) + 1
            else:
                dest.append((strip, r["text"]))
    return train, held, skipped


def load_strips(folders, min_contrast=0.0):
    """Lists of (strip, text) for training and held out. A folder named
    several times counts that many times; it is read once and its strips
    are shared."""
    train, held = [], []
    loaded = {}
    for folder in folders:
        if folder not in loaded:
            loaded[folder] = load_folder(folder, min_contrast)
            if loaded[folder][2]:
                print(json.dumps({"folder": folder, "skipped": loaded[folder][2]}), flush=True)
        train += loaded[folder][0]
        held += loaded[folder][1]
    return train, held


def batches(strips, rng):
    """Batches of one group width, in a random order."""
    by_width = {}
    for i in rng.permutation(len(strips)):
        by_width.setdefault(strips[i][0].shape[1], []).append(int(i))
    out = []
    for width, idx in sorted(by_width.items()):
        n = max(1, min(MAX_BATCH, PIXELS_PER_BATCH // width))
        out += [idx[k:k + n] for k in range(0, len(idx), n)]
    return [out[i] for i in rng.permutation(len(out))]


def tensors(strips, idx):
    x = torch.from_numpy(np.stack([strips[i][0] for i in idx]).astype(np.float32)[:, None])
    labels = [engine_nets.Recognizer.labels(strips[i][1]) for i in idx]
    targets = torch.tensor([t for ts in labels for t in ts], dtype=torch.int64)
    lengths = torch.tensor([len(ts) for ts in labels], dtype=torch.int64)
    return x, targets, lengths


def decode(logp):
    """Greedy CTC: (T, N, C) log-probabilities to strings."""
    best = logp.argmax(2).t().numpy()
    out = []
    for row in best:
        chars, prev = [], 0
        for k in row:
            if k != prev and k != 0:
                chars.append(DEFAULT_ALPHABET[k - 1])
            prev = k
        out.append("".join(chars))
    return out


def edits(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def evaluate(rec, strips):
    """Character error rate, word error rate (of words split at spaces) and
    the share of lines read exactly."""
    chars = char_err = words = word_err = exact = 0
    for idx in batches(strips, np.random.default_rng(0)):
        x, _, _ = tensors(strips, idx)
        for i, got in zip(idx, decode(rec(x))):
            want = strips[i][1]
            chars += len(want)
            char_err += edits(got, want)
            words += len(want.split())
            word_err += edits(got.split(), want.split())
            exact += got == want
    return {"cer": char_err / max(1, chars), "wer": word_err / max(1, words), "exact": exact / max(1, len(strips))}


def main():
    ap = training.arguments(__doc__, steps=2000, lr=1e-4, eval_every=250)
    ap.add_argument("--min-contrast", type=float, default=0.0,
                    help="skip strips with a word fainter than this, or with unlabelled leader dots (0: keep all)")
    args = ap.parse_args()
    _, rec_src, keys = sources.load(args.cache)
    rec = engine_nets.Recognizer(sources.graph(rec_src), keys)
    # The batches of the current epoch, by epoch. Their order comes from the
    # seed alone, and their number is the same in every epoch.
    order = {}

    def load(folders):
        train, held = load_strips(folders, args.min_contrast)
        for _, text in train + held:
            assert all(ch in DEFAULT_ALPHABET for ch in text), text
        order[0] = batches(train, np.random.default_rng(args.seed))
        return train, held

    def batch_loss(train, step):
        epoch, pos = divmod(step, len(next(iter(order.values()))))
        if epoch not in order:
            order.clear()
            order[epoch] = batches(train, np.random.default_rng(args.seed + epoch))
        x, targets, lengths = tensors(train, order[epoch][pos])
        logp = rec(x)
        frames = torch.full((x.shape[0],), logp.shape[0], dtype=torch.int64)
        loss = torch.nn.functional.ctc_loss(logp, targets, frames, lengths, blank=0,
                                            reduction="mean", zero_infinity=True)
        return loss, {}

    training.run(args, rec, "text-recognition", load, batch_loss, lambda held: evaluate(rec, held))


if __name__ == "__main__":
    main()
