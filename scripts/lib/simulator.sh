# The one way scripts run kx20-sim: on a private folder, waited for until it
# says where it listens, stopped by its PID, and cleaned up on every exit path.
# The campaign (tests/campaign/campaign.py), which keeps each simulator's
# console, starts it through sim_exec here too. Source it (bash):
#
#   . scripts/lib/simulator.sh
#   on_exit 'rm -rf "$work"'                  # the script's own clean-up, run at exit (last in, first out)
#   sim_start path/to/kx20-sim [OPTION...]    # sets SIM_DIR (what KX20_SIM_DIR gets) and SIM_PID
#   ... KX20_SIM_DIR="$SIM_DIR" kx20 ...
#   sim_stop                                  # or leave it to the exit
#
# sim_start returns 1, with the simulator's log on standard error, when it does
# not start within 10 s.

_kx20_exit_actions=()

_kx20_run_exit_actions() {
  local i
  for ((i = ${#_kx20_exit_actions[@]} - 1; i >= 0; i--)); do
    eval "${_kx20_exit_actions[i]}" || true
  done
}

# Runs the command (a string, evaluated) when the script ends, however it ends.
on_exit() {
  if [ ${#_kx20_exit_actions[@]} -eq 0 ]; then
    trap _kx20_run_exit_actions EXIT
    trap 'exit 130' INT TERM HUP
  fi
  _kx20_exit_actions+=("$1")
}

SIM_DIR="" SIM_PID="" _kx20_sim_home=""

# sim_exec SIMULATOR DIR [OPTION...]: this process becomes the simulator on the
# folder DIR, its console on this process's standard input and output; it says
# KX20_SIM_DIR=DIR there once it listens, and is waited for until it does.
sim_exec() {
  local simulator=$1 dir=$2
  shift 2
  exec "$simulator" --dir "$dir" "$@"
}

# sim_start SIMULATOR [OPTION...]: a simulator on a folder of its own.
sim_start() {
  local simulator=$1
  shift
  _kx20_sim_home=$(mktemp -d "${TMPDIR:-/tmp}/kx20-sim-run.XXXXXX")
  on_exit sim_stop
  (sim_exec "$simulator" "$_kx20_sim_home/devices" "$@") </dev/null >"$_kx20_sim_home/out" 2>"$_kx20_sim_home/log" &
  SIM_PID=$! # the subshell's, which the simulator takes over
  local _
  for _ in $(seq 200); do
    SIM_DIR=$(sed -n 's/^KX20_SIM_DIR=//p' "$_kx20_sim_home/out")
    [ -n "$SIM_DIR" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "kx20-sim did not start:" >&2
  cat "$_kx20_sim_home/log" >&2
  return 1
}

# What the simulator has written on standard error (its log, with --verbose).
sim_log() { [ -n "$_kx20_sim_home" ] && cat "$_kx20_sim_home/log"; }

# Stops the simulator by its PID and removes its folder; nothing when none runs.
sim_stop() {
  if [ -n "$SIM_PID" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=""
  fi
  if [ -n "$_kx20_sim_home" ]; then
    rm -rf "$_kx20_sim_home"
    _kx20_sim_home=""
  fi
  SIM_DIR=""
}
