#!/bin/bash
# Checks what scripts/a11y-testbed.sh promises when many beds start at once
# (as under ctest -j): ten beds, all up together, each
#   - has an accessibility bus of its own: a distinct address under its own
#     runtime folder, from the one launcher it started itself, with
#     accessibility switched on (--a11y=1);
#   - has a session bus that can start nothing from the machine's service
#     files, and started nothing;
#   - leaves the caller's session alone: its HOME (where a launcher started
#     without the bed's settings puts its bus, in .cache/at-spi), its
#     XDG_RUNTIME_DIR and its session bus are never used;
# and after they stop, none of their processes is left in their namespaces
# (so none of their mounts and folders either): also when the command fails
# (its status comes back) or run itself is killed without running its traps.
# Three of them (the killed one
# among them) also run a screen reader (--with-orca): each its own Orca, all
# at once, speaking through its own speech server into the bed's folder.
# Exits 77 (a skip for CTest) when the bed cannot be had and was not promised.
#
#   tests/a11y/check-testbed.sh
set -u

top=$(cd "$(dirname "$0")/../.." && pwd)
script=$top/scripts/a11y-testbed.sh
beds=10
work=$(mktemp -d "${TMPDIR:-/tmp}/vadorir-check-a11y.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: a11y: $*"
  failures=$((failures + 1))
}

# Run inside bed $2 (of folder $1): records what the bed is, waits until all
# $3 beds are up together, records the bed's processes, and ends as $4 says:
# with that status, or "hold": it stays, for run to be killed. Every process
# a bed starts has its folder in its environment.
# shellcheck disable=SC2016 # expanded by the shell inside the bed
inside='
  out=$1/bed$2 beds=$3 end=$4
  dir=$VADORIR_A11Y_TESTBED_DIR
  echo "$dir" >"$out/dir"
  echo "$XDG_RUNTIME_DIR" >"$out/runtime"
  echo "$PPID" >"$out/runner"
  echo "$$" >"$out/command"
  readlink /proc/self/ns/pid >"$out/pidns"
  dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress | tr -d " " >"$out/address"
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames | sed -n "s/^ *string \"\(.*\)\"$/\1/p" >"$out/activatable"
  touch "$out/up"
  for ((i = 0; i < 600; ++i)); do
    [[ $(ls "$1"/bed*/up 2>/dev/null | wc -l) -ge $beds ]] && break
    sleep 0.1
  done
  servers=" $(cat "$dir"/*.pid) "
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    [[ $pid == "$$" ]] && continue
    if [[ $servers == *" $pid "* ]] ||
      tr "\0" "\n" <"$proc/environ" 2>/dev/null | grep -qxF "VADORIR_A11Y_TESTBED_DIR=$dir"; then
      echo "$pid $(awk "{print \$4}" "$proc/stat") $(tr "\0" " " <"$proc/cmdline")"
    fi
  done >"$out/processes" 2>/dev/null
  cp "$dir/dbus.log" "$out/dbus.log"
  if [[ -n ${VADORIR_ORCA_LOG:-} ]]; then
    echo "$VADORIR_ORCA_LOG" >"$out/orca-log"
    # Its greeting, through the speech server to the synthesizer.
    for ((i = 0; i < 100; ++i)); do
      grep -qs "Screen reader on" "$dir/spoken.log" && break
      sleep 0.1
    done
    cp "$VADORIR_ORCA_LOG" "$out/orca.debug"
    cp "$dir/spoken.log" "$out/spoken.log"
  fi
  touch "$out/recorded"
  [[ $end == hold ]] && exec sleep 120
  exit "$end"
'

# Everything of the caller's session that a stray server would reach: decoys.
# The last bed but one fails; the last one is killed.
failing=$((beds - 1)) killed=$beds
pids=()
with_orca() { [[ $1 == 1 || $1 == 2 || $1 == "$killed" ]]; }
for ((b = 1; b <= beds; ++b)); do
  end=0
  [[ $b == "$failing" ]] && end=3
  [[ $b == "$killed" ]] && end=hold
  options=()
  with_orca "$b" && options=(--with-orca)
  mkdir -p "$work/bed$b/home" "$work/bed$b/user-runtime"
  env -u VADORIR_A11Y_TESTBED_DIR -u XDG_CACHE_HOME -u AT_SPI_BUS_ADDRESS \
    HOME="$work/bed$b/home" XDG_RUNTIME_DIR="$work/bed$b/user-runtime" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bed$b/user-runtime/bus" DISPLAY=:9999 \
    "$script" run "${options[@]}" bash -c "$inside" bash "$work" "$b" "$beds" "$end" \
    >"$work/bed$b/out" 2>&1 &
  pids+=($!)
done
# Once it has recorded its processes, the held bed's run is killed (its pid
# here is run's own: the bed's pids are of its own namespace).
for ((i = 0; i < 1200; ++i)); do
  [[ -e $work/bed$killed/recorded ]] && break
  kill -0 "${pids[killed - 1]}" 2>/dev/null || break
  sleep 0.1
done
if [[ -e $work/bed$killed/recorded ]]; then
  kill -KILL "${pids[killed - 1]}"
fi
skipped=0
for ((b = 1; b <= beds; ++b)); do
  wait "${pids[b - 1]}" 2>/dev/null
  status=$?
  want=0
  [[ $b == "$failing" ]] && want=3
  if [[ $status == 77 ]]; then
    skipped=1
  elif [[ $b == "$killed" ]]; then
    [[ -e $work/bed$b/recorded ]] || fail "bed $b: run returned $status: $(tail -n 20 "$work/bed$b/out")"
  elif [[ $status != "$want" ]]; then
    fail "bed $b: run returned $status, not $want: $(tail -n 20 "$work/bed$b/out")"
  fi
done
if [[ $skipped == 1 ]]; then
  cat "$work"/bed*/out | sort -u
  exit 77
fi

addresses=()
for ((b = 1; b <= beds; ++b)); do
  out=$work/bed$b
  runtime=$(cat "$out/runtime" 2>/dev/null)
  address=$(cat "$out/address" 2>/dev/null)
  addresses+=("${address%%,*}")
  [[ -n $runtime && $runtime == "$(cat "$out/dir")/runtime" ]] ||
    fail "bed $b: XDG_RUNTIME_DIR is '$runtime', not the bed's own"
  [[ -n $runtime && $address == unix:path=$runtime/* ]] ||
    fail "bed $b: the accessibility bus '$address' is not under the bed's runtime folder"
  names=$(cat "$out/activatable" 2>/dev/null)
  [[ $names == org.freedesktop.DBus ]] ||
    fail "bed $b: the session bus can start services: $(echo "$names" | tr '\n' ' ')"
  activated=$(grep -i "activat" "$out/dbus.log" 2>/dev/null)
  [[ -z $activated ]] || fail "bed $b: the session bus activated something: $activated"
  launchers=$(grep -c " /usr/libexec/at-spi-bus-launcher" "$out/processes" 2>/dev/null)
  if [[ $launchers != 1 ]]; then
    fail "bed $b: $launchers accessibility bus launchers: $(cat "$out/processes" 2>/dev/null)"
  else
    read -r _ parent command < <(grep " /usr/libexec/at-spi-bus-launcher" "$out/processes")
    [[ $parent == "$(cat "$out/runner")" ]] ||
      fail "bed $b: the launcher was not started by the bed (parent $parent): $command"
    [[ " $command " == *" --a11y=1 "* ]] ||
      fail "bed $b: the launcher runs without accessibility switched on: $command"
  fi
  grep -q "at-spi2-registryd" "$out/processes" || fail "bed $b: no registry among its processes"
  if with_orca "$b"; then
    for server in "speech-dispatcher --run-single" "/usr/bin/python3 -c"; do
      found=$(grep -F " $server" "$out/processes")
      if [[ $(grep -c . <<<"$found") != 1 ]]; then
        fail "bed $b: not one '$server': $(cat "$out/processes" 2>/dev/null)"
        continue
      fi
      read -r _ parent command <<<"$found"
      [[ $parent == "$(cat "$out/runner")" ]] ||
        fail "bed $b: '$server' was not started by the bed (parent $parent): $command"
    done
    [[ $(cat "$out/orca-log" 2>/dev/null) == "$(cat "$out/dir")/orca.debug" ]] ||
      fail "bed $b: Orca's log is not in the bed's folder: $(cat "$out/orca-log" 2>/dev/null)"
    grep -q "SPEECH OUTPUT: 'Screen reader on.'" "$out/orca.debug" 2>/dev/null ||
      fail "bed $b: Orca did not greet: $(tail -n 5 "$out/orca.debug" 2>/dev/null)"
    grep -qx "Screen reader on." "$out/spoken.log" 2>/dev/null ||
      fail "bed $b: the speech server did not say the greeting: $(cat "$out/spoken.log" 2>/dev/null)"
  else
    ! grep -q "speech-dispatcher\|orca" "$out/processes" ||
      fail "bed $b: a screen reader it was not asked for"
  fi
  left=$(find "$out/home" "$out/user-runtime" -mindepth 1 2>/dev/null)
  [[ -z $left ]] || fail "bed $b: wrote to the caller's session: $(echo "$left" | tr '\n' ' ')"
done
distinct=$(printf '%s\n' "${addresses[@]}" | sort -u | wc -l)
[[ $distinct == "$beds" ]] ||
  fail "$distinct distinct accessibility buses for $beds beds: ${addresses[*]}"

# Nothing left: no process in any bed's namespace (the launcher's bus and the
# registry included, which the bed did not start itself), so none of its
# mounts or folders either. The killed bed's namespace ends with run. Only
# processes started before the beds ended count: the kernel gives a freed
# namespace's number to the next one made, by another run beside this one.
ended=$(cut -d' ' -f1 /proc/uptime)
started() { sed 's/.*) //' "$1/stat" 2>/dev/null | awk -v hz="$(getconf CLK_TCK)" '{ print $20 / hz }'; }
leftovers() {
  local b ns proc
  left=""
  for ((b = 1; b <= beds; ++b)); do
    ns=$(cat "$work/bed$b/pidns" 2>/dev/null)
    [[ -n $ns ]] || { left+=" bed $b: (no namespace recorded);"; continue; }
    for proc in /proc/[0-9]*; do
      [[ $(readlink "$proc/ns/pid" 2>/dev/null) == "$ns" ]] &&
        awk -v s="$(started "$proc")" -v e="$ended" 'BEGIN { exit !(s != "" && s < e) }' &&
        left+=" bed $b: $(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null);"
    done
  done
  [[ -z $left ]]
}
for ((i = 0; i < 100; ++i)); do
  leftovers && break
  sleep 0.1
done
[[ -z $left ]] || fail "still there 10 s after the beds stopped:$left"

if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "accessibility test bed: $beds at once, each with its own buses and launcher, three with Orca;" \
  "nothing left after a failure or a kill"
