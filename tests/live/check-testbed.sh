#!/bin/bash
# Checks what a test bed promises the machine it runs on, for one of
# scripts/{pulse,pipewire,jack}-testbed.sh:
#   - its servers listen on no network socket (unix sockets only);
#   - when the command it runs fails, run passes the status on and the
#     servers and the temporary folder are gone;
#   - when run itself is killed (SIGKILL, no traps), the watchdog ends the
#     servers and removes the folder within a few seconds.
# Exits 77 (a skip for CTest) when the server cannot be started and the
# caller did not promise it.
#
#   tests/live/check-testbed.sh pulse|pipewire|jack
set -u

kind=${1:?usage: $0 pulse|pipewire|jack}
top=$(cd "$(dirname "$0")/../.." && pwd)
script=$top/scripts/$kind-testbed.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-check-$kind.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $kind: $*"
  failures=$((failures + 1))
}

# A bed of this kind already running in the caller's environment would be
# reused and left alone: each check here needs one of its own.
fresh() {
  env -u VADORIR_TESTBED_DIR -u VADORIR_PIPEWIRE_DIR -u VADORIR_JACK_DIR -u PULSE_SERVER "$@"
}

# What the command inside the bed records: the folder and the servers' pids.
# shellcheck disable=SC2016 # expanded by the shell inside the bed
record='echo "$VADORIR_TESTBED_DIR" >"$1/dir"; cat "$VADORIR_TESTBED_DIR"/pid "$VADORIR_TESTBED_DIR"/*.pid >"$1/pids" 2>/dev/null'


# The pids still alive among those recorded, and whether the folder is there.
leftovers() {
  local pid left=""
  while read -r pid; do
    kill -0 "$pid" 2>/dev/null && left+=" $pid"
  done < <(cat "$work/pids" 2>/dev/null)
  [[ -d $(cat "$work/dir" 2>/dev/null) ]] && left+=" folder"
  echo "$left"
}

# 1. Unix sockets only, and a failing command's status comes back.
# shellcheck disable=SC2016 # expanded by the shell inside the bed
fresh "$script" run bash -c "$record"'
  inodes=$(for pid in $(cat "$1/pids"); do ls -l /proc/$pid/fd 2>/dev/null; done |
    sed -n "s/.*socket:\[\([0-9]*\)\]$/\1/p" | sort -u)
  echo "$inodes" >"$1/sockets"
  # The inodes of every TCP and UDP socket on the machine, while they are open.
  awk "FNR > 1 { print \$10 }" /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6 2>/dev/null |
    sort -u >"$1/inet"
  exit 3' bash "$work" >"$work/out" 2>&1
status=$?
if [[ $status == 77 ]]; then
  cat "$work/out"
  exit 77
fi
[[ $status == 3 ]] || fail "run returned $status for a command that exited 3: $(cat "$work/out")"
[[ -s $work/pids ]] || fail "no server pid was recorded"
if [[ -s $work/sockets ]]; then
  network=$(comm -12 "$work/sockets" "$work/inet")
  [[ -z $network ]] || fail "a server holds network sockets (inodes $network)"
else
  fail "the servers hold no socket at all"
fi
left=$(leftovers)
[[ -z $left ]] || fail "still there after a failed command:$left"

# 2. Killed without running its traps: the watchdog cleans up.
rm -f "$work/dir" "$work/pids"
# The command's parent is the script's run.
# shellcheck disable=SC2016 # expanded by the shell inside the bed
fresh "$script" run bash -c "$record"'; echo $PPID >"$1/runner"; echo $$ >"$1/command"; exec sleep 60' \
  bash "$work" >/dev/null 2>&1 &
background=$!
for ((i = 0; i < 150; ++i)); do
  [[ -s $work/command ]] && break
  sleep 0.1
done
runner=$(cat "$work/runner" 2>/dev/null)
[[ -n $runner ]] && kill -KILL "$runner"
wait "$background" 2>/dev/null
left=""
for ((i = 0; i < 50; ++i)); do
  left=$(leftovers)
  [[ -z $left ]] && break
  sleep 0.2
done
[[ -z $left ]] || fail "still there 10 s after run was killed:$left"
# The command itself outlives run, as any orphan would: it is ours to end.
command=$(cat "$work/command" 2>/dev/null)
[[ -n $command ]] && kill -KILL "$command" 2>/dev/null

# 3. JACK: servers killed outright, more of them than JACK 2's table of
# servers holds (eight), still leave room for the next. Another bed runs
# meanwhile, as in the suite, so the table is never found empty and fresh.
if [[ $kind == jack ]]; then
  # shellcheck disable=SC2016 # expanded by the shell inside the bed
  fresh "$script" run bash -c 'echo $$ >"$1/other"; exec sleep 120' bash "$work" >"$work/other.log" 2>&1 &
  other=$!
  for ((i = 0; i < 150; ++i)); do
    [[ -s $work/other ]] && break
    sleep 0.1
  done
  [[ -s $work/other ]] || fail "the bed that runs beside the kills did not start: $(cat "$work/other.log")"
  for ((round = 1; round <= 10; ++round)); do
    # shellcheck disable=SC2016 # expanded by the shell inside the bed
    if ! fresh "$script" run bash -c 'kill -KILL "$(cat "$VADORIR_TESTBED_DIR/pid")"' >"$work/kill.log" 2>&1; then
      fail "no JACK server started after $((round - 1)) were killed: $(tail -3 "$work/kill.log")"
      break
    fi
  done
  # Its command ends; the bed stops as usual.
  kill "$(cat "$work/other" 2>/dev/null)" 2>/dev/null
  wait "$other" 2>/dev/null
fi

if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "$kind test bed: unix sockets only, nothing left after a failure or a kill"
