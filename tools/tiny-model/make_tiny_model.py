"""Makes a loadable whisper.cpp "tiny" model for tests: the header, mel filters and vocabulary of a
weightless model file plus seeded random weights. It runs real inference; its text is meaningless.

usage: make_tiny_model.py WEIGHTLESS_MODEL OUTPUT [SEED]
"""

import os
import sys

import numpy as np

from ggml_whisper import expected_tensors, read_preamble, write_tensor


def main():
    source, output = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    hparams, preamble = read_preamble(source)
    rng = np.random.default_rng(seed)
    tmp = output + ".tmp"
    with open(tmp, "wb") as f:
        f.write(preamble)
        for name, (shape, ttype) in expected_tensors(hparams).items():
            if name.endswith("ln.weight") or name.endswith("ln_post.weight"):
                data = np.ones(shape, np.float32)  # layer-norm gains: keep activations in range
            else:
                data = rng.normal(0.0, 0.02, shape).astype(np.float32)
            write_tensor(f, name, data, ttype)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
