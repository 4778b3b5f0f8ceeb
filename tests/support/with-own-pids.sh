#!/usr/bin/env bash
# Runs a command in a private PID namespace with its own /proc, so a scan of running processes
# sees only the command and what it starts (a real Slack running on the host stays invisible).
# Needs root or user namespaces; where neither is allowed the command runs as is, with a note.
set -euo pipefail
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  exec unshare --pid --fork --mount-proc "$@"
fi
if unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null; then
  exec unshare --user --map-root-user --pid --fork --mount-proc "$@"
fi
echo "with-own-pids: no private PID namespace here; the command sees every process of the host" >&2
exec "$@"
