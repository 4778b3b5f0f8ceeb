#!/usr/bin/python3
"""Converts the Silero VAD ONNX model into whisper.cpp's ggml VAD model format.

The ONNX graph holds two sets of weights behind `If(sr == 16000)`; only the 16 kHz set is
converted. The output is what whisper.cpp's `whisper_vad_init_*` functions read: a header with
the model's hyper-parameters, then every tensor as (n_dims, name length, type, dims reversed,
name, little-endian data).

Usage: silero_onnx_to_ggml.py INPUT.onnx OUTPUT.bin [--version 6.2.0]
"""

import argparse
import os
import struct
import sys
import tempfile

import numpy as np
import onnx
from google.protobuf.message import DecodeError
from onnx import numpy_helper

GGML_MAGIC = 0x67676D6C
MODEL_TYPE = b"silero-16k"
SAMPLE_RATE = 16000
WINDOW_SAMPLES = 512
CONTEXT_SAMPLES = 64
ENCODER_LAYERS = 4
KERNEL_SIZE = 3
LSTM_SIZE = 128

GGML_TYPE_F32 = 0
GGML_TYPE_F16 = 1

# Constants inside the inlined branch are named with this marker before the torch name.
INLINE_MARKER = "__Inline_0__"

# Tensors in the order whisper.cpp's reference files use, with whether they are stored as f16.
TENSOR_ORDER = (
    [t for i in range(ENCODER_LAYERS)
     for t in ((f"encoder.{i}.reparam_conv.weight", True), (f"encoder.{i}.reparam_conv.bias", False))]
    + [
        ("decoder.rnn.weight_ih", False),
        ("decoder.rnn.weight_hh", False),
        ("decoder.rnn.bias_ih", False),
        ("decoder.rnn.bias_hh", False),
        ("decoder.decoder.2.weight", True),
        ("decoder.decoder.2.bias", False),
        ("stft.forward_basis_buffer", True),
    ]
)

# The STFT basis keeps its 3 dimensions; whisper.cpp expects every other tensor squeezed.
UNSQUEEZED = {"stft.forward_basis_buffer"}


class ConversionError(Exception):
    pass


def _constant_value(graph, name):
    for node in graph.node:
        if node.op_type == "Constant" and name in node.output:
            for attr in node.attribute:
                if attr.name == "value":
                    return numpy_helper.to_array(attr.t)
    for init in graph.initializer:
        if init.name == name:
            return numpy_helper.to_array(init)
    return None


def sixteen_khz_branch(model):
    """Returns the subgraph that runs for 16 kHz input, checked against the graph's condition."""
    graph = model.graph
    ifs = [n for n in graph.node if n.op_type == "If"]
    if len(ifs) != 1:
        raise ConversionError(f"expected one top-level If node, found {len(ifs)}")
    cond = ifs[0].input[0]
    equal = next((n for n in graph.node if n.op_type == "Equal" and cond in n.output), None)
    if equal is None:
        raise ConversionError("the If condition is not an Equal node")
    sr_inputs = [i for i in equal.input if i == "sr"]
    consts = [_constant_value(graph, i) for i in equal.input if i != "sr"]
    if len(sr_inputs) != 1 or len(consts) != 1 or consts[0] is None:
        raise ConversionError("the If condition does not compare `sr` with a constant")
    rate = int(np.asarray(consts[0]).reshape(-1)[0])
    branches = {a.name: a.g for a in ifs[0].attribute}
    if rate == SAMPLE_RATE:
        return branches["then_branch"]
    raise ConversionError(f"the If condition tests sr == {rate}, not {SAMPLE_RATE}")


def branch_weights(branch):
    """Maps torch names (without the inlining prefix) to arrays for the branch's constants."""
    out = {}
    for node in branch.node:
        if node.op_type != "Constant":
            continue
        value = next((a.t for a in node.attribute if a.name == "value"), None)
        if value is None:
            continue
        out[node.output[0].split(INLINE_MARKER, 1)[-1]] = numpy_helper.to_array(value)
    for init in branch.initializer:
        out[init.name.split(INLINE_MARKER, 1)[-1]] = numpy_helper.to_array(init)
    return out


def check_shapes(w):
    missing = [k for k, _ in TENSOR_ORDER if k not in w]
    if missing:
        raise ConversionError("missing tensors: " + ", ".join(missing))
    expected = {"stft.forward_basis_buffer": (WINDOW_SAMPLES // 2 + 2, 1, WINDOW_SAMPLES // 2),
                "decoder.rnn.weight_ih": (4 * LSTM_SIZE, LSTM_SIZE),
                "decoder.rnn.weight_hh": (4 * LSTM_SIZE, LSTM_SIZE),
                "decoder.rnn.bias_ih": (4 * LSTM_SIZE,),
                "decoder.rnn.bias_hh": (4 * LSTM_SIZE,),
                "decoder.decoder.2.weight": (1, LSTM_SIZE, 1),
                "decoder.decoder.2.bias": (1,)}
    for name, shape in expected.items():
        if tuple(w[name].shape) != shape:
            raise ConversionError(f"{name}: shape {w[name].shape}, expected {shape}")
    prev_out = w["stft.forward_basis_buffer"].shape[0] // 2  # magnitude bins of the STFT
    for i in range(ENCODER_LAYERS):
        weight = w[f"encoder.{i}.reparam_conv.weight"]
        bias = w[f"encoder.{i}.reparam_conv.bias"]
        if weight.ndim != 3 or weight.shape[1] != prev_out or weight.shape[2] != KERNEL_SIZE:
            raise ConversionError(f"encoder.{i}: weight shape {weight.shape} does not chain")
        if bias.shape != (weight.shape[0],):
            raise ConversionError(f"encoder.{i}: bias shape {bias.shape}")
        prev_out = weight.shape[0]
    if prev_out != LSTM_SIZE:
        raise ConversionError(f"the encoder ends with {prev_out} channels, not {LSTM_SIZE}")


def encoder_channels(w):
    return [(int(w[f"encoder.{i}.reparam_conv.weight"].shape[1]),
             int(w[f"encoder.{i}.reparam_conv.weight"].shape[0])) for i in range(ENCODER_LAYERS)]


def ggml_bytes(w, version):
    def i32(*values):
        return struct.pack(f"<{len(values)}i", *values)

    parts = [i32(GGML_MAGIC), i32(len(MODEL_TYPE)), MODEL_TYPE, i32(*version),
             i32(WINDOW_SAMPLES, CONTEXT_SAMPLES), i32(ENCODER_LAYERS)]
    for n_in, n_out in encoder_channels(w):
        parts.append(i32(n_in, n_out, KERNEL_SIZE))
    parts.append(i32(LSTM_SIZE, LSTM_SIZE, LSTM_SIZE, 1))  # LSTM in/hidden, final conv in/out

    for key, half in TENSOR_ORDER:
        a = np.asarray(w[key], dtype=np.float32)
        if key not in UNSQUEEZED:
            a = np.squeeze(a)  # the final-conv bias becomes a 0-dimension scalar
        # astype(float16) rounds to nearest, ties to even.
        data = a.astype("<f2" if half else "<f4")
        name = ("_model." + key).encode()
        dims = list(a.shape)[::-1]
        parts.append(i32(len(dims), len(name), GGML_TYPE_F16 if half else GGML_TYPE_F32))
        if dims:
            parts.append(i32(*dims))
        parts.append(name)
        parts.append(np.ascontiguousarray(data).tobytes())
    return b"".join(parts)


def parse_version(text):
    parts = text.split(".")
    if len(parts) != 3 or not all(p.isdigit() for p in parts):
        raise argparse.ArgumentTypeError("version must be MAJOR.MINOR.PATCH")
    return tuple(int(p) for p in parts)


def write_atomically(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".silero-", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("onnx_model")
    parser.add_argument("output")
    # The ONNX file does not carry the release; whisper.cpp's files name the model 6.2.0.
    parser.add_argument("--version", type=parse_version, default=(6, 2, 0))
    args = parser.parse_args(argv)
    try:
        weights = branch_weights(sixteen_khz_branch(onnx.load(args.onnx_model)))
        check_shapes(weights)
        write_atomically(args.output, ggml_bytes(weights, args.version))
    except (ConversionError, OSError, DecodeError) as e:
        print(f"silero_onnx_to_ggml: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
