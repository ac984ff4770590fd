#!/usr/bin/env bash
# One check of the built .deb, named by the first argument. The package is only listed and unpacked into
# a scratch directory, never installed on this machine.
# Usage: deb_checks.sh contents|programs|manpages|desktop|metainfo|lintian DEB WORK_DIR VERSION PROGRAM...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
check=$1 deb=$2 work=$3 version=$4
shift 4
programs=("$@")

unpack() {
    rm -rf "$work"
    mkdir -p "$work"
    dpkg-deb -x "$deb" "$work/root"
}

case $check in
contents)
    listing=$(dpkg-deb -c "$deb" | awk '{print $1, $NF}')
    expect=(
        usr/share/applications/zorvane.desktop
        usr/share/icons/hicolor/scalable/apps/zorvane.svg
        usr/share/metainfo/io.github.zorvane.Zorvane.metainfo.xml
        usr/share/doc/zorvane/copyright
        usr/share/doc/zorvane/changelog.gz
    )
    for program in "${programs[@]}"; do
        grep -q "^-rwxr-xr-x \./usr/bin/$program\$" <<<"$listing" || fail "missing or not executable: usr/bin/$program"
    done
    for program in zorvane zorvane-sim zorvane-cli; do
        [[ " ${programs[*]} " == *" $program "* ]] && expect+=("usr/share/man/man1/$program.1.gz")
    done
    for path in "${expect[@]}"; do
        grep -q "^-rw-r--r-- \./$path\$" <<<"$listing" || fail "missing or wrongly permitted: $path"
    done
    # The library is for `cmake --install`; the package carries the programs alone.
    if grep -E '\.(a|h|pc|cmake)$' <<<"$listing"; then fail "development files in the package"; fi
    dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ' | grep -qx "Package: zorvane Version: $version Architecture: amd64 " ||
        fail "control fields: $(dpkg-deb -f "$deb" Package Version Architecture)"
    # Computed from the programs' libraries: the C library is among them whatever else is.
    [[ $(dpkg-deb -f "$deb" Depends) == *"libc6 (>="* ]] || fail "no computed dependencies: $(dpkg-deb -f "$deb" Depends)"
    ;;
programs)
    unpack
    bin=$work/root/usr/bin
    help=$("$bin/zorvane-sim" --help) || fail "zorvane-sim --help failed"
    [[ $help == "Usage: zorvane-sim"* ]] || fail "zorvane-sim --help printed: ${help:0:200}"
    echo "zorvane-sim --help: ${help%%$'\n'*}"
    printed=$("$bin/zorvane-sim" --version) || fail "zorvane-sim --version failed"
    [[ $printed == "zorvane-sim $version" ]] || fail "zorvane-sim --version printed '$printed'"
    # Without a display: the window's --version answers before any window is made.
    for program in zorvane zorvane-cli; do
        [[ -x $bin/$program ]] || continue
        printed=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$bin/$program" --version) ||
            fail "$program --version failed"
        [[ $printed == "$program $version" ]] || fail "$program --version printed '$printed', not $version"
        echo "$program --version: $printed"
    done
    ;;
manpages)
    # Every page renders without a warning; zorvane-cli's reads as a man page, with its sections.
    unpack
    for page in "$work"/root/usr/share/man/man1/*.1.gz; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man failed on $page"
        [[ -z $warnings ]] || fail "man --warnings on ${page##*/}: $warnings"
    done
    page=$work/root/usr/share/man/man1/zorvane-cli.1.gz
    if [[ -e $page ]]; then
        headings=$(zcat "$page" | sed -n 's/^\.SH //p' | tr -d '"')
        for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
            grep -qx "$section" <<<"$headings" || fail "zorvane-cli.1 has no $section section: $headings"
        done
    fi
    ;;
desktop)
    unpack
    desktop-file-validate "$work/root/usr/share/applications/zorvane.desktop"
    ;;
metainfo)
    unpack
    appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.github.zorvane.Zorvane.metainfo.xml"
    ;;
lintian)
    # Warnings are shown; an error fails.
    lintian --fail-on error "$deb"
    ;;
*)
    fail "unknown check '$check'"
    ;;
esac
