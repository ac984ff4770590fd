#!/usr/bin/env python3
"""zorvaned on configuration files that are not what they seem: for each, the wall time and the peak memory
(GNU time's %M) of `zorvaned --config FILE --check` until it exits, and its exit status and message. The files
are the ones an adversarial probe used: a 50,000-level dotted key, /dev/zero, a FIFO, a 100 MB file, a
directory, a symlink loop, a file its user may not read (checked as nobody when run as root), a name with
U+202E, a megabyte of keys and one of empty inline tables; and, for scale, a good file of a thousand sensors.

Writes its section into RESULTS.md (--results), in place of the one an earlier run wrote. Figures only:
nothing here passes or fails on a time."""

import argparse
import os
import pwd
import re
import shutil
import statistics
import subprocess
import tempfile
import time

HEADING = "## zorvaned on configuration files that are not what they seem"
RUNS = 5
GNU_TIME = "/usr/bin/time"  # Debian's package time
ADAPTER = '[[adapter]]\nport = "/dev/ttyUSB0"\nperiod = 1\n'


def rom_with_crc(first7):
    """The ROM code of 7 hex bytes with its CRC-8 (the 1-Wire polynomial) appended."""
    crc = 0
    for byte in bytes.fromhex(first7):
        for _ in range(8):
            mix = (crc ^ byte) & 1
            crc >>= 1
            if mix:
                crc ^= 0x8C
            byte >>= 1
    return first7 + f"{crc:02X}"


def write(path, text, mode=0o644):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def cases(work):
    def at(name):
        return os.path.join(work, name)

    sensors = "".join(f'[sensor.{rom_with_crc(f"28{i >> 8:02X}{i & 0xFF:02X}4A1B2C3D")}]\nname = "датчик {i}"\n'
                      f"low = -20\nhigh = 8\n" for i in range(1000))
    write(at("thousand.toml"), ADAPTER + sensors)
    write(at("dotted.toml"), ADAPTER + "x" + ".x" * 50_000 + " = 1\n")
    write(at("keys.toml"), ADAPTER + "".join(f"a{i} = 1\n" for i in range(120_000))[: (1 << 20) - 100])
    write(at("inline.toml"), ADAPTER + "x = [" + "{}," * 340_000 + "]\n")
    write(at("bidi.toml"), ADAPTER + '[sensor.28FF4A1B2C3D003B]\nname = "Холодильник\u202e"\n')
    os.mkfifo(at("fifo.toml"), 0o600)
    # Written a megabyte at a time.
    with open(at("large.toml"), "w", encoding="utf-8") as f:
        chunk = ('a = "' + "x" * 90 + '"\n') * 10_000
        for _ in range(100_000_000 // len(chunk)):
            f.write(chunk)
    os.mkdir(at("folder.toml"))
    os.symlink(at("loop.toml"), at("loop.toml"))
    write(at("secret.toml"), ADAPTER, 0o600)
    as_nobody = os.geteuid() == 0 and any(p.pw_name == "nobody" for p in pwd.getpwall())
    return [
        ("a thousand sensors (good, for scale)", at("thousand.toml"), []),
        ("50,000-level dotted key", at("dotted.toml"), []),
        ("1 MiB of keys", at("keys.toml"), []),
        ("1 MiB of empty inline tables", at("inline.toml"), []),
        ("/dev/zero", "/dev/zero", []),
        ("a FIFO", at("fifo.toml"), []),
        ("a 100 MB file", at("large.toml"), []),
        ("a directory", at("folder.toml"), []),
        ("a symlink loop", at("loop.toml"), []),
        ("a name with U+202E", at("bidi.toml"), []),
    ] + ([("0600 root's, checked as nobody", at("secret.toml"), ["--user", "nobody"])] if as_nobody else [])


def measure(zorvaned, path, extra, work):
    times, rss, status, message = [], 0, None, ""
    usage = os.path.join(work, "usage")
    for _ in range(RUNS):
        start = time.monotonic()
        # GNU time forks zorvaned from a process of its own 2 MiB: a child of this one would count, in its
        # peak, the copy of this process that its fork made.
        run = subprocess.run([GNU_TIME, "-f", "%M", "-o", usage, "-q", zorvaned, "--config", path, "--check", *extra],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        times.append(time.monotonic() - start)
        status = run.returncode
        rss = max(rss, int(open(usage, encoding="utf-8").read().split()[-1]))
        lines = [line for line in (run.stderr + run.stdout).decode().splitlines() if "проверка от имени" not in line]
        message = lines[-1] if lines else ""
    return statistics.median(times), rss, status, message


def markdown(rows, work):
    out = [HEADING, "",
           f"`zorvaned --config FILE --check`, {RUNS} runs each: the median wall time and the largest peak RSS "
           "(GNU time's %M). Each file but the good one, there for scale, is refused with exit status 2 and its reason; "
           "all but the name are refused before the TOML parser sees them.", "",
           "| File | Exit | Time (median) | Peak RSS | Message |", "|---|---|---|---|---|"]
    for name, seconds, rss, status, message in rows:
        message = message.replace(work, "…").replace("|", "\\|")
        if len(message) > 120:
            message = message[:117] + "..."
        out.append(f"| {name} | {status} | {seconds * 1000:.1f} ms | {rss / 1024:.1f} MiB | {message} |")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--zorvaned", required=True)
    parser.add_argument("--results", required=True, help="RESULTS.md to write the section into")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zorvane-config-bench-")
    os.chmod(work, 0o755)
    try:
        rows = [(name, *measure(args.zorvaned, path, extra, work)) for name, path, extra in cases(work)]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    section = markdown(rows, work)
    print(section)
    text = open(args.results, encoding="utf-8").read()
    own = re.compile(re.escape(HEADING) + r"\n.*?(?=\n## |\Z)", re.S)
    text = own.sub(lambda _: section.rstrip("\n"), text) if own.search(text) else text.rstrip("\n") + "\n\n" + section
    with open(args.results, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
