#!/usr/bin/env bash
# Installs everything (building, running, packaging and the test rig), builds everything and runs
# every test: the normal build, the unit tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer. Third-party downloads
# are cached per machine (~/.cache/quillora-deps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/install-deps.sh build run package test

# One compiler cache for every build tree: the end-to-end and package trees compile mostly the
# same files with the same flags as the first one. (CMake takes the launcher from the environment
# when it first configures a tree.) Paths are hashed relative to the checkout, so trees and clones
# in other folders share it.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillora-ccache}
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-4G}
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache

# googletest's temporary folder (TempDir), one per run: two runs on one host must not write the
# same file names. (The e2e port locks stay in the system's folder: they guard the ports host-wide.)
TEST_TMPDIR=$(mktemp -d /tmp/quillora-tests.XXXXXX)
export TEST_TMPDIR
trap 'rm -rf "$TEST_TMPDIR"' EXIT

step() { printf '\n=== %s (at %d s)\n' "$*" "$SECONDS"; }

step "format: the C++ files as .clang-format has them"
bash scripts/format.sh --check

# The optimised trees (tests, end-to-end, package) are built the same way: whisper.cpp without this
# machine's CPU features and our code with Debian's hardening flags, as the package has them. The
# tests run the code that ships, one whisper.cpp build serves all three trees, and the package
# tree compiles from the compiler cache.
source scripts/hardening.sh
shipped=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_NATIVE_CPU=OFF "${hardening_flags[@]}")

step "build (RelWithDebInfo)"
cmake -S . -B build -G Ninja "${shipped[@]}"
cmake --build build --parallel "$jobs"

# The sanitizer and fuzzing builds need no test to have run: they are made in the background, one
# after the other, at idle priority (SCHED_IDLE), while the steps below run. Those mostly wait (for
# audio, windows, pages), so the builds take the CPU time the tests leave unused and never any that
# a test wants. Their output is shown where the sanitizer step waits for them.
#
# The sanitizer builds check our own code on the CPU: without whisper.cpp's Vulkan backend, whose
# start-up would load the system's (uninstrumented) Vulkan drivers into every test process. Each
# builds only what its tests need.
background_builds() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLORA_SANITIZE="address;undefined" \
    -DQUILLORA_BUILD_BENCH=OFF -DQUILLORA_VULKAN=OFF
  cmake --build build-asan --parallel "$jobs" --target tests-unit
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORA_SANITIZE=thread \
    -DQUILLORA_BUILD_BENCH=OFF -DQUILLORA_VULKAN=OFF
  cmake --build build-tsan --parallel "$jobs" --target tests-tsan
  cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
  cmake --build build-fuzz --parallel "$jobs"
  cmake -S tests/fuzz/permission-reader -B build-fuzz-permission -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang
  cmake --build build-fuzz-permission --parallel "$jobs"
}
background_log=$TEST_TMPDIR/background-builds.log
background_start=$SECONDS
# In a session of its own, so that an early end of this script ends the whole build with it.
export -f background_builds
export jobs
setsid bash -c 'set -euo pipefail; chrt --idle --pid 0 $$; background_builds' > "$background_log" 2>&1 &
background_pid=$!
trap 'kill -- -"$background_pid" 2> /dev/null || true; rm -rf "$TEST_TMPDIR"' EXIT

step "tests"
ctest --test-dir build --output-on-failure --parallel "$jobs" --label-exclude 'benchonly|pipewire'

step "audio-server tests again on PipeWire (+ WirePlumber + pipewire-pulse, a private instance per test)"
ctest --test-dir build --output-on-failure --parallel "$jobs" --label-regex pipewire

step "end-to-end tests: the application binary against the test web application on 127.0.0.1"
# A second build of the same code: its web address points at the test server on this tree's own
# ports (chosen at its first configure), and it alone trusts the test certificate for that host.
cmake -S . -B build-e2e -G Ninja "${shipped[@]}" -DQUILLORA_E2E=ON -DQUILLORA_BUILD_BENCH=OFF
cmake --build build-e2e --parallel "$jobs" --target quillora_e2e
ctest --test-dir build-e2e --output-on-failure --label-regex e2e

step "Debian package: the application alone, built portable, packaged and checked"
bash scripts/package.sh
ctest --test-dir build-package --output-on-failure --label-regex package

step "sanitizer and fuzzing builds (in the background since $background_start s)"
background_rc=0
wait "$background_pid" || background_rc=$?
cat "$background_log"
if [ "$background_rc" -ne 0 ]; then
  echo "the background builds failed ($background_rc)"
  exit 1
fi

step "unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --label-regex unit

step "threaded tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" --label-regex tsan

# Runs a fuzzer (in the folder of its build) for 60 s from its seeds and a fresh corpus; shows how
# far it got, or the end of its log when it found something.
fuzz() {
  local dir=$1 fuzzer=$2 seeds=$3
  shift 3
  local corpus
  corpus=$(mktemp -d)
  local summary=""
  if "$dir/$fuzzer" -max_total_time=60 -artifact_prefix="$dir/" "$@" "$corpus" "$seeds" 2> "$dir/fuzz.log"; then
    summary=$(grep -E '^Done [0-9]+ runs' "$dir/fuzz.log") || true
  fi
  rm -rf "$corpus"
  if [ -z "$summary" ]; then
    printf '%s:\n' "$fuzzer"
    tail -n 40 "$dir/fuzz.log"
    return 1
  fi
  printf '%s: %s\n' "$fuzzer" "$summary"
}

step "fuzzing (60 s each, side by side; clang + libFuzzer)"
# The page-address parser and the access test, checked against a reference implementation of the
# URL standard (tests/fuzz/README.md); the permission-state file's reader, checked against the
# file's acceptance rules written out on their own (tests/fuzz/permission-reader/README.md).
fuzz build-fuzz url_pattern_fuzz tests/fuzz/seeds -dict=tests/fuzz/url.dict &
url_fuzz=$!
fuzz build-fuzz-permission permission_reader_fuzz tests/fuzz/permission-reader/seeds &
permission_fuzz=$!
fuzz_rc=0
wait "$url_fuzz" || fuzz_rc=1
wait "$permission_fuzz" || fuzz_rc=1
[ "$fuzz_rc" -eq 0 ]

step "done"
