#!/usr/bin/env bash
# Installs what the build needs, builds the application and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
if [ -x build/src/quillora ]; then
  exec build/src/quillora "$@"
fi
echo "The desktop application is not built yet: this build produced the libraries, tests and benchmarks under build/."
