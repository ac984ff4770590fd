# Shared by scripts/demo, bench/window_rss.sh and tests/soak/window_leak.sh: a work folder and the
# processes started into it, zorvane-sim on a pseudo-terminal, a virtual X server of our own, and the
# simulator's entry chosen in the window with real mouse and keyboard input.
# Source it, then call session_begin NAME. fail() prints NAME: MESSAGE and exits 1; a script may define
# on_fail to add what it knows (a log) before that.

session_begin() {
    session_name=$1
    work=$(mktemp -d "${TMPDIR:-/tmp}/zorvane-$session_name.XXXXXX")
    pids=()
    trap session_end EXIT
}

session_end() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

fail() {
    echo "$session_name: $*" >&2
    if declare -F on_fail >/dev/null; then on_fail; fi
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

# start_simulator ZORVANE_SIM [OPTION...]: sets pty to the terminal's path, its first output line.
start_simulator() {
    local sim=$1
    shift
    "$sim" "$@" >"$work/sim.out" 2>"$work/sim.err" &
    pids+=($!)
    sim_started() { [[ $(wc -l <"$work/sim.out") -ge 1 ]]; }
    wait_for 300 sim_started || fail "zorvane-sim did not start: $(cat "$work/sim.err")"
    pty=$(head -n 1 "$work/sim.out")
}

# A virtual X server of our own; exports DISPLAY. The server picks a free display number itself and writes
# it once it accepts connections (-displayfd), so servers started side by side never take the same one.
start_virtual_display() {
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    display_written() { [[ $(wc -l <"$work/xvfb.display") -ge 1 ]]; }
    wait_for 600 display_written || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=:$(head -n 1 "$work/xvfb.display")
    wait_for 100 xdpyinfo >/dev/null || fail "Xvfb on $DISPLAY does not answer: $(cat "$work/xvfb.log")"
}

# pick_simulator_entry TENTHS [PAUSE]: waits up to TENTHS for the window, then does what a user does:
# clicks the port list open, waits PAUSE seconds (1) for it to drop, goes to its last entry (the
# simulator's) and takes it. Sets window.
pick_simulator_entry() {
    window=
    window_shown() { window=$(xdotool search --onlyvisible --name '^Zorvane 1\.0$' | head -n 1) && [[ -n $window ]]; }
    wait_for "$1" window_shown || fail "the window did not appear"
    local X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # The middle of the port list: x 52 + 68/2, y 8 + 20/2 in the window's client area.
    xdotool mousemove $((X + 52 + 34)) $((Y + 8 + 10)) click 1
    sleep "${2:-1}"
    xdotool key End Return
}

# The field's last text (the window prints each with ZORVANE_ECHO_FIELD=1) is a bare number.
last_text_is_reading() { tail -n 1 "$work/field.out" | grep -Eq '^-?[0-9]+\.[0-9]$'; }
