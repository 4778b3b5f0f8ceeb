#!/usr/bin/env bash
# Checks the Debian package that `cpack` made in a build tree: its file list (the binary, the
# desktop entry and three icons, nothing else), its control fields, its maintainer scripts, and
# that the packaged desktop entry and icons are what they claim to be.
# Usage: check_deb.sh BUILD_DIR PACKAGE VERSION DESCRIPTION
set -euo pipefail
build=$1 name=$2 version=$3 description=$4
arch=$(dpkg --print-architecture)
deb="$build/${name}_${version}_${arch}.deb"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$deb" ] || { echo "FAIL: no package $deb (run cpack in $build first)" >&2; exit 1; }
echo "package: $deb, $(stat -c %s "$deb") bytes"

# Files (directories left out), exactly these.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
want=$(printf '%s\n' ./usr/bin/quillora ./usr/share/applications/quillora.desktop \
  ./usr/share/icons/hicolor/128x128/apps/quillora.png ./usr/share/icons/hicolor/256x256/apps/quillora.png \
  ./usr/share/icons/hicolor/32x32/apps/quillora.png | sort)
[ "$files" = "$want" ] || fail "files differ:"$'\n'"$(diff <(echo "$want") <(echo "$files") || true)"
listing=$(dpkg-deb -c "$deb")
grep -q '^-rwxr-xr-x .* \./usr/bin/quillora$' <<<"$listing" || fail "the binary is not executable"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Description | head -n1)" = "$description" ] || fail "Description: $(field Description)"
depends=$(field Depends)
echo "Depends: $depends"
# Whether Depends names a package whose name starts with $1 (any alternative counts).
names() { tr ',|' '\n\n' <<<"$depends" | awk -v p="$1" 'index($1, p) == 1 {found = 1} END {exit !found}'; }
for lib in libwebkit2gtk-4.1 libpulse; do
  names "$lib" || fail "Depends names no $lib package"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
binary="$work/root/usr/bin/quillora"

# Computed from the binary: every library it links directly comes with a package in Depends.
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for soname in $needed; do
  path=$(ldd "$binary" | awk -v n="$soname" '$1 == n && $3 ~ /^\// {print $3}')
  [ -n "$path" ] || { fail "$soname is not found on this system"; continue; }
  owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null || true)
  owner=${owner%%:*}
  [ -n "$owner" ] || { fail "no package owns $path"; continue; }
  # shlibdeps may name a package the owner provides (libspdlog1.10 provides libspdlog1.10-fmt9).
  provides=$(dpkg-query -W -f='${Provides}' "$owner" 2>/dev/null | tr ',' '\n' | awk '{print $1}')
  found=0
  for name in "$owner" $provides; do
    tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | grep -Fxq -- "$name" && found=1
  done
  [ "$found" = 1 ] || fail "Depends lacks $owner (for $soname)"
done
# The tray icon's library.
names libayatana-appindicator3 || fail "Depends names no libayatana-appindicator3 package"
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || { fail "no executable $script"; continue; }
  grep -q 'update-desktop-database' "$work/control/$script" || fail "$script does not refresh the desktop database"
  grep -q 'gtk-update-icon-cache' "$work/control/$script" || fail "$script does not refresh the icon cache"
  sh -n "$work/control/$script" || fail "$script is no valid shell script"
done

desktop-file-validate "$work/root/usr/share/applications/quillora.desktop" || fail "desktop-file-validate"
grep -qx 'MimeType=x-scheme-handler/quillora;' "$work/root/usr/share/applications/quillora.desktop" ||
  fail "the desktop entry does not declare the quillora: scheme"
for size in 32 128 256; do
  got=$(identify -format '%wx%h' "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/quillora.png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

((failures == 0)) || exit 1
echo "package checks passed"
