#!/usr/bin/env bash
# The link as the Windows cross build installs it: the development component into a scratch prefix,
# tests/consumer built against it with the mingw-w64 toolchain, and the program started under Wine (with
# no port named, so that it only shows that it links and runs: no serial device is opened).
# Usage: windows_consumer_test.sh SOURCE_DIR WINDOWS_BUILD_DIR WORK_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source_dir=$1 windows_build=$2 work=$3

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
step "$work/install.log" cmake --install "$windows_build" --prefix "$prefix" --component development
# The toolchain file confines package searches to the mingw-w64 tree: the package is named directly.
step "$work/configure.log" cmake -S "$source_dir/tests/consumer" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DZorvaneOneWire_DIR="$(dirname "$(find "$prefix" -name ZorvaneOneWireConfig.cmake)")"
step "$work/build.log" cmake --build "$work/build"

export WINEPREFIX=$work/wine-prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
trap 'wineserver -k 2>/dev/null || true' EXIT
code=0
timeout 300 wine "$work/build/read_temperature.exe" >"$work/run.out" 2>"$work/run.err" </dev/null || code=$?
[[ $code == 2 ]] && grep -q "usage: read_temperature PORT" "$work/run.err" ||
    { echo "read_temperature.exe exit $code:" >&2; cat "$work/run.out" "$work/run.err" >&2; exit 1; }
echo "read_temperature.exe built against the installed Windows link and ran under Wine"
