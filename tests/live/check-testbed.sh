#!/bin/bash
# Checks what a test bed promises the machine it runs on, for one of
# scripts/{pulse,pipewire,jack}-testbed.sh:
#   - its servers listen on no network socket (unix sockets only);
#   - when the command it runs fails, run passes the status on, and nothing
#     of the bed is left: no process in its namespaces, so none of its
#     mounts, sockets or files either;
#   - when run itself is killed (SIGKILL, no traps), the same within a few
#     seconds, the command it ran included;
#   - two beds side by side cannot see each other: neither one's folder,
#     sockets (named or abstract), shared memory nor processes;
#   - JACK: more servers killed than JACK 2's table of servers holds leave
#     room for the next bed.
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
# reused and left alone: each check here needs one of its own. A command, not
# a shell function, so that a bed started in the background has run's own
# pid, and a signal to it reaches run.
fresh=(env -u VADORIR_TESTBED_DIR -u VADORIR_PIPEWIRE_DIR -u VADORIR_JACK_DIR -u PULSE_SERVER)

# What the command inside the bed records into the folder $1 (which the bed
# keeps visible, as a path it was given): the bed's folder, its servers'
# pids as the bed sees them, and its process and mount namespaces.
# shellcheck disable=SC2016 # expanded by the shell inside the bed
record='echo "$VADORIR_TESTBED_DIR" >"$1/dir"
  cat "$VADORIR_TESTBED_DIR"/pid "$VADORIR_TESTBED_DIR"/*.pid >"$1/pids" 2>/dev/null
  readlink /proc/self/ns/pid /proc/self/ns/mnt >"$1/namespaces"'

# Seconds since boot, now, and when the process PROC (/proc/N) started.
uptime_now() { cut -d' ' -f1 /proc/uptime; }
started() { sed 's/.*) //' "$1/stat" 2>/dev/null | awk -v hz="$(getconf CLK_TCK)" '{ print $20 / hz }'; }

# The processes of this machine that are in the namespaces recorded last and
# started before the bed ended (uptime ENDED): the kernel gives a freed
# namespace's number to the next one made, so a bed started later beside
# this one may have it.
leftovers() {
  local ended=$1 ns left="" proc
  [[ -s $work/namespaces ]] || { echo " (no namespaces recorded)"; return; }
  for proc in /proc/[0-9]*; do
    ns=$(readlink "$proc/ns/pid" "$proc/ns/mnt" 2>/dev/null) || continue
    if grep -qxF -f <(printf '%s\n' "$ns") "$work/namespaces" &&
      awk -v s="$(started "$proc")" -v e="$ended" 'BEGIN { exit !(s != "" && s < e) }'; then
      left+=" ${proc#/proc/}($(cat "$proc/comm" 2>/dev/null))"
    fi
  done
  echo "$left"
}

# 1. Unix sockets only, and a failing command's status comes back.
# shellcheck disable=SC2016 # expanded by the shell inside the bed
"${fresh[@]}" "$script" run bash -c "$record"'
  inodes=$(for pid in $(cat "$1/pids"); do ls -l /proc/$pid/fd 2>/dev/null; done |
    sed -n "s/.*socket:\[\([0-9]*\)\]$/\1/p" | sort -u)
  echo "$inodes" >"$1/sockets"
  # The inodes of every TCP and UDP socket the bed can see, while they are open.
  awk "FNR > 1 { print \$10 }" /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6 2>/dev/null |
    sort -u >"$1/inet"
  exit 3' bash "$work" >"$work/out" 2>&1
status=$?
ended=$(uptime_now)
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
left=$(leftovers "$ended")
[[ -z $left ]] || fail "still there after a failed command:$left"
[[ ! -e $(cat "$work/dir") ]] || fail "the bed's folder $(cat "$work/dir") is seen outside it"

# 2. run killed without running its traps: its namespaces end, and with them
# every process in them, the command included.
rm -f "$work/dir" "$work/pids" "$work/namespaces" "$work/command"
# shellcheck disable=SC2016 # expanded by the shell inside the bed
"${fresh[@]}" "$script" run bash -c "$record"'; echo $$ >"$1/command"; exec sleep 60' \
  bash "$work" >/dev/null 2>&1 &
background=$!
for ((i = 0; i < 150; ++i)); do
  [[ -s $work/command ]] && break
  sleep 0.1
done
[[ -s $work/command ]] || fail "the bed to be killed did not start"
kill -KILL "$background"
wait "$background" 2>/dev/null
ended=$(uptime_now)
left=""
for ((i = 0; i < 50; ++i)); do
  left=$(leftovers "$ended")
  [[ -z $left ]] && break
  sleep 0.2
done
[[ -z $left ]] || fail "still there 10 s after run was killed:$left"

# 3. Two beds side by side: the second sees nothing of the first.
mkdir "$work/first"
# shellcheck disable=SC2016 # expanded by the shell inside the bed
"${fresh[@]}" "$script" run bash -c 'set -u
  echo "$VADORIR_TESTBED_DIR" >"$1/dir"
  : >/dev/shm/vadorir-check-first
  : >/tmp/vadorir-check-first
  stat -c %d /dev/shm /tmp >"$1/devices"
  # Every socket of the bed with a name, in a file or abstract, by inode.
  awk "NR > 1 && \$8 != \"\" { print \$7 }" /proc/net/unix | sort -u >"$1/unix"
  readlink /proc/self/ns/pid >"$1/pidns"
  echo up >"$1/up"
  exec sleep 120' bash "$work/first" >"$work/first.log" 2>&1 &
first=$!
for ((i = 0; i < 150; ++i)); do
  [[ -s $work/first/up ]] && break
  sleep 0.1
done
if [[ ! -s $work/first/up ]]; then
  fail "the first of two beds did not start: $(tail -3 "$work/first.log")"
else
  # shellcheck disable=SC2016 # expanded by the shell inside the bed
  "${fresh[@]}" "$script" run bash -c 'first=$1
    [[ -e $(cat "$first/dir") ]] && echo "the first bed'"'"'s folder $(cat "$first/dir")"
    [[ -e /dev/shm/vadorir-check-first ]] && echo "its shared memory"
    [[ -e /tmp/vadorir-check-first ]] && echo "its /tmp"
    [[ $(stat -c %d /dev/shm /tmp) == "$(cat "$first/devices")" ]] && echo "its /dev/shm and /tmp themselves"
    awk "NR > 1 && \$8 != \"\" { print \$7 }" /proc/net/unix | sort -u | comm -12 - "$first/unix" |
      sed "s/^/its socket of inode /"
    for proc in /proc/[0-9]*; do
      [[ $(readlink "$proc/ns/pid" 2>/dev/null) == "$(cat "$first/pidns")" ]] &&
        echo "its process $(cat "$proc/comm" 2>/dev/null)"
    done | sort -u
    # Its own server, as a check that the look works at all.
    [[ -S ${VADORIR_TESTBED_DIR:?}/native || -S $VADORIR_TESTBED_DIR/runtime/pulse/native ||
       -n $(ls /dev/shm/jack* 2>/dev/null) ]] || echo "(the second bed cannot see its own server)"
    true' bash "$work/first" >"$work/seen" 2>&1 || fail "the second bed failed: $(cat "$work/seen")"
  if [[ -s $work/seen ]]; then
    fail "a bed sees the one beside it: $(paste -sd';' "$work/seen")"
  fi
fi
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null

# 4. JACK: servers killed outright, more of them than JACK 2's table of
# servers holds (eight), still leave room for the next. Another bed runs
# meanwhile, as in the suite.
if [[ $kind == jack ]]; then
  # shellcheck disable=SC2016 # expanded by the shell inside the bed
  "${fresh[@]}" "$script" run bash -c 'echo $$ >"$1/other"; exec sleep 120' bash "$work" >"$work/other.log" 2>&1 &
  other=$!
  for ((i = 0; i < 150; ++i)); do
    [[ -s $work/other ]] && break
    sleep 0.1
  done
  [[ -s $work/other ]] || fail "the bed that runs beside the kills did not start: $(cat "$work/other.log")"
  for ((round = 1; round <= 10; ++round)); do
    # shellcheck disable=SC2016 # expanded by the shell inside the bed
    if ! "${fresh[@]}" "$script" run bash -c 'kill -KILL "$(cat "$VADORIR_TESTBED_DIR/pid")"' >"$work/kill.log" 2>&1; then
      fail "no JACK server started after $((round - 1)) were killed: $(tail -3 "$work/kill.log")"
      break
    fi
  done
  kill "$other" 2>/dev/null
  wait "$other" 2>/dev/null
fi

if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "$kind test bed: unix sockets only, nothing left after a failure or a kill, nothing seen of a bed beside it"
