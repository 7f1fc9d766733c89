#!/bin/bash
# Runs the README's commands where nothing has been installed yet: a minimal
# Debian 12 root made with debootstrap --variant=minbase and git and
# ca-certificates only, into which the committed HEAD of this repository is
# cloned. There, as root and without a display, scripts/run.sh --version must
# build the tuner and answer, scripts/run.sh must say in one line that there
# is no display (and give Qt's reason on a second), and scripts/test.sh must
# pass. Each stage is timed.
#
#   scripts/check-fresh-debian.sh          (as root; 15 to 30 minutes)
#   VADORIR_FRESH_CPUS=LIST    run the commands in the root on these
#                              processors only (taskset's list, e.g. 0-5);
#                              the test command uses as many jobs as it sees
#   VADORIR_FRESH_DIR=DIR      make the root under DIR (default /var/tmp)
#
# The packages come from the Debian mirror the machine's own apt sources name.
# The root runs in a mount and process namespace of its own: /proc, /sys, a
# new /dev/pts and an empty /dev/shm are mounted for it there and nowhere
# else, and it sees none of the machine's processes or JACK servers. Whatever
# ends the script (failure, Ctrl-C, SIGTERM), its processes are killed, the
# mounts released and the root removed. Not part of scripts/test.sh.
set -euo pipefail

say() { echo "fresh: $*"; }
die() { echo "fresh: FAIL: $*" >&2; exit 1; }

# A line's time since the stage began, in front of it.
stamp() {
  local start=$1 line now
  while IFS= read -r line; do
    printf -v now '%(%s)T' -1
    printf '[%s] %s\n' "$(clock $((now - start)))" "$line"
  done
}
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

# ---------------------------------------------------------------------------
# Inside the namespaces (the script runs itself again under unshare): mount
# what the root needs and run the stages in it.
if [[ ${1:-} == --inside ]]; then
  root=$2
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
  mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"

  pin=()
  [[ -n ${VADORIR_FRESH_CPUS:-} ]] && pin=(taskset -c "$VADORIR_FRESH_CPUS")
  # A login's environment, without a display or a sound server.
  in_root() {
    "${pin[@]}" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
      /bin/bash -c "$1"
  }

  times=()
  stage() {
    local name=$1 command=$2 start rc=0
    start=$(date +%s)
    say "$name: $command"
    in_root "$command" 2>&1 | stamp "$start" || rc=$?
    times+=("$(printf '%-28s %s' "$name" "$(clock $(($(date +%s) - start)))")")
    [[ $rc -eq 0 ]] || { say "$name FAILED (exit status $rc)"; return "$rc"; }
  }
  # shellcheck disable=SC2317  # run by the trap
  report() { say "stage times:"; printf 'fresh:   %s\n' "${times[@]}"; }
  trap report EXIT

  stage clone "git -c advice.detachedHead=false clone -q /root/vadorir.bundle /root/vadorir &&
    git -C /root/vadorir log -1 --format='%h %s'"
  stage "run.sh --version" "cd /root/vadorir && scripts/run.sh --version"
  # No display here: the tuner itself must say so, in one line, then Qt's
  # own reason on a second, with status 1.
  stage "run.sh without a display" "cd /root/vadorir && scripts/run.sh >/tmp/run.out 2>/tmp/run.err;
    rc=\$?; cat /tmp/run.err; test \$rc -eq 1 && test \$(wc -l </tmp/run.err) -eq 2 &&
    sed -n 1p /tmp/run.err | grep -q 'needs a graphical session' &&
    sed -n 2p /tmp/run.err | grep -q '^vadorir: Qt: '"
  stage test.sh "cd /root/vadorir && scripts/test.sh"
  exit 0
fi

# ---------------------------------------------------------------------------
top=$(cd "$(dirname "$0")/.." && pwd)
[[ $(id -u) -eq 0 ]] || die "run it as root (debootstrap, mount and chroot need it)"
for tool in debootstrap unshare chroot taskset git findmnt mount umount; do
  command -v "$tool" >/dev/null || die "$tool not found (apt-get install debootstrap util-linux git)"
done
git -C "$top" rev-parse --verify -q HEAD >/dev/null || die "$top has no commit to clone"

# The first Debian 12 mirror of the machine's apt sources: one-line entries
# in sources.list and *.list, deb822 stanzas in *.sources.
suite=bookworm
mirror=$(
  shopt -s nullglob
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk -v suite="$suite" '$1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i < NF && $i !~ /\]$/) ++i; ++i }
        if ($(i + 1) == suite) { print $i; exit }
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    awk -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
      { types = uris = suites = ""; enabled = "yes"
        for (i = 1; i <= NF; ++i) {
          if ($i ~ /^[ \t]*#/ || $i !~ /:/) continue
          key = tolower($i); sub(/:.*/, "", key)
          value = $i; sub(/^[^:]*:[ \t]*/, "", value)
          if (key == "types") types = value
          else if (key == "uris") uris = value
          else if (key == "suites") suites = value
          else if (key == "enabled") enabled = tolower(value)
        }
        if (enabled != "no" && (" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ")) {
          split(uris, u, /[ \t]+/); print u[1]; exit
        }
      }' "$f"
  done | head -n 1
)
[[ -n $mirror ]] || die "no Debian 12 ($suite) mirror in the apt sources under /etc/apt"

base=${VADORIR_FRESH_DIR:-/var/tmp}
work=$(mktemp -d "$base/vadorir-fresh.XXXXXX")
root=$work/root
child=""

# shellcheck disable=SC2317  # run by the trap
cleanup() {
  local rc=$? target left
  trap - EXIT INT TERM HUP
  # Every step of the cleanup is tried, whatever the one before returned.
  set +e
  if [[ -n $child ]] && kill -0 "$child" 2>/dev/null; then
    # The namespace's processes die with it (unshare --kill-child).
    kill -TERM -- "-$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  # Only debootstrap mounts anything in this namespace (its own /proc and
  # /sys while it runs); released here should it have been stopped midway.
  for target in $(findmnt -rn -o TARGET | grep -F "$work/" | sort -r); do
    umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null || true
  done
  left=$(findmnt -rn -o TARGET | grep -F "$work/" || true)
  if [[ -n $left ]]; then
    echo "fresh: still mounted, so $work is left in place:" >&2
    echo "$left" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  say "total $(clock $(($(date +%s) - begin)))"
  exit "$rc"
}
begin=$(date +%s)
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Runs a command in the background and waits, so that a signal is taken at
# once rather than when the command ends; in a session of its own, so that
# cleanup ends the whole of it.
waitfor() {
  setsid "$@" &
  child=$!
  local rc=0
  wait "$child" || rc=$?
  child=""
  return "$rc"
}

say "a minimal Debian 12 in $root, from $mirror"
start=$(date +%s)
waitfor debootstrap --variant=minbase --include=git,ca-certificates \
    "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log" >&2; die "debootstrap failed"; }
debootstrap_time=$(clock $(($(date +%s) - start)))
say "debootstrap took $debootstrap_time"

git -C "$top" bundle create -q "$root/root/vadorir.bundle" HEAD ||
  die "could not bundle the commits of $top"
say "HEAD: $(git -C "$top" log -1 --format='%h %s')"

status=0
waitfor unshare --mount --pid --fork --kill-child --propagation private -- \
  "$0" --inside "$root" || status=$?
say "debootstrap took $debootstrap_time"
if [[ $status -eq 0 ]]; then
  say "the README's commands work on a fresh Debian 12"
else
  say "FAIL: see the stage that failed above"
fi
exit "$status"
