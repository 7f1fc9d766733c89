#!/bin/bash
# What the test beds (scripts/{pulse,pipewire,jack,a11y,wayland}-testbed.sh)
# have in common: namespaces of their own for each bed (scripts/isolate.sh),
# stopping their servers, and running a command inside a bed. Sourced by those
# scripts, not run; each keeps its own servers, exports and messages.
#
# A bed KIND (pulse, pipewire, jack) keeps its state in globals of its own, so
# that one shell can hold beds of several kinds:
#   KIND_testbed_start, KIND_testbed_stop   its functions
#   _KIND_testbed_vars                      what it exports (and unsets on stop)
#   _KIND_testbed_owned                     its folder, while this shell owns it
#   _KIND_testbed_saved_alsa                ALSA_CONFIG_PATH as it was, or __unset__
#
# A bed's "run" starts its servers inside namespaces of its own: nothing of
# it (sockets, shared memory, files, processes) is seen by another bed or
# run, and nothing outlives it, however its shell ends.

_testbed_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Whether this script runs in namespaces made for it alone: it is the command
# scripts/isolate.sh started (the first process of those namespaces is its
# parent, and they are the ones named in VADORIR_ISOLATED), or its caller
# handed it its own with VADORIR_ISOLATED=share (a bed's second server beside
# its first).
testbed_fresh_namespaces() {
  case ${VADORIR_ISOLATED:-} in
  share) return 0 ;;
  ns:*) [[ $PPID == 1 && ${VADORIR_ISOLATED#ns:} == "$(readlink /proc/self/ns/pid)" ]] ;;
  *) return 1 ;;
  esac
}

# Runs the calling script again, with ARGS..., inside namespaces of its own
# (scripts/isolate.sh), unless it already runs in fresh ones. What it starts
# that wants a bed of its own then isolates itself anew.
#
#   testbed_isolate "$0" ARGS...
testbed_isolate() {
  if testbed_fresh_namespaces; then
    export VADORIR_ISOLATED=used
    return 0
  fi
  exec "$_testbed_top/scripts/isolate.sh" "$@"
}

# Waits up to TRIES tenths of a second for PID to end, then kills it and
# reaps it (a child of this shell).
testbed_reap() {
  local pid=$1 tries=$2 i
  for ((i = 0; i < tries; ++i)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# Stops a server by its pid, if it still runs: SIGTERM, up to 5 s to end, then
# SIGKILL.
testbed_stop_pid() {
  local pid=$1
  if [[ -z $pid ]] || ! kill -0 "$pid" 2>/dev/null; then
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null
  testbed_reap "$pid" 50
}

# Waits up to 10 s for the command READY... to succeed, and gives up early
# when the server PID (if one is named) has ended. Fails when the server did
# not come up.
#
#   testbed_wait_up PID READY...
testbed_wait_up() {
  local pid=$1 i
  shift
  for ((i = 0; i < 100; ++i)); do
    if "$@"; then
      return 0
    fi
    if [[ -n $pid ]] && ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  return 1
}

# Keeps ALSA_CONFIG_PATH as it is before a bed of KIND changes it.
testbed_save_alsa() {
  printf -v "_$1_testbed_saved_alsa" '%s' "${ALSA_CONFIG_PATH-__unset__}"
}

# The end of KIND's stop, once its servers are gone: removes the folder DIR,
# unsets what the bed exported and gives ALSA_CONFIG_PATH back.
testbed_forget() {
  local kind=$1 dir=$2
  local -n _testbed_vars_of=_${kind}_testbed_vars _testbed_saved_of=_${kind}_testbed_saved_alsa
  rm -rf "$dir"
  local var
  for var in "${_testbed_vars_of[@]}"; do
    unset "$var"
  done
  if [[ $_testbed_saved_of != __unset__ ]]; then
    export ALSA_CONFIG_PATH=$_testbed_saved_of
  fi
  return 0
}

# Ends the script when a bed cannot be had: with status 1 and the message
# FAILURE when PROMISED is 1 (the caller said the bed is there), otherwise
# with 77, which the CTest entries report as a skip, and the message SKIP.
testbed_skip() {
  local promised=$1 failure=$2 skip=$3
  if [[ $promised == 1 ]]; then
    echo "$failure" >&2
    exit 1
  fi
  echo "$skip"
  exit 77
}

# A build that may start no servers of its own (a package build sets
# VADORIR_NO_TEST_SERVERS=1) skips every test that needs one.
testbed_skip_without_servers() {
  if [[ ${VADORIR_NO_TEST_SERVERS:-0} == 1 ]]; then
    echo "SKIPPED: this build starts no test servers (VADORIR_NO_TEST_SERVERS=1)"
    exit 77
  fi
}

# The start of "run" for a bed of KIND: starts it, or ends the script as
# testbed_skip does; once it runs, it is stopped when the script exits.
testbed_run_start() {
  local kind=$1 promised=$2 failure=$3 skip=$4
  testbed_skip_without_servers
  if ! "${kind}_testbed_start"; then
    testbed_skip "$promised" "$failure" "$skip"
  fi
  # shellcheck disable=SC2064 # the name of KIND's stop, fixed now
  trap "${kind}_testbed_stop" EXIT
}

# Runs CMD... and ends the script with its status. In the background, so that
# a signal to the script is handled at once (bash would hold it until a
# foreground command ends): the command is ended, and the EXIT trap stops the
# bed.
testbed_exec() {
  "$@" &
  _testbed_child=$!
  trap 'kill -TERM "$_testbed_child" 2>/dev/null; wait "$_testbed_child" 2>/dev/null; exit 143' INT TERM HUP
  local status=0
  wait "$_testbed_child" || status=$?
  exit "$status"
}
