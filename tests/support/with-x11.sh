#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb) with the openbox window manager, inside a private
# D-Bus session, with XDG folders in a temporary place so no real profile is touched.
# Set QUILLORA_NO_WM=1 for a display without a window manager, QUILLORA_SCREEN (WxHxDepth) for
# another screen size than 1920x1080x24.
set -euo pipefail
work=$(mktemp -d /tmp/quillora-x11.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 "${QUILLORA_SCREEN:-1920x1080x24}" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
display=":$(head -n1 "$work/display")"
[ "$display" != ":" ] || { echo "with-x11: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY="$display"
source "$(dirname "$0")/wait-for.sh"
wait_for xdpyinfo || { echo "with-x11: the display $display does not answer" >&2; cat "$work/xvfb.log" >&2; exit 1; }
if [ -z "${QUILLORA_NO_WM:-}" ]; then
  # openbox claims the screen well before it handles map requests; a window mapped in between
  # stays unmapped for good. It runs the --startup command once it is ready.
  openbox --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 2400); do
    [ -e "$work/wm-ready" ] && break
    sleep 0.05
  done
  [ -e "$work/wm-ready" ] || { echo "with-x11: openbox did not get ready" >&2; cat "$work/openbox.log" >&2; exit 1; }
fi
mkdir -p "$work/xdg/data" "$work/xdg/config" "$work/xdg/cache" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_DATA_HOME="$work/xdg/data" XDG_CONFIG_HOME="$work/xdg/config" XDG_CACHE_HOME="$work/xdg/cache"
export XDG_RUNTIME_DIR="$work/runtime" WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
dbus-run-session -- "$@"
