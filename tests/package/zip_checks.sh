#!/usr/bin/env bash
# The Windows zip as a user gets it: unpack it into a scratch directory, check that it holds every program
# the cross build made, the README and the licence, and run the unpacked zorvane-cli.exe --version under
# Wine in a prefix of its own.
# Usage: zip_checks.sh ZIP WINDOWS_BUILD_DIR WORK_DIR VERSION
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
zip=$1 windows_build=$2 work=$3 version=$4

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
