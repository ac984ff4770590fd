#!/usr/bin/env python3
"""zorvane-cli.exe under Wine on COM1, which the prefix maps to a zorvane-sim pty (see run_under_wine.py,
whose prefix and port mapping this script shares): list, read, an error's Cyrillic text, and the same in
English when the environment asks for it.

Redirected to files, the program's output must be UTF-8 bytes whatever Wine's code page. On a console (Wine's,
on a pseudo-terminal made by script(1)) set to code page 866, the same text must still read as Cyrillic: bytes
written as they are would come out as box-drawing characters there.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

import run_under_wine as wine

SENSORS = ["--sensor", "temp=21.5", "--sensor", "temp=-10.125"]


def run_cli(exe, env, run, name, *args):
    """One run of zorvane-cli.exe: (exit code, stdout text, stderr text), both decoded as UTF-8."""
    out, err = (os.path.join(run, f"{name}.{kind}") for kind in ("out", "err"))
    with open(out, "wb") as o, open(err, "wb") as e:
        code = subprocess.run(["wine", exe, *args], env=env, stdout=o, stderr=e, stdin=subprocess.DEVNULL,
                              timeout=120).returncode
    with open(out, "rb") as o, open(err, "rb") as e:
        return code, o.read().decode("utf-8"), e.read().decode("utf-8")


def run_on_console(exe, env, run, *args):
    """zorvane-cli.exe on a console whose output code page is 866; what the terminal showed, without its
    escape sequences."""
    shown = os.path.join(run, "console.txt")
    windows_exe = "Z:" + os.path.abspath(exe).replace("/", "\\")
    command = f'wine cmd /c "chcp 866 >nul & {windows_exe} {" ".join(args)}"'
    subprocess.run(["script", "-qfec", command, shown], env=dict(env, LANG="C.UTF-8"), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    with open(shown, "rb") as f:
        return re.sub(r"\x1b\[[?0-9;]*[a-zA-Z]", "", f.read().decode("utf-8", errors="replace"))


def check(failures, ok, what):
    wine.log(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def main():
    parser = argparse.ArgumentParser(description="zorvane-cli.exe under Wine")
    parser.add_argument("--work", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--sim", required=True)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    prefix, ports, run = (os.path.join(work, d) for d in ("prefix-unit", "ports", "cli"))
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    os.makedirs(ports, exist_ok=True)
    wine.prepare_prefix(prefix, ports, run)
    env = wine.wine_env(prefix)
    env.pop("DISPLAY", None)

    sim_out = os.path.join(run, "sim.out")
    with open(sim_out, "w") as out, open(os.path.join(run, "sim.err"), "w") as err:
        sim = subprocess.Popen([args.sim, "--link", os.path.join(ports, "com1"), *SENSORS], stdout=out, stderr=err,
                               stdin=subprocess.DEVNULL)
    failures = []
    try:
        if not wine.wait_for_first_line(sim_out, sim):
            wine.log("FAIL zorvane-sim gave no pty")
            return 1
        code, text, _ = run_cli(args.exe, env, run, "list", "list", "COM1")
        rows = [line for line in text.splitlines() if line.startswith("28")]
        check(failures, code == 0 and len(rows) == 2 and all("DS18B20" in r and "12 бит" in r for r in rows),
              f"list COM1 shows both sensors (exit {code}): {rows}")
        code, text, _ = run_cli(args.exe, env, run, "read", "read", "COM1", "--format", "csv")
        values = sorted(line.split(",")[2] for line in text.splitlines()[1:])
        check(failures, code == 0 and text.startswith("time,rom,celsius,error\r\n") and values == ["-10.125", "21.5"],
              f"read COM1 gives the exact temperatures (exit {code}): {values}")
        code, text, error = run_cli(args.exe, env, run, "missing", "read", "COM9")
        check(failures, code == 1 and error.startswith("Порт COM9: Нет открытого COM порта: порта COM9 нет")
              and error.count("\n") == 1 and text == "",
              f"a port that is not there, and why: exit {code}, stderr {error!r} in UTF-8")
        shown = run_on_console(args.exe, env, run, "read", "COM9")
        check(failures, "Порт COM9: Нет открытого COM порта" in shown,
              "on a console at code page 866 the error still reads in Cyrillic")
        code, _, error = run_cli(args.exe, env, run, "usage", "read", "COM1", "28FF112233440015")
        check(failures, code == 2 and "должен быть 14" in error and error.count("\n") == 1,
              f"a bad ROM is a usage error: exit {code}, stderr {error!r}")
        # The catalog compiled into the program: English when the environment asks for it.
        english = dict(env, LANG="en_US.UTF-8")
        code, text, _ = run_cli(args.exe, english, run, "list-en", "list", "COM1")
        check(failures, code == 0 and text.startswith("ROM               family        power       resolution")
              and text.count("  external    12 bits\n") == 2,
              f"list COM1 in English (exit {code}): {text!r}")
        code, text, error = run_cli(args.exe, english, run, "missing-en", "read", "COM9")
        check(failures, code == 1 and error.startswith("Port COM9: No open serial port: there is no port COM9")
              and text == "",
              f"a port that is not there, in English: exit {code}, stderr {error!r}")
    finally:
        wine.stop(sim, env, run)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
