#!/usr/bin/env bash
# Checks the choice of an end-to-end build tree's ports (cmake/choose_e2e_port.py) in a claims
# folder of its own: a tree keeps its pair, two trees get different pairs, a pair that is in use
# or claimed by a live tree is passed over, and the claim of a tree that is gone is free again.
# Usage: choose_e2e_port_test.sh CHOOSER
set -euo pipefail
chooser=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
choose() { python3 "$chooser" "$work/$1" "$work/claims"; }
mkdir -p "$work/a" "$work/b" "$work/c"

a=$(choose a)
[ "$(choose a)" = "$a" ] || fail "tree a got another pair on its second configure"
b=$(choose b)
[ "$b" != "$a" ] || fail "trees a and b share the ports $a"
((a >= 20000 && a % 2 == 0 && a + 1 < 32768)) || fail "pair $a is outside 20000-32767 or odd"

# Where tree c starts, with nothing claimed and nothing in use.
rm -rf "$work/claims"
c=$(choose c)
# In use right now (either port of the pair): passed over.
for busy in "$c" $((c + 1)); do
  rm -rf "$work/claims"
  got=$(python3 - "$busy" "$chooser" "$work/c" "$work/claims" <<'PY'
import socket, subprocess, sys
with socket.socket() as s:
    s.bind(("127.0.0.1", int(sys.argv[1])))
    s.listen()
    print(subprocess.run([sys.executable] + sys.argv[2:], capture_output=True, text=True, check=True).stdout.strip())
PY
)
  [ "$got" != "$c" ] || fail "pair $c was chosen while port $busy was in use"
done
# Claimed by another tree that still has that port in its cache: passed over, however old.
rm -rf "$work/claims" && mkdir -p "$work/claims" "$work/live"
echo "QUILLORA_E2E_PORT:STRING=$c" >"$work/live/CMakeCache.txt"
echo "$work/live" >"$work/claims/$c"
touch -d '1 day ago' "$work/claims/$c"
[ "$(choose c)" != "$c" ] || fail "pair $c was chosen though a live tree claims it"
# The claiming tree is gone: free again.
rm -rf "$work/claims" "$work/live" && mkdir -p "$work/claims"
echo "$work/live" >"$work/claims/$c"
touch -d '1 day ago' "$work/claims/$c"
[ "$(choose c)" = "$c" ] || fail "the claim of a tree that is gone still held pair $c"

((failures == 0)) || exit 1
echo "port choice checks passed"
