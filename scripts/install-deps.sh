#!/usr/bin/env bash
# Installs the Debian packages of the named lists in scripts/deps/ (build, run, package, test).
# Idempotent: packages already installed are left alone, and the package lists are refreshed only
# when something is missing. `--print` names the packages of the lists instead, one a line.
# Usage: install-deps.sh [--print] LIST...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
print=0
if [ "${1:-}" = --print ]; then
  print=1
  shift
fi
(($# > 0)) || { echo "usage: install-deps.sh [--print] LIST... (lists: $(cd "$here/deps" && ls | sed 's/\.txt$//' | tr '\n' ' '))" >&2; exit 2; }
wanted=()
for list in "$@"; do
  file="$here/deps/$list.txt"
  [ -f "$file" ] || { echo "deps: no list $list ($file)" >&2; exit 2; }
  mapfile -t -O "${#wanted[@]}" wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$file" | grep -v '^$')
done
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | awk '!seen[$0]++')
if ((print)); then
  printf '%s\n' "${wanted[@]%%@*}"
  exit 0
fi
missing=()
for entry in "${wanted[@]}"; do
  p=${entry%%@*}
  if [[ $entry == *@* ]] && command -v "${entry#*@}" >/dev/null 2>&1; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  echo "deps ($*): all ${#wanted[@]} packages present"
  exit 0
fi
echo "deps ($*): installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
