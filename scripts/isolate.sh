#!/bin/bash
# Runs a command apart from the rest of the machine: in mount, IPC, network
# and process namespaces of its own, with an empty /tmp, /dev/shm, /run/user
# and /var/lib/xkb (X servers' compiled keymaps), and a runtime folder of its
# own. Whatever it starts (sound servers, X servers, buses) and whatever
# they make (named or abstract sockets, shared memory, lock files, temporary
# folders) is seen by nothing outside, and none of it outlives the command:
# when the command ends, or this script is killed in any way, every process
# left inside is killed and the mounts and their files go with them. Two
# runs side by side on one machine cannot meet.
#
# The project's tree, the current folder, the folders of the command's
# absolute path arguments and those named in VADORIR_ISOLATE_KEEP (a list
# separated by colons) stay visible where they lie under /tmp. The session's
# display, bus and sound server are not reachable inside, so their variables
# are removed; TMPDIR is /tmp.
#
#   scripts/isolate.sh CMD [ARGS...]
#
# The command sees VADORIR_ISOLATED naming these namespaces: a test bed
# script that is that command runs its servers right there instead of
# isolating itself once more (scripts/testbed-lib.sh), and anything further
# down that wants a bed of its own gets new ones. As root the namespaces are
# the kernel's own; otherwise a user namespace maps the caller to root
# inside.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [[ ${1:-} != --inside ]]; then
  [[ $# -gt 0 ]] || { echo "usage: $0 CMD [ARGS...]" >&2; exit 2; }
  for tool in unshare setpriv; do
    command -v "$tool" >/dev/null || { echo "isolate: $tool not found (Debian: util-linux)" >&2; exit 1; }
  done
  as_user=()
  [[ $(id -u) -eq 0 ]] || as_user=(--map-root-user)
  # Should this shell be killed outright, unshare is killed with it
  # (--pdeathsig), and with unshare the namespace's first process
  # (--kill-child); the kernel then kills the rest.
  setpriv --pdeathsig KILL unshare --mount --propagation private --ipc --net --pid --fork \
    --kill-child --mount-proc "${as_user[@]}" "$0" --inside "$(pwd)" "$@" &
  outer=$!
  # unshare itself ignores the signals a runner sends to end a command: they
  # go to the namespace's first process, which passes them on.
  # shellcheck disable=SC2317 # run by the traps
  forward() {
    local first
    first=$(cat "/proc/$outer/task/$outer/children" 2>/dev/null)
    [[ -n $first ]] && kill "-$1" "$first" 2>/dev/null
  }
  trap 'forward TERM' TERM
  trap 'forward INT' INT
  trap 'forward HUP' HUP
  while :; do
    wait "$outer" && status=0 || status=$?
    kill -0 "$outer" 2>/dev/null || exit "$status"
  done
fi
shift
here=$1
shift

# What must stay visible under /tmp: each path's first level there, so that
# a checkout and its build trees come along whole.
declare -A keep=()
keep_path() {
  local path=$1 rest
  [[ $path == /tmp/* ]] || return 0
  rest=${path#/tmp/}
  rest=${rest%%/*}
  [[ -n $rest && -e /tmp/$rest ]] && keep[/tmp/$rest]=1
  return 0
}
keep_path "$top"
keep_path "$here"
for arg in "$@"; do
  [[ $arg == /* ]] && keep_path "$arg"
done
IFS=: read -r -a extra <<<"${VADORIR_ISOLATE_KEEP:-}"
for path in "${extra[@]}"; do
  keep_path "$path"
done

# Opened before the empty /tmp hides them, and bound back in from the open
# folder (mount's --no-canonicalize keeps it from reading the path anew,
# which would name the hidden folder's empty stand-in).
fds=()
for path in "${!keep[@]}"; do
  exec {fd}<"$path"
  fds+=("$fd:$path")
done
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm
if [[ -d /run/user ]]; then
  mount -t tmpfs -o mode=755,nosuid,nodev tmpfs /run/user
fi
# An X server compiles its keymap into server-<display>.xkm there and reads
# it back; every namespace's first display is :0, so two side by side would
# write the same file.
if [[ -d /var/lib/xkb ]]; then
  mount -t tmpfs -o mode=755,nosuid,nodev tmpfs /var/lib/xkb
fi
for entry in "${fds[@]}"; do
  fd=${entry%%:*}
  path=${entry#*:}
  if [[ -d /proc/self/fd/$fd ]]; then
    mkdir -p "$path"
  else
    : >"$path"
  fi
  mount --no-canonicalize --bind "/proc/self/fd/$fd" "$path"
  exec {fd}<&-
done
# The loopback interface up, as on any machine, for what talks to itself
# over it; no other interface exists in here.
if command -v ip >/dev/null; then
  ip link set lo up 2>/dev/null || true
fi

runtime=/tmp/runtime-$(id -u)
mkdir -m 700 "$runtime"
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER PULSE_COOKIE \
  PULSE_CLIENTCONFIG PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE JACK_DEFAULT_SERVER AT_SPI_BUS_ADDRESS
export XDG_RUNTIME_DIR=$runtime TMPDIR=/tmp
VADORIR_ISOLATED=ns:$(readlink /proc/self/ns/pid)
export VADORIR_ISOLATED
cd "$here"

# This shell is the namespace's first process: the kernel gives it no
# default signal actions, so it passes on the signals a runner sends, and
# its end is everything's end.
"$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM
trap 'kill -INT "$child" 2>/dev/null' INT
trap 'kill -HUP "$child" 2>/dev/null' HUP
status=0
while :; do
  wait "$child" && status=0 || status=$?
  # A trapped signal ends the wait early; the command may still run.
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
