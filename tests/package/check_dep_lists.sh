#!/usr/bin/env bash
# Checks that scripts/run.sh installs no part of the test rig on a user's desktop: no package of
# the test list, and none of an audio server, display server, window manager, test or benchmark
# library or clang, named in the lists run.sh installs or pulled in by them (their Depends and
# Pre-Depends, recursively, as apt-get install --no-install-recommends follows them).
# Usage: check_dep_lists.sh REPOSITORY
set -euo pipefail
root=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The lists run.sh hands to the installer.
lists=$(sed -n 's/^[[:space:]]*bash scripts\/install-deps\.sh[[:space:]]\+\(.*\)$/\1/p' "$root/scripts/run.sh")
[ -n "$lists" ] || { echo "FAIL: run.sh calls no scripts/install-deps.sh with lists" >&2; exit 1; }
# shellcheck disable=SC2086  # the list names are words
run_packages=$(bash "$root/scripts/install-deps.sh" --print $lists)
test_packages=$(bash "$root/scripts/install-deps.sh" --print test)
echo "run.sh installs the lists: $lists ($(wc -l <<<"$run_packages") packages)"

# Packages that only a test rig needs, by kind.
rig_kind() {
  case $1 in
    pulseaudio | pipewire | pipewire-bin | pipewire-pulse | pipewire-alsa | pipewire-jack | wireplumber | jackd | jackd2)
      echo "an audio server" ;;
    xvfb | xserver-xorg | xserver-xorg-core | xserver-xephyr | xnest | xwayland | weston)
      echo "a display server" ;;
    openbox | metacity | mutter | xfwm4 | kwin-x11 | fluxbox | icewm | twm | i3-wm)
      echo "a window manager" ;;
    googletest | libgtest-dev | libgmock-dev | libbenchmark-dev | libbenchmark1* | libcatch2-dev)
      echo "a test or benchmark library" ;;
    clang | clang-[0-9]* | libclang-rt-* | libclang-common-*)
      echo "clang" ;;
  esac
}

for p in $run_packages; do
  grep -Fxq -- "$p" <<<"$test_packages" && fail "$p is in the test list and in a list run.sh installs"
  kind=$(rig_kind "$p")
  [ -z "$kind" ] || fail "$p ($kind) is in a list run.sh installs"
done

# What installing them pulls in. (Alternatives are all followed: more than apt installs, never less.)
if ! command -v apt-cache >/dev/null || [ -z "$(apt-cache policy cmake 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '(none)')" ]; then
  echo "SKIP: apt-cache knows no packages here (run apt-get update) to follow their dependencies" >&2
  ((failures == 0)) || exit 1
  exit 77
fi
# shellcheck disable=SC2086
pulled=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances $run_packages 2>/dev/null | grep -v '^[[:space:]<]' | sort -u)
echo "with their dependencies: $(wc -l <<<"$pulled") packages"
for p in $pulled; do
  kind=$(rig_kind "$p")
  [ -z "$kind" ] || fail "$p ($kind) is pulled in by a list run.sh installs"
done

((failures == 0)) || exit 1
echo "run.sh installs no part of the test rig"
