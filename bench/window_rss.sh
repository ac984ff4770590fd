#!/usr/bin/env bash
# The Linux window ticking on zorvane-sim for 60 s on a virtual X server, the port chosen with the mouse
# and keyboard as a user would. Prints "RSS_KIB_AT_10S,RSS_KIB_AT_60S,CPU_MS_PER_TICK" (times from the
# first reading). Usage: window_rss.sh ZORVANE ZORVANE_SIM
set -euo pipefail
zorvane=$1
sim=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-rss.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "window_rss: $*" >&2; exit 1; }
wait_for() {
    local tenths=$1
    shift
    while ! "$@" 2>/dev/null; do
        ((tenths-- > 0)) || return 1
        sleep 0.1
    done
}

"$sim" --wire-time >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
first_line() { [[ $(wc -l <"$work/sim.out") -ge 1 ]]; }
wait_for 50 first_line || fail "zorvane-sim did not start"
pty=$(head -n 1 "$work/sim.out")

display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 100 xdpyinfo >/dev/null || fail "Xvfb did not start"

QT_QPA_PLATFORM=xcb ZORVANE_ECHO_FIELD=1 "$zorvane" "$pty" >"$work/field.out" 2>"$work/zorvane.err" &
program=$!
pids+=($program)
window=
find_window() { window=$(xdotool search --onlyvisible --name '^Zorvane 1\.0$' | head -n 1) && [[ -n $window ]]; }
wait_for 200 find_window || fail "the window did not appear"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 52 + 34)) $((Y + 8 + 10)) click 1
sleep 1
xdotool key End Return
is_reading() { tail -n 1 "$work/field.out" | grep -Eq '^-?[0-9]+\.[0-9]$'; }
wait_for 100 is_reading || fail "no reading after choosing the simulator's entry"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$program/status"; }
# utime + stime of the process in clock ticks (fields 14 and 15 of /proc/PID/stat).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$program/stat"; }
sleep 10
rss10=$(rss)
cpu10=$(cpu_ticks)
lines10=$(wc -l <"$work/field.out")
sleep 50
rss60=$(rss)
cpu60=$(cpu_ticks)
lines60=$(wc -l <"$work/field.out")
hz=$(getconf CLK_TCK)
awk -v a="$rss10" -v b="$rss60" -v c0="$cpu10" -v c1="$cpu60" -v t="$((lines60 - lines10))" -v hz="$hz" \
    'BEGIN { printf "%d,%d,%.3f\n", a, b, (c1 - c0) * 1000.0 / hz / (t > 0 ? t : 1) }'
