#!/bin/sh
# The project's virtual display for running and testing the host: Xorg with the dummy video
# driver (GDK sees each dummy output as a monitor, which Xvfb cannot offer) and openbox, since
# full screen and keep-above need a window manager.
#
#   test-display.sh start STATE_DIR [:N]
#                                     starts both on a free display number, or on :N (as a
#                                     restarted X server would come back), prints ":N"
#   test-display.sh stop STATE_DIR    stops exactly the processes that start launched
#   test-display.sh monitors N        lays out N monitors (1 to 3) on $DISPLAY
#
# Layout of the default two monitors: DUMMY0 1920x1080 at 0,0 (primary) and DUMMY1 1280x720
# at 1920,0. The virtual screen is wide enough for a third monitor at 3200,0.
set -eu

usage() {
  echo "usage: $0 start STATE_DIR [:N] | stop STATE_DIR | monitors COUNT" >&2
  exit 2
}

write_config() {
  cat >"$1" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
  Option "BlankTime" "0"
  Option "StandbyTime" "0"
  Option "SuspendTime" "0"
  Option "OffTime" "0"
EndSection

Section "Monitor"
  Identifier "Monitor0"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
EndSection

Section "Device"
  Identifier "Card0"
  Driver "dummy"
  VideoRam 256000
EndSection

Section "Screen"
  Identifier "Screen0"
  Device "Card0"
  Monitor "Monitor0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080" "1280x720"
    Virtual 5760 1080
  EndSubSection
EndSection
CONF
}

# Waits for `$@` to succeed while process $pid lives. A server starts at once when the machine
# is idle; the limit is the busy-machine margin of the tests' waits (BUSY_MARGIN in timing.py).
START_WITHIN=30
wait_until() {
  pid=$1
  shift
  deadline=$(( $(date +%s) + START_WITHIN ))
  while ! "$@" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

stop_pid_file() {
  [ -f "$1" ] || return 0
  pid=$(cat "$1")
  rm -f "$1"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  tries=0
  while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
      kill -9 "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.05
  done
}

# output_on OUTPUT MODE POSITION [xrandr options...]
output_on() {
  output=$1 mode=$2 position=$3
  shift 3
  xrandr --addmode "$output" "$mode" 2>/dev/null || true
  xrandr --output "$output" --mode "$mode" --pos "$position" "$@"
}

# Lays out COUNT monitors on $DISPLAY and waits until the server reports them.
monitors() {
  count=$1
  case "$count" in
    1) output_on DUMMY0 1920x1080 0x0 --primary
       xrandr --output DUMMY1 --off --output DUMMY2 --off ;;
    2) output_on DUMMY0 1920x1080 0x0 --primary
       output_on DUMMY1 1280x720 1920x0
       xrandr --output DUMMY2 --off ;;
    3) output_on DUMMY0 1920x1080 0x0 --primary
       output_on DUMMY1 1280x720 1920x0
       output_on DUMMY2 1920x1080 3200x0 ;;
    *) usage ;;
  esac
}

start() {
  state=$1
  wanted=${2-}
  wanted=${wanted#:}
  mkdir -p "$state"
  write_config "$state/xorg.conf"
  # A free display number: Xorg refuses a number whose lock another server holds, so the
  # first number whose server comes up is ours, even when other tests start at the same time.
  number=$(( 100 + $$ % 300 ))
  attempts=0
  while :; do
    attempts=$((attempts + 1))
    [ "$attempts" -le 40 ] || { echo "test-display: no free display number" >&2; exit 1; }
    if [ -n "$wanted" ]; then
      [ "$attempts" -eq 1 ] || { echo "test-display: display :$wanted is taken" >&2; exit 1; }
      number=$wanted
    else
      number=$((number + 1))
    fi
    if [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; then
      continue
    fi
    Xorg ":$number" -config "$state/xorg.conf" -logfile "$state/xorg.log" \
      -noreset -novtswitch -sharevts -nolisten tcp -s 0 -dpms \
      >"$state/xorg.out" 2>&1 &
    xorg_pid=$!
    echo "$xorg_pid" >"$state/xorg.pid"
    # The lock must name our server: a client could also reach a server that another test
    # started on the same number a moment earlier.
    if wait_until "$xorg_pid" env DISPLAY=":$number" xdpyinfo &&
      [ "$(tr -d ' \n' <"/tmp/.X$number-lock" 2>/dev/null)" = "$xorg_pid" ]; then
      break
    fi
    stop_pid_file "$state/xorg.pid"
  done
  echo ":$number" >"$state/display"
  export DISPLAY=":$number"

  # The dummy driver reports an output connected only once it has had a mode and the
  # outputs were probed; it keeps that state when the output is switched off. Toolkits that
  # read the current state without probing (GDK) then see a monitor switched on later.
  monitors 3
  xrandr --query >/dev/null
  monitors 2

  DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 openbox --sm-disable \
    >"$state/openbox.out" 2>&1 &
  openbox_pid=$!
  echo "$openbox_pid" >"$state/openbox.pid"
  if ! wait_until "$openbox_pid" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    echo "test-display: openbox did not start" >&2
    stop "$state"
    exit 1
  fi
  echo ":$number"
}

stop() {
  state=$1
  stop_pid_file "$state/openbox.pid"
  stop_pid_file "$state/xorg.pid"
}

[ $# -ge 1 ] || usage
command=$1
shift
case "$command" in
  start) [ $# -eq 1 ] || [ $# -eq 2 ] || usage; start "$@" ;;
  stop) [ $# -eq 1 ] || usage; stop "$1" ;;
  monitors) [ $# -eq 1 ] || usage; monitors "$1" ;;
  *) usage ;;
esac
