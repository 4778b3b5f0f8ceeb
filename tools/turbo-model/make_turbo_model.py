"""Makes an f16 whisper.cpp model file with the architecture of the product's speech model
(large-v3-turbo: 128 mel bins, 51866 tokens, 32 encoder and 4 decoder layers of width 1280) and
seeded random weights, for speed measurements; its text is meaningless. The vocabulary comes from
a weightless model file; whisper.cpp's own quantiser turns the result into q5_0.

usage: make_turbo_model.py WEIGHTLESS_MODEL OUTPUT [SEED]
"""

import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tiny-model"))
from ggml_whisper import GGML_MAGIC, HPARAM_NAMES, expected_tensors, read_preamble, write_tensor  # noqa: E402

HPARAMS = {
    "n_vocab": 51866, "n_audio_ctx": 1500, "n_audio_state": 1280, "n_audio_head": 20, "n_audio_layer": 32,
    "n_text_ctx": 448, "n_text_state": 1280, "n_text_head": 20, "n_text_layer": 4, "n_mels": 128, "ftype": 1,
}
N_FFT = 201  # 400-sample window: 201 frequency bins


def mel_filters(n_mels, n_fft_bins, rate=16000):
    """Slaney-style triangular mel filters, the shape Whisper's front end uses."""
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        lin = f / (200.0 / 3)
        log = 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(f >= 1000.0, log, lin)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        lin = m * (200.0 / 3)
        log = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
        return np.where(m >= 15.0, log, lin)

    freqs = np.linspace(0, rate / 2, n_fft_bins)
    points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(rate / 2), n_mels + 2))
    filters = np.zeros((n_mels, n_fft_bins))
    for i in range(n_mels):
        lower = (freqs - points[i]) / (points[i + 1] - points[i])
        upper = (points[i + 2] - freqs) / (points[i + 2] - points[i + 1])
        filters[i] = np.maximum(0.0, np.minimum(lower, upper)) * 2.0 / (points[i + 2] - points[i])
    return filters.astype(np.float32)


def main():
    source, output = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    _, preamble = read_preamble(source)
    # Skip the source's magic, hyper-parameters and mel filters: keep its vocabulary.
    n_mel, n_fft = struct.unpack_from("<ii", preamble, 4 + 11 * 4)
    vocabulary = preamble[4 + 11 * 4 + 8 + 4 * n_mel * n_fft:]

    rng = np.random.default_rng(seed)
    tmp = output + ".tmp"
    with open(tmp, "wb") as f:
        f.write(struct.pack("<I", GGML_MAGIC))
        f.write(struct.pack("<11i", *(HPARAMS[name] for name in HPARAM_NAMES)))
        f.write(struct.pack("<ii", HPARAMS["n_mels"], N_FFT))
        f.write(mel_filters(HPARAMS["n_mels"], N_FFT).astype("<f4").tobytes())
        f.write(vocabulary)
        for name, (shape, ttype) in expected_tensors(HPARAMS).items():
            if name.endswith("ln.weight") or name.endswith("ln_post.weight"):
                data = np.ones(shape, np.float32)  # layer-norm gains: keep activations in range
            else:
                data = rng.standard_normal(shape, dtype=np.float32) * np.float32(0.02)
            write_tensor(f, name, data, ttype)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
