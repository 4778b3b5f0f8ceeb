#!/usr/bin/env bash
# Makes the Debian package build-package/quillora_<version>_<arch>.deb: the application alone,
# with whisper.cpp built without this machine's CPU features (its build is cached like the
# native one). Installs what building and packaging need. Our code is compiled and linked with
# Debian's hardening flags (scripts/hardening.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh build run package
source scripts/hardening.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_NATIVE_CPU=OFF \
  -DQUILLORA_BUILD_TESTS=OFF -DQUILLORA_BUILD_BENCH=OFF -DQUILLORA_PACKAGE_TESTS=ON "${hardening_flags[@]}"
cmake --build build-package --parallel "$(nproc)" --target quillora
(cd build-package && cpack -G DEB)
