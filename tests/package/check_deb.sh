#!/usr/bin/env bash
# Checks the Debian package that `cpack` made in a build tree: its file list (the binary, the
# desktop entry, three icons, the copyright file, changelog and manual page, nothing else), its
# control fields, its maintainer scripts, that the packaged files are what they claim to be, and
# that the binary carries the hardening of Debian's build flags.
# Usage: check_deb.sh BUILD_DIR PACKAGE VERSION DESCRIPTION
set -euo pipefail
build=$1 name=$2 version=$3 description=$4
package=$name  # (the loop over Depends below reuses $name)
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
  ./usr/share/icons/hicolor/32x32/apps/quillora.png ./usr/share/doc/quillora/copyright \
  ./usr/share/doc/quillora/changelog.gz ./usr/share/man/man1/quillora.1.gz | sort)
[ "$files" = "$want" ] || fail "files differ:"$'\n'"$(diff <(echo "$want") <(echo "$files") || true)"
listing=$(dpkg-deb -c "$deb")
grep -q '^-rwxr-xr-x .* \./usr/bin/quillora$' <<<"$listing" || fail "the binary is not executable"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Description | head -n1)" = "$description" ] || fail "Description: $(field Description)"
# An extended description under the summary, and a maintainer one can write to.
(($(field Description | sed 1d | grep -c '[[:alnum:]]') >= 2)) || fail "no extended description: $(field Description)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] || fail "Maintainer without an address: $(field Maintainer)"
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

# The copyright file: machine-readable, naming every component the binary holds statically with
# its licence (and the full text or a common-licenses path of each licence).
doc="$work/root/usr/share/doc/quillora"
head -n1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
# The licence of the paragraph "Files: $1" (exactly that line).
licence_of() { awk -v f="Files: $1" '$0 == f {inside = 1; next} inside && /^License:/ {sub(/^License: /, ""); print; exit}' "$doc/copyright"; }
for entry in 'whisper.cpp/*:Expat' 'silero-vad/*:Expat' 'vulkan-hpp/*:Apache-2.0 or Expat' 'nlohmann-json/*:Expat' \
             'asio/*:BSL-1.0' 'concurrentqueue/*:BSD-2-clause or BSL-1.0' 'concurrentqueue/lightweightsemaphore.h:Zlib'; do
  files=${entry%%:*} licence=${entry#*:}
  [ "$(licence_of "$files")" = "$licence" ] || fail "copyright does not give $files the licence $licence"
done
grep -q 'ggml' "$doc/copyright" || fail "copyright does not name ggml"
# Each licence named has a paragraph of its own with its text.
with_text=$(awk 'BEGIN {RS = ""} /^License: / {split($0, line, "\n"); if (line[2] ~ /^ /) print substr(line[1], 10)}' "$doc/copyright")
for licence in $(sed -n 's/^License: //p' "$doc/copyright" | tr ' ' '\n' | grep -v '^or$' | sort -u); do
  grep -qxF -- "$licence" <<<"$with_text" || fail "copyright has no text of the licence $licence"
done

# Changelog and manual page: compressed to the maximum, without a name or time stamp inside.
for gz in "$doc/changelog.gz" "$work/root/usr/share/man/man1/quillora.1.gz"; do
  [ -f "$gz" ] || continue
  gzip -t "$gz" || fail "$gz is no gzip file"
  [ "$(od -An -tu1 -j3 -N5 "$gz" | tr -s ' ')" = " 0 0 0 0 0" ] || fail "$gz carries a file name or time stamp"
  [ "$(od -An -tu1 -j8 -N1 "$gz" | tr -d ' ')" = 2 ] || fail "$gz is not compressed with -9"
done
[ "$(zcat "$doc/changelog.gz" | head -n1)" = "$package ($version) unstable; urgency=medium" ] ||
  fail "the changelog does not start with version $version: $(zcat "$doc/changelog.gz" | head -n1)"
man_page="$work/root/usr/share/man/man1/quillora.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
page=$(zcat "$man_page")
for topic in '\-\-help' '\-\-version' '\-\-display=' 'quillora:LINK' SPDLOG_LEVEL GDK_BACKEND QUILLORA_WHISPER_LOG; do
  grep -qF -- "$topic" <<<"$page" || fail "the manual page does not explain $topic"
done

# Hardening: relocations read-only and bound at start, fortified functions used.
# (Read whole first: grep -q would end the pipe early.)
segments=$(readelf -lW "$binary") dynamic=$(readelf -dW "$binary") symbols=$(readelf --dyn-syms -W "$binary")
grep -q GNU_RELRO <<<"$segments" || fail "the binary has no read-only relocations (relro)"
grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "the binary is not bound at start (bind-now)"
grep -q '(FLAGS_1).*PIE' <<<"$dynamic" || fail "the binary is not position independent"
grep -Eq ' UND +__[a-z_]+_chk(@|$)' <<<"$symbols" || fail "the binary uses no fortified functions"

((failures == 0)) || exit 1
echo "package checks passed"
