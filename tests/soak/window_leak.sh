#!/usr/bin/env bash
# The Linux window under valgrind for 60 ticks against zorvane-sim: no leak, no growth.
# The port is chosen as a user would, with the mouse and keyboard on a virtual X server. Heap in use is
# read from the running program (vgdb leak_check) 10 ticks and 60 ticks after the first reading; the
# definite and indirect leaks are counted then and again when the program ends. Every wait counts ticks
# and is generous: on a loaded machine valgrind's Qt takes long to start and a tick can run late. Qt's own libraries leave a few
# blocks behind at start (fontconfig, D-Bus): window_leak.supp names them.
#   window_leak.sh ZORVANE ZORVANE_SIM [RESULT_FILE]
set -euo pipefail
zorvane=$1
sim=$2
result=${3:-/dev/null}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The heap may move by a few allocator blocks; steady growth over 50 ticks shows far above this.
allowed_growth=16384

source "$here/../../scripts/window_session.sh"
session_begin window_leak
on_fail() {
    local log
    for log in zorvane.err xvfb.log; do [[ -s $work/$log ]] && { echo "--- $log" && tail -n 20 "$work/$log"; } >&2; done
    [[ -f $work/valgrind.log ]] && tail -n 40 "$work/valgrind.log" >&2
    return 0
}
start_simulator "$sim"
start_virtual_display

export QT_QPA_PLATFORM=xcb ZORVANE_ECHO_FIELD=1
start_program() {
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect --suppressions="$here/window_leak.supp" --vgdb=yes \
        --log-file="$work/valgrind.log" "$zorvane" "$pty" >"$work/field.out" 2>"$work/zorvane.err" &
    program=$!
    pids+=($program)
}
# On a loaded machine Qt has been seen to abort while it starts under valgrind, before any window exists.
# That start is tried once more (and said so); a program that cannot start at all still fails below.
shown_or_ended() { xdotool search --onlyvisible --name '^Zorvane 1\.0$' >/dev/null || ! kill -0 "$program"; }
for attempt in 1 2; do
    start_program
    wait_for 1800 shown_or_ended || true
    kill -0 "$program" 2>/dev/null && break
    wait "$program" 2>/dev/null || true
    echo "window_leak: the program ended before its window appeared (start $attempt): $(tail -n 3 "$work/zorvane.err")" >&2
done

pick_simulator_entry 1800 1.5

wait_for 1200 last_text_is_reading || fail "no reading after choosing the simulator's entry"
ticks_at() { wc -l <"$work/field.out"; }
# wait_ticks N: waits for N more ticks, at most three seconds each.
wait_ticks() {
    local target=$(($(ticks_at) + $1))
    ticked() { (($(ticks_at) >= target)); }
    wait_for $((30 * $1)) ticked || fail "the window stopped ticking ($(ticks_at) of $target ticks)"
}

# Bytes the program holds on the heap: everything the leak check finds, reachable or not (0 when vgdb
# cannot reach the program, which the checks below report).
heap_in_use() {
    { vgdb --pid="$program" leak_check summary any 2>/dev/null || true; } |
        awk '/(definitely|indirectly|possibly) lost:|still reachable:/ { gsub(",", "", $4); n += $4 } END { print n + 0 }'
}
leaked() {
    { vgdb --pid="$program" leak_check summary any 2>/dev/null || true; } |
        awk '/(definitely|indirectly) lost:/ { gsub(",", "", $4); n += $4 } END { print n + 0 }'
}

wait_ticks 10
heap10=$(heap_in_use)
ticks10=$(ticks_at)
wait_ticks 50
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
    echo "| heap in use 10 ticks after the first reading | $heap10 bytes |"
    echo "| heap in use 60 ticks after the first reading | $heap60 bytes |"
    echo "| growth over $((ticks60 - ticks10)) ticks ($readings readings) | $growth bytes |"
    echo "| definitely + indirectly lost at 60 ticks | $leak60 bytes |"
    echo "| memcheck errors at exit (leaks included) | ${errors:-?} |"
} | tee "$result"

[[ -n $heap10 && $heap10 -gt 0 ]] || fail "could not read the heap from the running program (vgdb)"
((readings >= 40)) || fail "only $readings readings in $((ticks60 - ticks10)) ticks"
((growth <= allowed_growth)) || fail "the heap grew by $growth bytes between 10 s and 60 s"
((leak60 == 0)) || fail "$leak60 bytes leaked"
[[ ${errors:-1} -eq 0 ]] || fail "memcheck reported $errors errors"
echo "window_leak: no leak, no growth"
