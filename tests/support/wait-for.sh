# Sourced by the test scripts beside it.
# wait_for COMMAND...: runs the command every 50 ms until it succeeds, for at most 10 s; fails
# when it never does.
wait_for() {
  local _
  for _ in $(seq 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}
