"""Reading and writing whisper.cpp model files (the "ggml" format whisper.cpp 1.9.1 loads)."""

import struct

import numpy as np

GGML_MAGIC = 0x67676D6C
HPARAM_NAMES = ("n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer",
                "n_text_ctx", "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype")
F32, F16 = 0, 1


def read_preamble(path):
    """Returns (hparams dict, bytes of magic + hparams + mel filters + vocabulary) of a model file."""
    with open(path, "rb") as f:
        data = f.read()
    magic, = struct.unpack_from("<I", data, 0)
    if magic != GGML_MAGIC:
        raise ValueError(f"{path}: not a whisper.cpp model file (bad magic)")
    hparams = dict(zip(HPARAM_NAMES, struct.unpack_from("<11i", data, 4)))
    off = 4 + 11 * 4
    n_mel, n_fft = struct.unpack_from("<ii", data, off)
    off += 8 + 4 * n_mel * n_fft
    n_vocab, = struct.unpack_from("<i", data, off)
    off += 4
    for _ in range(n_vocab):
        length, = struct.unpack_from("<I", data, off)
        off += 4 + length
    return hparams, data[:off]


def expected_tensors(hp):
    """Every tensor whisper.cpp expects: name -> (numpy shape, type). Shapes are numpy order, i.e.
    whisper.cpp's ne[] reversed ([out, in] for matrices, [out, in, kernel] for convolutions)."""
    wtype = F16 if hp["ftype"] % 1000 == 1 else F32
    a, t, m, v = hp["n_audio_state"], hp["n_text_state"], hp["n_mels"], hp["n_vocab"]
    out = {
        "encoder.positional_embedding": ((hp["n_audio_ctx"], a), F32),
        "encoder.conv1.weight": ((a, m, 3), wtype),
        "encoder.conv1.bias": ((a, 1), F32),
        "encoder.conv2.weight": ((a, a, 3), wtype),
        "encoder.conv2.bias": ((a, 1), F32),
        "encoder.ln_post.weight": ((a,), F32),
        "encoder.ln_post.bias": ((a,), F32),
        "decoder.positional_embedding": ((hp["n_text_ctx"], t), F32),
        "decoder.token_embedding.weight": ((v, t), wtype),
        "decoder.ln.weight": ((t,), F32),
        "decoder.ln.bias": ((t,), F32),
    }

    def block(prefix, n, attns):
        out[f"{prefix}.mlp_ln.weight"] = ((n,), F32)
        out[f"{prefix}.mlp_ln.bias"] = ((n,), F32)
        out[f"{prefix}.mlp.0.weight"] = ((4 * n, n), wtype)
        out[f"{prefix}.mlp.0.bias"] = ((4 * n,), F32)
        out[f"{prefix}.mlp.2.weight"] = ((n, 4 * n), wtype)
        out[f"{prefix}.mlp.2.bias"] = ((n,), F32)
        for attn in attns:
            out[f"{prefix}.{attn}_ln.weight"] = ((n,), F32)
            out[f"{prefix}.{attn}_ln.bias"] = ((n,), F32)
            for proj in ("query", "key", "value", "out"):
                out[f"{prefix}.{attn}.{proj}.weight"] = ((n, n), wtype)
                if proj != "key":
                    out[f"{prefix}.{attn}.{proj}.bias"] = ((n,), F32)

    for i in range(hp["n_audio_layer"]):
        block(f"encoder.blocks.{i}", a, ("attn",))
    for i in range(hp["n_text_layer"]):
        block(f"decoder.blocks.{i}", t, ("attn", "cross_attn"))
    return out


def write_tensor(f, name, array, ttype):
    array = np.ascontiguousarray(array, dtype=np.float16 if ttype == F16 else np.float32)
    encoded = name.encode()
    f.write(struct.pack("<iii", array.ndim, len(encoded), ttype))
    f.write(struct.pack(f"<{array.ndim}i", *reversed(array.shape)))
    f.write(encoded)
    f.write(array.astype(array.dtype.newbyteorder("<"), copy=False).tobytes())
