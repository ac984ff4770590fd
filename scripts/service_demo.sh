#!/usr/bin/env bash
# scripts/demo service: zorvaned on a simulated adapter with four named sensors, one of them in alarm.
# Builds zorvaned and zorvane-sim, writes zorvaned's configuration and keeps its history in a scratch
# folder, serves the page on 127.0.0.1 at the first free port from 9726 and prints its URL. With a display
# ($DISPLAY or $WAYLAND_DISPLAY) it runs until Ctrl+C; without one it saves a headless Chromium screenshot
# of the page, prints its path and stops. Ctrl+C, or the end, stops everything it started.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

has_display() { [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; }
if has_display; then install_packages build; else install_packages build page-screenshot; fi
build_demo_programs zorvaned zorvane-sim
sim=$demo_build/tools/sim/zorvane-sim
zorvaned=$demo_build/tools/service/zorvaned

source "$top/scripts/window_session.sh"
session_begin demo-service
trap 'exit 130' INT TERM
on_fail() { [[ -s $work/zorvaned.err ]] && tail -n 20 "$work/zorvaned.err" >&2; }

# The bus: code, name, simulated temperature ("" follows the room, 22..24 °C) and alarm limits.
# The boiler room reads above its high limit.
sensors=(
    "28A1B2C3D40001D1|Холодильник|4.5|1.0|8.0"
    "28A1B2C3D4000233|Морозильник|-18.5||-12.0"
    "28A1B2C3D400036D|Комната||18.0|27.0"
    "28A1B2C3D40004EE|Котельная|78.5||70.0"
)
sim_args=()
for sensor in "${sensors[@]}"; do
    IFS='|' read -r rom name temp low high <<<"$sensor"
    sim_args+=(--sensor "rom=$rom${temp:+,temp=$temp}")
done
start_simulator "$sim" "${sim_args[@]}"
echo "simulated adapter on $pty"

# A TOML basic string holding $1 (a path under $TMPDIR may hold quotes or backslashes).
toml_string() {
    local text=${1//\\/\\\\}
    printf '"%s"' "${text//\"/\\\"}"
}

write_config() {
    {
        printf '[[adapter]]\nport = %s\nperiod = 1\n\n' "$(toml_string "$pty")"
        for sensor in "${sensors[@]}"; do
            IFS='|' read -r rom name temp low high <<<"$sensor"
            printf '[sensor.%s]\nname = "%s"\n' "$rom" "$name"
            [[ -n $low ]] && printf 'low = %s\n' "$low"
            [[ -n $high ]] && printf 'high = %s\n' "$high"
            printf '\n'
        done
        printf '[http]\nlisten = "127.0.0.1:%s"\n\n' "$1"
        printf '[history]\npath = %s\nretention_days = 1\n' "$(toml_string "$work/history.sqlite")"
    } >"$work/zorvaned.toml"
}

# http_get PORT PATH: the body of a 200 answer from 127.0.0.1 (bash's own TCP, no client needed).
http_get() {
    local fd reply
    exec {fd}<>"/dev/tcp/127.0.0.1/$1" || return 1
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$2" >&"$fd"
    reply=$(timeout 5 cat <&"$fd") || true
    exec {fd}>&-
    [[ $reply == "HTTP/1."?" 200 "* ]] || return 1
    printf '%s\n' "${reply#*$'\r\n\r\n'}"
}

# zorvaned on the first port from 9726 that it can bind: one held by another program makes it exit 1
# saying it cannot take the address, and the next is tried.
port=
for candidate in $(seq 9726 9775); do
    write_config "$candidate"
    "$zorvaned" --config "$work/zorvaned.toml" 2>"$work/zorvaned.err" &
    service=$!
    pids+=($service)
    answers_or_ended() { http_get "$candidate" /api/health >/dev/null || ! kill -0 "$service"; }
    wait_for 300 answers_or_ended || fail "zorvaned does not answer on 127.0.0.1:$candidate"
    if kill -0 "$service" 2>/dev/null; then
        port=$candidate
        break
    fi
    status=0
    wait "$service" || status=$?
    [[ $status -eq 1 ]] && grep -q 'не удаётся занять адрес' "$work/zorvaned.err" || fail "zorvaned ended ($status)"
done
[[ -n $port ]] || fail "no free port among 9726..9775"
url=http://127.0.0.1:$port/
echo "the page: $url"

# Every sensor read, the boiler room's alarm raised and five rounds in the history for the chart.
page_ready() {
    local sensors_json health
    sensors_json=$(http_get "$port" /api/sensors) && health=$(http_get "$port" /api/health) || return 1
    [[ $(grep -o '"celsius":-\?[0-9]' <<<"$sensors_json" | wc -l) -eq ${#sensors[@]} ]] &&
        grep -q '"alarm":"high"' <<<"$sensors_json" &&
        [[ $(grep -o '"rounds":[0-9]*' <<<"$health" | head -n 1 | cut -d: -f2) -ge 5 ]]
}
wait_for 600 page_ready || fail "the page's data did not come: $(http_get "$port" /api/sensors)"

if has_display; then
    echo "open $url in a browser; Ctrl+C stops the demo"
    wait "$service" || true
    fail "zorvaned ended"
fi

shot=$demo_out/zorvaned-page.png
rm -f "$shot"
browser=(chromium --headless --disable-gpu --no-first-run --disable-background-networking --disable-sync
    --disable-component-update --hide-scrollbars --window-size=1280,1600 --user-data-dir="$work/chromium"
    --virtual-time-budget=5000 --screenshot="$shot")
# Chromium refuses to run as root inside its sandbox.
[[ $(id -u) -ne 0 ]] || browser+=(--no-sandbox)
"${browser[@]}" "$url" >"$work/chromium.log" 2>&1 &
pids+=($!)
chromium_ended() { ! kill -0 "${pids[-1]}"; }
wait_for 600 chromium_ended || fail "Chromium did not end"
[[ -s $shot ]] || fail "Chromium saved no screenshot: $(tail -n 5 "$work/chromium.log")"
echo "$shot"
