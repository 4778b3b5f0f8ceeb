#!/usr/bin/env bash
# Formats the project's own C++ files with clang-format and the style in .clang-format (Debian
# 12's clang-format, version 14).
#   scripts/format.sh          reformats the files in place
#   scripts/format.sh --check  changes nothing; lists what it would change and fails if anything
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=apply
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null || { echo "format: clang-format is missing (Debian package clang-format)" >&2; exit 1; }

# The project's sources; tests/data holds third-party files only.
mapfile -t files < <(find bench config libs src tests tools -path tests/data -prune -o \
                       -type f \( -name '*.cpp' -o -name '*.hpp' \) -print | sort)
if [ "$mode" = check ]; then
  unformatted=()
  for f in "${files[@]}"; do
    clang-format --style=file "$f" | cmp -s "$f" - || unformatted+=("$f")
  done
  if ((${#unformatted[@]} > 0)); then
    printf 'format: not as .clang-format has it (scripts/format.sh fixes it): %s\n' "${unformatted[@]}" >&2
    exit 1
  fi
  echo "format: all ${#files[@]} files as .clang-format has them"
else
  clang-format --style=file -i "${files[@]}"
fi
