#!/usr/bin/env bash
# The Windows zip as a user gets it: unpack it into a scratch directory, check that it holds every program
# the cross build made, the README and the licence, zorvaned.exe's page with the chart library, its example
# configuration and the third parties' licences, and run the unpacked zorvane-cli.exe --version under Wine
# in a prefix of its own; given zorvane-sim, the unpacked zorvaned.exe then runs the service's end-to-end
# test (tests/wine/run_service_under_wine.py), finding its page beside it.
# Usage: zip_checks.sh ZIP WINDOWS_BUILD_DIR WORK_DIR VERSION [ZORVANE_SIM]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
zip=$1 windows_build=$2 work=$3 version=$4 sim=${5:-}

rm -rf "$work/unpacked"
mkdir -p "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
top=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
[[ $(wc -l <<<"$top") == 1 && -n $top ]] || fail "the zip has no single top directory"

expect=(README.txt LICENSE.txt)
for program in zorvane zorvane-cli; do
    if find "$windows_build" -path "$windows_build/packages" -prune -o -name "$program.exe" -print | grep -q .; then
        expect+=("$program.exe")
    fi
done
[[ " ${expect[*]} " == *" zorvane.exe "* ]] || fail "the Windows build has no zorvane.exe"
if [[ -f $windows_build/tools/service/zorvaned.exe ]]; then
    expect+=(zorvaned.exe zorvaned.example.toml THIRD-PARTY.txt page/index.html page/app.js page/style.css
             page/lang-en.json page/chart.js)
fi
held=$(cd "$top" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expect[@]}" | sort)
[[ $held == "$wanted" ]] || fail "the zip holds:"$'\n'"$held"$'\n'"expected:"$'\n'"$wanted"
grep -q "Zorvane $version" "$top/README.txt" || fail "README.txt does not name version $version"
grep -q "Permission is hereby granted" "$top/LICENSE.txt" || fail "LICENSE.txt is not the licence"
echo "zip holds: $(tr '\n' ' ' <<<"$held")"

if [[ -f $top/zorvane-cli.exe ]]; then
    export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
    trap 'wineserver -k 2>/dev/null || true' EXIT
    # Wine's background server keeps inherited pipes open: its output goes to files.
    timeout 300 wine "$top/zorvane-cli.exe" --version >"$work/version.out" 2>"$work/version.err" </dev/null ||
        fail "zorvane-cli.exe --version failed: $(cat "$work/version.err")"
    printed=$(tr -d '\r' <"$work/version.out")
    [[ $printed == *"$version"* ]] || fail "zorvane-cli.exe --version printed '$printed', not $version"
    echo "zorvane-cli.exe --version under Wine: $printed"
else
    echo "no zorvane-cli.exe in this build: nothing to run under Wine"
fi

if [[ -f $top/zorvaned.exe ]]; then
    grep -q "Служба Windows" "$top/README.txt" || fail "README.txt has no section on the Windows service"
    grep -q $'\r$' "$top/zorvaned.example.toml" || fail "zorvaned.example.toml has no Windows line ends"
    for library in sqlite3 sqlitecpp mosquitto libmicrohttpd toml++ nlohmann/json CLI11 Chart.js winpthreads; do
        grep -q "$library" "$top/THIRD-PARTY.txt" || fail "THIRD-PARTY.txt does not name $library"
    done
    if [[ -n $sim ]]; then
        python3 "$(dirname "${BASH_SOURCE[0]}")/../wine/run_service_under_wine.py" --work "$work" \
            --exe "$top/zorvaned.exe" --sim "$sim" || fail "the unpacked zorvaned.exe failed its end-to-end test"
    fi
fi
