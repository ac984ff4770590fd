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

# zorvaned as the package has it: the unit, its user, its example configuration and man page, then the
# program itself from the unpacking, reading the package's own zorvane-sim, until it is stopped.
service_checks() {
    local root=$work/root
    local unit=$root/usr/lib/systemd/system/zorvaned.service
    local directive
    for directive in Type=notify WatchdogSec=60 Restart=on-failure User=zorvane StateDirectory=zorvane \
        StateDirectoryMode=0750 UMask=0027 \
        ConfigurationDirectory=zorvane ProtectSystem=strict NoNewPrivileges=yes PrivateTmp=yes \
        "ExecStart=/usr/sbin/zorvaned --config /etc/zorvane/zorvaned.toml" WantedBy=multi-user.target; do
        grep -qxF "$directive" "$unit" || fail "the unit lacks $directive"
    done
    # systemd checks the unit, its programs and its man page; the program is where the unpacking put it.
    sed "s|/usr/sbin/zorvaned|$root/usr/sbin/zorvaned|g" "$unit" >"$work/zorvaned.service"
    local said
    said=$(MANPATH=$root/usr/share/man: systemd-analyze verify "$work/zorvaned.service" 2>&1) ||
        fail "systemd-analyze verify: $said"
    [[ -z $said ]] || fail "systemd-analyze verify: $said"
    echo "systemd-analyze verify: clean"

    dpkg-deb -e "$deb" "$work/control"
    # The user as postinst makes it (systemd-sysusers, here with the unpacking as its root and a copy of
    # this system's users and groups in it): a system user with no shell, in dialout.
    grep -q 'systemd-sysusers ${DPKG_ROOT:+--root="$DPKG_ROOT"} zorvane.conf' "$work/control/postinst" ||
        fail "postinst does not make the user from zorvane.conf"
    mkdir -p "$root/etc"
    cp /etc/passwd /etc/group "$root/etc/"
    systemd-sysusers --root="$root" zorvane.conf >"$work/sysusers.out" 2>&1 || fail "systemd-sysusers: $(cat "$work/sysusers.out")"
    grep -qx 'zorvane:x:[0-9]*:[0-9]*:[^:]*:/var/lib/zorvane:/usr/sbin/nologin' "$root/etc/passwd" ||
        fail "no system user zorvane: $(grep zorvane "$root/etc/passwd")"
    grep -qE '^dialout:x:[0-9]+:(.*,)?zorvane(,.*)?$' "$root/etc/group" || fail "zorvane is not in dialout"
    echo "systemd-sysusers: $(grep '^zorvane:' "$root/etc/passwd"), $(grep '^dialout:' "$root/etc/group")"
    # The state directory as postinst makes it outside systemd (systemd-tmpfiles on the same root).
    grep -q 'systemd-tmpfiles ${DPKG_ROOT:+--root="$DPKG_ROOT"} --create zorvane.conf' "$work/control/postinst" ||
        fail "postinst does not make the state directory from zorvane.conf"
    systemd-tmpfiles --root="$root" --create zorvane.conf >"$work/tmpfiles.out" 2>&1 ||
        fail "systemd-tmpfiles: $(cat "$work/tmpfiles.out")"
    local made
    # Owned by the user of the unpacking's passwd, which this machine's own may not know by name.
    made=$(stat -c '%a %u:%g' "$root/var/lib/zorvane" 2>&1)
    [[ $made == "750 $(awk -F: '$1=="zorvane"{print $3":"$4}' "$root/etc/passwd")" ]] ||
        fail "/var/lib/zorvane from tmpfiles: $made"
    echo "systemd-tmpfiles: /var/lib/zorvane $made"
    grep -qx /etc/zorvane/zorvaned.toml "$work/control/conffiles" || fail "the configuration is not a conffile"
    for script in postinst prerm postrm; do
        sh -n "$work/control/$script" || fail "$script does not parse"
    done
    [[ $(dpkg-deb -f "$deb" Depends) == *"libjs-chart.js"* ]] || fail "no Depends on libjs-chart.js"

    # The program looks for its page where the package puts it.
    grep -qaF /usr/share/zorvane/page "$root/usr/sbin/zorvaned" || fail "zorvaned does not look for /usr/share/zorvane/page"

    local zorvaned=$root/usr/sbin/zorvaned example=$root/etc/zorvane/zorvaned.toml
    local printed
    printed=$("$zorvaned" --version) || fail "zorvaned --version failed"
    [[ $printed == "zorvaned $version" ]] || fail "zorvaned --version printed '$printed'"

    # Shipped, the configuration names no adapter: the unit's condition keeps the service from starting,
    # and the program refuses it. With its [[adapter]] table uncommented it is a configuration that runs.
    local condition
    condition=$(sed -n 's/^ExecCondition=//p' "$unit")
    [[ -n $condition ]] || fail "the unit has no ExecCondition"
    if eval "${condition//\/etc\/zorvane\/zorvaned.toml/\"\$example\"}"; then fail "the condition passes the example"; fi
    local status=0
    "$zorvaned" --config "$example" --check >"$work/check.out" 2>&1 || status=$?
    [[ $status == 2 ]] || fail "zorvaned --check of the example: status $status, $(cat "$work/check.out")"

    trap stop_children EXIT
    "$root/usr/bin/zorvane-sim" --link "$work/bus" --sensor temp=21.5 >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [[ -e $work/bus ]] && break; sleep 0.2; done
    [[ -e $work/bus ]] || fail "zorvane-sim did not start: $(cat "$work/sim.out")"
    local port broker_port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    broker_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # A broker of the check's own, for the example's [mqtt] table.
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\n' "$broker_port" \
        >"$work/mosquitto.conf"
    /usr/sbin/mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.out" 2>&1 &
    broker_pid=$!
    # The [[adapter]] table is uncommented as a user would, with the simulator's port; of the [mqtt] table its
    # host and port, the rest left to the defaults.
    sed -e "/^#\\[\\[adapter\\]\\]/,/^\$/{s/^#//; s|^port = .*|port = \"$work/bus\"|; s|^period = .*|period = 1|}" \
        -e "/^#\\[mqtt\\]/,/^\$/{s/^#\\(\\[mqtt\\]\\)/\\1/; s/^#host = /host = /; s|^#port = .*|port = $broker_port|}" \
        -e "s|^listen = .*|listen = \"127.0.0.1:$port\"|" -e "s|^path = .*|path = \"$work/history.sqlite\"|" \
        "$example" >"$work/zorvaned.toml"
    grep -q "^port = $broker_port$" "$work/zorvaned.toml" || fail "the example has no [mqtt] port to set"
    eval "${condition//\/etc\/zorvane\/zorvaned.toml/\"\$work/zorvaned.toml\"}" || fail "the condition refuses a configured file"
    # As the user running the check: as root it would check as the unit's user, whom $work keeps out.
    "$zorvaned" --config "$work/zorvaned.toml" --check --user "$(id -un)" >"$work/check.out" 2>&1 ||
        fail "zorvaned --check of the configured example: $(cat "$work/check.out")"

    "$zorvaned" --config "$work/zorvaned.toml" --page-dir "$root/usr/share/zorvane/page" >"$work/zorvaned.out" 2>&1 &
    service_pid=$!
    local url=http://127.0.0.1:$port sensors=""
    for _ in $(seq 150); do
        sensors=$(curl -sf "$url/api/sensors" || true)
        [[ $sensors == *'"celsius":21.5'* ]] && break
        kill -0 "$service_pid" 2>/dev/null || fail "zorvaned exited: $(cat "$work/zorvaned.out")"
        sleep 0.2
    done
    [[ $sensors == *'"celsius":21.5'* ]] || fail "no reading of 21.5 from the package's zorvaned: $sensors"
    echo "/api/sensors: $sensors"
    curl -sf -o "$work/index.html" "$url/" && grep -q ">Zorvane — термометры</title>" "$work/index.html" ||
        fail "the page is not served"
    curl -sf -o "$work/chart.js" "$url/static/chart.js" && grep -q "Chart.js v" "$work/chart.js" ||
        fail "the chart library is not served"
    curl -sf -o "$work/metrics" "$url/metrics" && grep -q '^zorvane_temperature_celsius{.*} 21.5$' "$work/metrics" ||
        fail "no temperature in /metrics: $(cat "$work/metrics")"
    # MQTT from the example's table: online retained under the host's default base topic, then the state.
    local topic="zorvane/$(hostname)" online state
    online=$(mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t "$topic/status" -C 1 -W 30) ||
        fail "no $topic/status at the broker: $(cat "$work/zorvaned.out")"
    [[ $online == online ]] || fail "$topic/status is '$online'"
    state=$(mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t "$topic/+/state" -C 1 -W 30) ||
        fail "no state under $topic at the broker: $(cat "$work/zorvaned.out")"
    [[ $state == '{"celsius":21.5,"status":"ok","time":"'*'Z","last_good":21.5,"last_good_time":"'*'Z","read_errors":0}' ]] ||
        fail "the state published is '$state'"
    echo "MQTT: $topic/status $online, $topic/+/state $state"
    kill -TERM "$service_pid"
    status=0
    wait "$service_pid" || status=$?
    service_pid=""
    [[ $status == 0 ]] || fail "zorvaned stopped with status $status: $(cat "$work/zorvaned.out")"
    echo "zorvaned from the package: read 21.5 °C, served the page, published it over MQTT, stopped with status 0"
    stop_children
}

# What the service check started, stopped by PID however the check ends.
sim_pid="" service_pid="" broker_pid=""
stop_children() {
    local pid
    for pid in $service_pid $sim_pid $broker_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    service_pid="" sim_pid="" broker_pid=""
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
        [[ $program == zorvaned ]] && continue
        grep -q "^-rwxr-xr-x \./usr/bin/$program\$" <<<"$listing" || fail "missing or not executable: usr/bin/$program"
    done
    if [[ " ${programs[*]} " == *" zorvaned "* ]]; then
        grep -q '^-rwxr-xr-x \./usr/sbin/zorvaned$' <<<"$listing" || fail "missing or not executable: usr/sbin/zorvaned"
        expect+=(
            usr/lib/systemd/system/zorvaned.service
            usr/lib/sysusers.d/zorvane.conf
            usr/lib/tmpfiles.d/zorvane.conf
            etc/zorvane/zorvaned.toml
            usr/share/doc/zorvane/zorvane-alerts.yml
            usr/share/man/man8/zorvaned.8.gz
            usr/share/zorvane/page/index.html
            usr/share/zorvane/page/app.js
            usr/share/zorvane/page/style.css
            usr/share/zorvane/page/lang-en.json
        )
    fi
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
    # Every page renders without a warning in a UTF-8 locale and in none; without UTF-8 the Russian texts
    # read transliterated, never dropped. zorvane-cli's reads as a man page, with its sections.
    unpack
    for page in "$work"/root/usr/share/man/man[18]/*.gz; do
        for locale in C.UTF-8 C; do
            warnings=$(env -u LANGUAGE LANG=$locale LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
                fail "man failed on $page under $locale"
            [[ -z $warnings ]] || fail "man --warnings on ${page##*/} under $locale: $warnings"
        done
        shown=$(LANG=C LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null)
        [[ $shown != *"<degree>"* ]] || fail "${page##*/} under C shows <degree>"
    done
    page=$work/root/usr/share/man/man1/zorvane-cli.1.gz
    if [[ -e $page ]]; then
        LANG=C LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | grep -qF '"Net otkrytogo COM porta"' ||
            fail "zorvane-cli.1 under C lost its Russian texts"
        headings=$(zcat "$page" | sed -n 's/^\.SH //p' | tr -d '"')
        for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
            grep -qx "$section" <<<"$headings" || fail "zorvane-cli.1 has no $section section: $headings"
        done
    fi
    ;;
service)
    unpack
    service_checks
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
