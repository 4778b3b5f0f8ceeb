#!/usr/bin/env bash
# Installs what building and running need (never the test rig), builds the application alone (no
# tests, benchmarks or test models) in its own folder, build-app, and starts it. Arguments go to
# the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh build run
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLORA_BUILD_TESTS=OFF -DQUILLORA_BUILD_BENCH=OFF
cmake --build build-app --parallel "$(nproc)" --target quillora
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: cannot start Quillora: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); run it in a desktop session" >&2
  exit 1
fi
exec build-app/src/quillora "$@"
