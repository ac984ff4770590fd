#!/usr/bin/env bash
# The installed link as another project sees it: install the development component into a scratch prefix,
# build tests/consumer against that prefix through the CMake package and through pkg-config, and read a
# thermometer that zorvane-sim serves with each build.
# Usage: consumer_test.sh SOURCE_DIR BUILD_DIR ZORVANE_SIM WORK_DIR VERSION
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source_dir=$1 build_dir=$2 sim=$3 work=$4 version=$5
expected=21.5

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
step "$work/install.log" cmake --install "$build_dir" --prefix "$prefix" --component development

# The installed header stands alone: nothing of the repository's layout beside it.
headers=$(cd "$prefix/include" && find . -type f | sort)
[[ $headers == "./zorvane/onewire.h" ]] || fail "installed headers are not just zorvane/onewire.h:"$'\n'"$headers"

step "$work/configure.log" cmake -S "$source_dir/tests/consumer" -B "$work/cmake-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
step "$work/build.log" cmake --build "$work/cmake-build"

PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name zorvane-onewire.pc)")
export PKG_CONFIG_PATH
[[ $(pkg-config --modversion zorvane-onewire) == "$version" ]] || fail "pkg-config names another version"
# shellcheck disable=SC2046 # the flags are words on purpose
step "$work/pkg-config-build.log" c++ -std=c++20 -Wall -Wextra -Werror -o "$work/read_temperature_pc" \
    "$source_dir/tests/consumer/read_temperature.cpp" $(pkg-config --cflags --libs zorvane-onewire)

sim_pids=()
stop_sims() {
    local pid
    for pid in "${sim_pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_sims EXIT
# Starts zorvane-sim with the given arguments under the name NAME and sets `pty` to its terminal.
start_sim() {
    local name=$1
    shift
    "$sim" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    sim_pids+=($!)
    for _ in $(seq 100); do
        [[ -s $work/$name.out ]] && break
        sleep 0.1
    done
    pty=$(head -n 1 "$work/$name.out")
    [[ $pty == /dev/* ]] || { echo "zorvane-sim printed no terminal path" >&2; cat "$work/$name.err" >&2; exit 1; }
}

status=0
start_sim sim --sensor temp=$expected --control "$work/sim.ctl"
for program in "$work/cmake-build/read_temperature" "$work/read_temperature_pc"; do
    reading=$(timeout 20 "$program" "$pty") || true
    if [[ $reading == "$expected" ]]; then
        echo "$(basename "$program"): $reading"
    else
        echo "$(basename "$program") read '$reading', expected $expected" >&2
        status=1
    fi
done

# What the consumer must never print as a temperature: a bus held low (nine zero bytes, whose CRC holds)
# and a sensor that never converts (its power-on 85 °C).
program=$work/cmake-build/read_temperature
[[ $("$sim" --send "$work/sim.ctl" hold-low on) == ok ]] || fail "zorvane-sim took no hold-low"
if reading=$(timeout 20 "$program" "$pty") || [[ -n $reading ]]; then
    echo "read_temperature on a bus held low printed '$reading' and did not fail" >&2
    status=1
fi
start_sim never-converts --sensor ignore-convert
if reading=$(timeout 20 "$program" "$pty") || [[ -n $reading ]]; then
    echo "read_temperature on a sensor that never converts printed '$reading' and did not fail" >&2
    status=1
fi
# Two sensors whose scratchpads, read together, merge into one with a valid CRC ("2.0").
start_sim two-sensors --sensor rom=28FF112233440014,temp=15.125,fixed-byte6 \
    --sensor rom=2800000000000140,temp=18.75,fixed-byte6
if reading=$(timeout 20 "$program" "$pty") || [[ -n $reading ]]; then
    echo "read_temperature on a bus with two sensors printed '$reading' and did not fail" >&2
    status=1
fi
exit $status
