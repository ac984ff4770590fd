# Sourced by scripts/test, scripts/demo, scripts/service_demo.sh, scripts/bench and scripts/fuzz-long: where
# things are, the number of build jobs, installing what is missing and configuring a build tree.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# install_packages PART...: installs the packages of those parts of scripts/packages.txt that are not
# installed yet (apt-get, as root or via sudo).
install_packages() {
    local list=$top/scripts/packages.txt wanted=" $* " part= line found=" " missing=()
    while read -r line; do
        [[ -z $line || $line == \#* ]] && continue
        if [[ $line =~ ^\[([a-z-]+)\]$ ]]; then
            part=${BASH_REMATCH[1]}
            found+="$part "
            continue
        fi
        [[ -n $part ]] || { echo "$list: '$line' comes before any [part]" >&2; return 1; }
        [[ $wanted == *" $part "* && " ${missing[*]} " != *" $line "* ]] || continue
        dpkg-query -W -f='${Status}' "$line" 2>/dev/null | grep -q "install ok installed" || missing+=("$line")
    done <"$list"
    for part in "$@"; do
        [[ $found == *" $part "* ]] || { echo "$list has no part [$part]" >&2; return 1; }
    done
    ((${#missing[@]})) || return 0
    echo "installing: ${missing[*]}"
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    # Another install running (an unattended upgrade, a second checkout) holds the lock: wait for it.
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -q)
    "${apt[@]}" update
    "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [cmake args...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$top" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
}

# The demos' tree, of the programs only (no tests: none of the tests' packages needed), and their
# screenshots beside it.
demo_out=$top/build/demo
demo_build=$demo_out/linux

# build_demo_programs TARGET...
build_demo_programs() {
    cmake -S "$top" -B "$demo_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVANE_TESTS=OFF >/dev/null
    cmake --build "$demo_build" -j "$jobs" --target "$@"
    mkdir -p "$demo_out"
}
