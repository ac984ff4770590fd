#!/usr/bin/env bash
# The Linux window ticking on zorvane-sim for 60 s on a virtual X server, the port chosen with the mouse
# and keyboard as a user would. Prints "RSS_KIB_AT_10S,RSS_KIB_AT_60S,CPU_MS_PER_TICK,IDLE_CPU_MS_PER_S,
# IDLE_WAKEUPS_PER_S" (times from the first reading; the idle figures cover the quiet 0.7 s after each of
# 20 ticks). Usage: window_rss.sh ZORVANE ZORVANE_SIM
set -euo pipefail
zorvane=$1
sim=$2
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/window_session.sh"
session_begin window_rss
start_simulator "$sim" --wire-time
start_virtual_display

QT_QPA_PLATFORM=xcb ZORVANE_ECHO_FIELD=1 "$zorvane" "$pty" >"$work/field.out" 2>"$work/zorvane.err" &
program=$!
pids+=($program)
pick_simulator_entry 200
wait_for 100 last_text_is_reading || fail "no reading after choosing the simulator's entry"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$program/status"; }
# Nanoseconds on the CPU and times scheduled, summed over the program's threads (Qt reads X events on a
# thread of its own); schedstat counts exactly, where utime/stime move in whole clock ticks.
cpu_ns() { cat /proc/"$program"/task/*/schedstat | awk '{ n += $1 } END { printf "%d\n", n }'; }
slices() { cat /proc/"$program"/task/*/schedstat | awk '{ n += $3 } END { printf "%d\n", n }'; }
sleep 10
rss10=$(rss)
cpu10=$(cpu_ns)
lines10=$(wc -l <"$work/field.out")
sleep 50
rss60=$(rss)
cpu60=$(cpu_ns)
lines60=$(wc -l <"$work/field.out")
# Between ticks: from 0.1 s to 0.8 s after a tick's text appeared (seen within 10 ms), 20 times.
idle_ns=0
idle_slices=0
for _ in $(seq 20); do
    lines=$(wc -l <"$work/field.out")
    for ((i = 0; i < 300; ++i)); do
        [[ $(wc -l <"$work/field.out") -gt $lines ]] && break
        sleep 0.01
    done
    ((i < 300)) || fail "the window stopped ticking"
    sleep 0.1
    n0=$(cpu_ns)
    s0=$(slices)
    sleep 0.7
    idle_ns=$((idle_ns + $(cpu_ns) - n0))
    idle_slices=$((idle_slices + $(slices) - s0))
done
awk -v a="$rss10" -v b="$rss60" -v c0="$cpu10" -v c1="$cpu60" -v t="$((lines60 - lines10))" \
    -v idle="$idle_ns" -v wakes="$idle_slices" \
    'BEGIN { printf "%d,%d,%.3f,%.3f,%.2f\n", a, b, (c1 - c0) / 1e6 / (t > 0 ? t : 1), idle / 1e6 / 14, wakes / 14 }'
