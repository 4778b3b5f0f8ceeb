#!/usr/bin/env bash
# Makes the Debian package build-package/quillora_<version>_<arch>.deb: the application alone,
# with whisper.cpp built without this machine's CPU features (its build is cached like the
# native one). Installs what building and packaging need. Our code is compiled and linked with
# Debian's hardening flags (dpkg-buildflags: fortified functions, stack protector, read-only
# relocations bound at start).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh build run package
# The flags go to this tree alone, as CMake settings: whisper.cpp's cached build stays as it is.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags="$cppflags $(dpkg-buildflags --get CFLAGS)"
cxxflags="$cppflags $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_NATIVE_CPU=OFF \
  -DQUILLORA_BUILD_TESTS=OFF -DQUILLORA_BUILD_BENCH=OFF -DQUILLORA_PACKAGE_TESTS=ON \
  "-DCMAKE_C_FLAGS=$cflags" "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"
cmake --build build-package --parallel "$(nproc)" --target quillora
(cd build-package && cpack -G DEB)
