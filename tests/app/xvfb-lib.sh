#!/bin/bash
# A private X server for checks that look at the real program's window from
# outside, as a user does: Xvfb on a display number it picks itself (other X
# servers may run on this machine), no TCP, stopped by xvfb_stop.
#
#   source tests/app/xvfb-lib.sh
#   xvfb_start DIR && trap xvfb_stop EXIT      (DIR: a private scratch folder)
#   xvfb_spawn CMD...   (in its own process group; pid in xvfb_last_pid)
#   xvfb_window_of PID  (prints the mapped window's id; waits up to 20 s)
#   xvfb_shoot WINDOW FILE   (the window's pixels, cut from the screen)
#   xvfb_stop_pid PID   (ends a process started by xvfb_spawn)

xvfb_pid=""
xvfb_spawned=()

xvfb_start() {
  local dir=$1 n=""
  rm -f "$dir/displayfd"
  mkfifo "$dir/displayfd" || return 1
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 -noreset \
    3>"$dir/displayfd" </dev/null >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r -t 20 n <"$dir/displayfd" || true
  if [[ -z $n ]]; then
    echo "Xvfb did not start; its log:" >&2
    cat "$dir/xvfb.log" >&2
    xvfb_stop
    return 1
  fi
  export DISPLAY=":$n"
}

xvfb_spawn() {
  setsid "$@" </dev/null &
  xvfb_last_pid=$!
  xvfb_spawned+=("$xvfb_last_pid")
}

xvfb_stop_pid() {
  local pid=$1 i
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 50; ++i)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

xvfb_stop() {
  local pid
  for pid in "${xvfb_spawned[@]}"; do
    xvfb_stop_pid "$pid"
  done
  xvfb_spawned=()
  if [[ -n $xvfb_pid ]]; then
    kill -TERM "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  fi
  unset DISPLAY
  return 0
}

xvfb_window_of() {
  local pid=$1 i id
  for ((i = 0; i < 200; ++i)); do
    id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
    [[ -n $id ]] && { echo "$id"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

xvfb_shoot() {
  local win=$1 file=$2 X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$win" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  import -window root "$file.root.png" || return 1
  convert "$file.root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$file"
}
