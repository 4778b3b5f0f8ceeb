#!/usr/bin/env bash
# Transcription speed of a portable whisper.cpp build (QUILLORA_NATIVE_CPU=OFF, as packaged)
# against the native one on this machine: whisper.cpp's own CLI from each build tree transcribes
# jfk.wav with the base model on 4 threads, the two alternating so that load changes hit both
# alike. Prints each side's median inference real-time factor (total minus model load, over the
# audio's length) and the portable/native ratio.
# Usage: bench/portable_vs_native.sh NATIVE_BUILD_DIR PORTABLE_BUILD_DIR [ROUNDS]
# Both trees need the benchmarks built (target whisper_reference_cli).
set -euo pipefail
native=$1 portable=$2 rounds=${3:-5}
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$native/CMakeCache.txt"; }
model=$(cache_value WHISPER_BASE_TEST_MODEL)
audio=$(cache_value QUILLORA_JFK_WAV)
[ -f "$model" ] && [ -f "$audio" ] || { echo "base model or jfk.wav not found via $native" >&2; exit 1; }
seconds=$(python3 -c "import wave,sys; w=wave.open(sys.argv[1]); print(w.getnframes()/w.getframerate())" "$audio")

inference_ms() {
  local log
  log=$("$1/bench/whisper_reference_cli" -m "$model" -f "$audio" -t 4 -l en -bo 1 -bs 1 -nth 0.6 -nfa 2>&1 >/dev/null)
  python3 - "$log" <<'PY'
import re, sys
s = sys.argv[1]
load = float(re.search(r"load time =\s*([0-9.]+) ms", s).group(1))
total = float(re.search(r"total time =\s*([0-9.]+) ms", s).group(1))
print(total - load)
PY
}

n=() p=()
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then n+=("$(inference_ms "$native")"); p+=("$(inference_ms "$portable")")
  else p+=("$(inference_ms "$portable")"); n+=("$(inference_ms "$native")"); fi
done
python3 - "$seconds" "${n[*]}" "${p[*]}" <<'PY'
import statistics, sys
seconds = float(sys.argv[1])
native = [float(x) for x in sys.argv[2].split()]
portable = [float(x) for x in sys.argv[3].split()]
ratios = [p / n for n, p in zip(native, portable)]
print(f"audio {seconds:.2f} s, {len(native)} rounds each")
print(f"native   inference RTF {statistics.median(native) / 1000 / seconds:.3f}  (ms: {' '.join(f'{x:.0f}' for x in native)})")
print(f"portable inference RTF {statistics.median(portable) / 1000 / seconds:.3f}  (ms: {' '.join(f'{x:.0f}' for x in portable)})")
print(f"portable / native: {statistics.median(ratios):.3f} (median of per-round ratios)")
PY
