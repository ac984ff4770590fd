#!/usr/bin/env bash
# The Linux window under valgrind for 60 s of ticks against zorvane-sim: no leak, no growth.
# The port is chosen as a user would, with the mouse and keyboard on a virtual X server. Heap in use is
# read from the running program (vgdb leak_check) 10 s and 60 s after the first reading; the definite and
# indirect leaks are counted at 60 s and again when the program ends. Qt's own libraries leave a few
# blocks behind at start (fontconfig, D-Bus): window_leak.supp names them.
#   window_leak.sh ZORVANE ZORVANE_SIM [RESULT_FILE]
set -euo pipefail
zorvane=$1
sim=$2
result=${3:-/dev/null}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The heap may move by a few allocator blocks; steady growth over 50 ticks shows far above this.
allowed_growth=16384

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-leak.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "window_leak: $*" >&2
    [[ -f $work/valgrind.log ]] && tail -n 40 "$work/valgrind.log" >&2
    exit 1
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
    local tenths=$1
    shift
    while ! "$@" 2>/dev/null; do
        ((tenths-- > 0)) || return 1
        sleep 0.1
    done
}

"$sim" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
first_line() { [[ $(wc -l <"$work/sim.out") -ge 1 ]]; }
wait_for 50 first_line || fail "zorvane-sim did not start: $(cat "$work/sim.err")"
pty=$(head -n 1 "$work/sim.out")

display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 100 xdpyinfo >/dev/null || fail "Xvfb did not start"

export QT_QPA_PLATFORM=xcb ZORVANE_ECHO_FIELD=1
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --suppressions="$here/window_leak.supp" --vgdb=yes \
    --log-file="$work/valgrind.log" "$zorvane" "$pty" >"$work/field.out" 2>"$work/zorvane.err" &
program=$!
pids+=($program)

window=
find_window() { window=$(xdotool search --onlyvisible --name '^Zorvane 1\.0$' | head -n 1) && [[ -n $window ]]; }
wait_for 1200 find_window || fail "the window did not appear"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 52 + 34)) $((Y + 8 + 10)) click 1
sleep 1.5
xdotool key End Return

is_reading() { tail -n 1 "$work/field.out" | grep -Eq '^-?[0-9]+\.[0-9]$'; }
wait_for 300 is_reading || fail "no reading after choosing the simulator's entry"
ticks_at() { wc -l <"$work/field.out"; }

# Bytes the program holds on the heap: everything the leak check finds, reachable or not.
heap_in_use() {
    vgdb --pid="$program" leak_check summary any 2>/dev/null |
        awk '/(definitely|indirectly|possibly) lost:|still reachable:/ { gsub(",", "", $4); n += $4 } END { print n + 0 }'
}
leaked() {
    vgdb --pid="$program" leak_check summary any 2>/dev/null |
        awk '/(definitely|indirectly) lost:/ { gsub(",", "", $4); n += $4 } END { print n + 0 }'
}

sleep 10
heap10=$(heap_in_use)
ticks10=$(ticks_at)
sleep 50
heap60=$(heap_in_use)
ticks60=$(ticks_at)
leak60=$(leaked)
readings=$(tail -n +"$ticks10" "$work/field.out" | grep -Ec '^-?[0-9]+\.[0-9]$' || true)

kill -TERM "$program"
wait "$program" 2>/dev/null || true
errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$work/valgrind.log" | tail -n 1)

growth=$((heap60 - heap10))
{
    echo "| Window under valgrind | Value |"
    echo "|---|---|"
    echo "| heap in use 10 s after the first reading | $heap10 bytes |"
    echo "| heap in use 60 s after the first reading | $heap60 bytes |"
    echo "| growth over $((ticks60 - ticks10)) ticks ($readings readings) | $growth bytes |"
    echo "| definitely + indirectly lost at 60 s | $leak60 bytes |"
    echo "| memcheck errors at exit (leaks included) | ${errors:-?} |"
} | tee "$result"

[[ -n $heap10 && $heap10 -gt 0 ]] || fail "could not read the heap from the running program (vgdb)"
((ticks60 - ticks10 >= 40)) || fail "only $((ticks60 - ticks10)) ticks in 50 s"
((readings >= 40)) || fail "only $readings readings in 50 s"
((growth <= allowed_growth)) || fail "the heap grew by $growth bytes between 10 s and 60 s"
((leak60 == 0)) || fail "$leak60 bytes leaked"
[[ ${errors:-1} -eq 0 ]] || fail "memcheck reported $errors errors"
echo "window_leak: no leak, no growth"
