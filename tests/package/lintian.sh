#!/usr/bin/env bash
# Runs Debian's lintian on the package that `cpack` made in a build tree: it fails on any tag of
# error or warning level (every tag is shown, the informational ones too).
# Usage: lintian.sh BUILD_DIR PACKAGE VERSION
set -euo pipefail
build=$1 name=$2 version=$3
deb="$build/${name}_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "FAIL: no package $deb (run cpack in $build first)" >&2; exit 1; }
command -v lintian >/dev/null || { echo "FAIL: lintian is not installed (scripts/deps/package.txt)" >&2; exit 1; }
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb"
echo "lintian: no errors or warnings"
