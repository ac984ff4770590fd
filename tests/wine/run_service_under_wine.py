#!/usr/bin/env python3
"""zorvaned.exe under Wine, as the build tree or the unpacked zip holds it (--exe, its page beside it), in a
prefix of its own whose COM7 leads to a zorvane-sim pty with two thermometers.

In a console: /api/sensors and /metrics, read from the Linux side, give the simulator's temperatures; each
reading reaches Debian's mosquitto on loopback; Ctrl+C (SIGINT, which Wine hands the console as Ctrl+C)
stops it with exit code 0 and the history closed; started again, /api/history reads the first run's
readings back from the file.

As a Windows service, through Wine's service manager (services.exe, and its sc): install writes the example
configuration and leaves the service stopped, since the example names no adapter; with the test's
configuration sc start reaches RUNNING after the first round and the service serves, sc stop reaches STOPPED
and its log is in zorvaned.log; a configuration others may change is refused (stopped, exit code 2, the
reason in the log); the prefix started afresh starts the service by itself; uninstall removes it.
What Wine does not show: the service's account (Wine runs it as the test's user, not LocalSystem), the
permissions install sets on its folder (Wine keeps no ACLs on this file system: it derives them from the
file's mode), the restart after a crash, the paramchange control (Wine's sc has no "control").
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

import run_under_wine as wine

SENSORS = ["--sensor", "temp=21.5", "--sensor", "temp=-10.125"]
FRIDGE = "2801CE110A000074"  # the simulator's first sensor
FREEZER = "2802CE110A00002D"
EXPECTED = {FRIDGE: 21.5, FREEZER: -10.125}
PATIENCE = 90  # seconds: it catches a hang on a loaded machine, it times nothing
SERVICE_DIR = ("drive_c", "ProgramData", "Zorvane")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_until(what, condition, patience=PATIENCE):
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.2)
    raise AssertionError(f"timed out: {what}")


def get(port, path, timeout=5):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=timeout) as answer:
            return answer.read().decode("utf-8")
    except OSError:
        return None


def config_text(http_port, mqtt_port, history):
    return f"""[[adapter]]
port = "COM7"
period = 1

[sensor.{FRIDGE}]
name = "Холодильник"

[http]
listen = "127.0.0.1:{http_port}"

[history]
path = '{history}'

[mqtt]
host = "127.0.0.1"
port = {mqtt_port}
base_topic = "ztest"

[service]
language = "ru"
"""


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        wine.log(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)
        return ok


class Broker:
    """Debian's mosquitto on a free loopback port, and mosquitto_sub writing every message of ztest/# to a file."""

    def __init__(self, run):
        self.port = free_port()
        conf = os.path.join(run, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    f"log_dest file {os.path.join(run, 'mosquitto.log')}\n")
        self.broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the broker listens", self.listens)
        self.messages = os.path.join(run, "messages.txt")
        self.out = open(self.messages, "w")
        self.sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-t", "ztest/#",
                                     "-v"], stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT)

    def listens(self):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def states(self):
        """The celsius of each sensor's state messages so far."""
        seen = {}
        with open(self.messages, encoding="utf-8", errors="replace") as f:
            for line in f:
                topic, _, payload = line.strip().partition(" ")
                match = re.fullmatch(r"ztest/([0-9A-F]{16})/state", topic)
                if match:
                    try:
                        seen.setdefault(match.group(1), set()).add(json.loads(payload).get("celsius"))
                    except ValueError:
                        pass
        return seen

    def stop(self):
        for p in (self.sub, self.broker):
            p.terminate()
            p.wait(timeout=30)
        self.out.close()


def temperatures(http_port):
    text = get(http_port, "/api/sensors")
    if not text:
        return None
    found = {s["rom"]: s["celsius"] for s in json.loads(text)}
    return found if all(found.get(rom) == c for rom, c in EXPECTED.items()) else None


def metric_values(http_port):
    text = get(http_port, "/metrics") or ""
    values = {}
    for rom in EXPECTED:
        match = re.search(r'^zorvane_temperature_celsius\{rom="' + rom + r'"[^}]*\} (\S+)$', text, re.M)
        if match:
            values[rom] = float(match.group(1))
    return values


def history_points(http_port, rom):
    text = get(http_port, f"/api/history?rom={rom}")
    return json.loads(text)["points"] if text else []


def run_console(args, env, run, check, broker):
    """The console part; returns nothing, its checks go to `check`."""
    http_port = free_port()
    history = os.path.join(run, "history.sqlite")
    config = os.path.join(run, "console.toml")
    with open(config, "w", encoding="utf-8") as f:
        f.write(config_text(http_port, broker.port, windows_path(history)))

    def start(name):
        out, err = (open(os.path.join(run, f"{name}.{kind}"), "wb") for kind in ("out", "err"))
        return subprocess.Popen(["wine", args.exe, "--config", windows_path(config)], env=env, stdout=out,
                                stderr=err, stdin=subprocess.DEVNULL)

    def stop(process, name):
        process.send_signal(signal.SIGINT)
        code = process.wait(timeout=PATIENCE)
        with open(os.path.join(run, f"{name}.err"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        check(code == 0 and "получен Ctrl+C, остановка" in log and "остановлен, история закрыта" in log,
              f"Ctrl+C stops the console's service with exit code 0 and the history closed (exit {code})")
        return log

    # --test-alarm runs the configured command once, as the service would: through CreateProcessW, no shell
    # of ours (the command interpreter is the command here), the event in its environment.
    mark = os.path.join(run, "test-alarm.txt")
    alarm_config = os.path.join(run, "alarm.toml")
    with open(alarm_config, "w", encoding="utf-8") as f:
        f.write(config_text(http_port, broker.port, windows_path(history)) +
                f"\n[alarm]\ncommand = ['C:\\windows\\system32\\cmd.exe', '/c', "
                f"'echo %ZORVANE_KIND% %ZORVANE_ROM%>{windows_path(mark)}']\n")
    code, out, err = zorvaned(args, env, run, "test-alarm", "--config", windows_path(alarm_config), "--test-alarm", FRIDGE)
    with open(mark, encoding="utf-8", errors="replace") if os.path.exists(mark) else open(os.devnull) as f:
        written = f.read()
    check(code == 0 and "выполнена: код 0" in out and written.strip() == "test " + FRIDGE,
          f"--test-alarm runs the command once for the sensor named: exit {code}, {out!r} {err!r}, {written!r}")

    first = start("console")
    try:
        found = wait_until("both temperatures in /api/sensors", lambda: temperatures(http_port))
        check(found == EXPECTED, f"/api/sensors gives the simulator's temperatures: {found}")
        values = wait_until("both temperatures in /metrics", lambda: metric_values(http_port) == EXPECTED and
                            metric_values(http_port))
        check(values == EXPECTED, f"/metrics gives them too: {values}")
        check(bool(wait_until("state messages at the broker",
                              lambda: all(c in broker.states().get(rom, ()) for rom, c in EXPECTED.items()))),
              f"the broker has each sensor's state: {broker.states()}")
        points = wait_until("a few rounds in the history", lambda: len(history_points(http_port, FRIDGE)) >= 3 and
                            history_points(http_port, FRIDGE))
        check(all(p[1] == 21.5 for p in points), f"/api/history gives the readings: {len(points)} points")
        page = get(http_port, "/") or ""
        chart = get(http_port, "/static/chart.js") or ""
        check("<html" in page and "Chart.js" in chart[:200],
              "the page and the chart library are served from beside the program")
    finally:
        stop(first, "console")
    with open(history, "rb") as f:
        check(f.read(16) == b"SQLite format 3\x00", "the history file is SQLite, where the configuration says")
    last_of_first = max(p[0] for p in points)

    second = start("console-again")
    try:
        again = wait_until("the history after the restart", lambda: history_points(http_port, FRIDGE))
        check(any(p[0] <= last_of_first for p in again),
              f"started again, /api/history reads the first run's readings back ({len(again)} points)")
    finally:
        stop(second, "console-again")


def sc(env, run, *args):
    """wine sc ARGS: (exit code, output); Wine's background server keeps pipes open, so through a file."""
    out = os.path.join(run, "sc.out")
    with open(out, "wb") as sink:
        code = subprocess.run(["wine", "sc", *args], env=env, stdout=sink, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=PATIENCE).returncode
    with open(out, encoding="utf-8", errors="replace") as f:
        return code, f.read()


def zorvaned(args, env, run, name, *arguments):
    out, err = (os.path.join(run, f"{name}.{kind}") for kind in ("out", "err"))
    with open(out, "wb") as o, open(err, "wb") as e:
        code = subprocess.run(["wine", args.exe, *arguments], env=env, stdout=o, stderr=e,
                              stdin=subprocess.DEVNULL, timeout=PATIENCE).returncode
    with open(out, encoding="utf-8") as o, open(err, encoding="utf-8") as e:
        return code, o.read(), e.read()


def state(env, run):
    code, text = sc(env, run, "query", "Zorvane")
    match = re.search(r"STATE\s*:\s*\d+\s+(\w+)", text)
    exit_code = re.search(r"SERVICE_EXIT_CODE\s*:\s*(\d+)", text)
    return (match.group(1) if code == 0 and match else None), (int(exit_code.group(1)) if exit_code else None)


def run_service(args, env, prefix, run, check, broker):
    folder = os.path.join(prefix, *SERVICE_DIR)
    shutil.rmtree(folder, ignore_errors=True)
    config = os.path.join(folder, "zorvaned.toml")
    log_file = os.path.join(folder, "zorvaned.log")

    code, out, err = zorvaned(args, env, run, "install", "install")
    check(code == 0 and os.path.isfile(config) and "не задан ни один адаптер" in err and "sc start Zorvane" in out,
          f"install writes the example and says why the service is not started: exit {code}, {out!r} {err!r}")
    with open(config, "rb") as f:
        check(b"\r\n" in f.read(), "the example has Windows line ends")
    check(state(env, run)[0] == "STOPPED", "the example names no adapter: the service stays stopped")

    http_port = free_port()
    with open(config, "w", encoding="utf-8") as f:
        f.write(config_text(http_port, broker.port, r"C:\ProgramData\Zorvane\history.sqlite"))
    os.chmod(config, 0o644)
    code, _ = sc(env, run, "start", "Zorvane")
    check(code == 0, f"sc start Zorvane (exit {code})")
    check(wait_until("RUNNING", lambda: state(env, run)[0] == "RUNNING") is True,
          "the service reports RUNNING once its first round is done")
    found = wait_until("the service's temperatures", lambda: temperatures(http_port))
    check(found == EXPECTED, f"the service serves the simulator's temperatures: {found}")
    code, _ = sc(env, run, "stop", "Zorvane")
    stopped = wait_until("STOPPED", lambda: state(env, run) if state(env, run)[0] == "STOPPED" else None)
    check(code == 0 and stopped == ("STOPPED", 0), f"sc stop Zorvane: stopped with exit code 0 ({stopped})")
    with open(log_file, encoding="utf-8") as f:
        log = f.read()
    check(re.search(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d zorvaned: запущен", log, re.M) and
          "получен запрос остановки службы, остановка" in log and "остановлен, история закрыта" in log,
          "zorvaned.log has the start and the stop, each line with its local time")

    # The service runs as SYSTEM: a file others may change is not run.
    os.chmod(config, 0o666)
    sc(env, run, "start", "Zorvane")
    refused = wait_until("the refusal", lambda: state(env, run) if state(env, run)[0] == "STOPPED" else None)
    with open(log_file, encoding="utf-8") as f:
        log = f.read()
    check(refused == ("STOPPED", 2) and "могут изменять не только администраторы" in log,
          f"a configuration others may change is refused: {refused}")
    os.chmod(config, 0o644)

    # Started with the system: a fresh start of the prefix starts it.
    subprocess.run(["wineserver", "-k"], env=env)
    subprocess.run(["wineserver", "-p"], env=env)
    sc(env, run, "query", "Zorvane")
    check(bool(wait_until("the service after the prefix's start", lambda: temperatures(http_port))),
          "the prefix's start starts the service by itself")

    code, out, _ = zorvaned(args, env, run, "uninstall", "uninstall")
    check(code == 0 and state(env, run)[0] is None and os.path.isfile(config),
          f"uninstall stops and removes the service and leaves its files: exit {code}, {out!r}")
    code, out, _ = zorvaned(args, env, run, "uninstall-again", "uninstall")
    check(code == 0 and "службы Zorvane нет" in out, "uninstall of no service says so")


def main():
    parser = argparse.ArgumentParser(description="zorvaned.exe under Wine")
    parser.add_argument("--work", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--sim", required=True)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    prefix, ports, run = (os.path.join(work, d) for d in ("prefix-service", "ports-service", "service"))
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    os.makedirs(ports, exist_ok=True)
    wine.prepare_prefix(prefix, ports, run)
    env = wine.wine_env(prefix)
    env.pop("DISPLAY", None)
    check = Checks()
    # One server for the whole run: each wine command would otherwise start the prefix afresh, and with it
    # the services set to start with the system.
    subprocess.run(["wineserver", "-p"], env=env)
    sim_out = os.path.join(run, "sim.out")
    with open(sim_out, "w") as out, open(os.path.join(run, "sim.err"), "w") as err:
        sim = subprocess.Popen([args.sim, "--link", os.path.join(ports, "com7"), *SENSORS], stdout=out, stderr=err,
                               stdin=subprocess.DEVNULL)
    broker = None
    try:
        if not wine.wait_for_first_line(sim_out, sim):
            wine.log("FAIL zorvane-sim gave no pty")
            return 1
        broker = Broker(run)
        run_console(args, env, run, check, broker)
        run_service(args, env, prefix, run, check, broker)
    except AssertionError as e:
        check(False, str(e))
    finally:
        sc(env, run, "stop", "Zorvane")
        zorvaned(args, env, run, "cleanup", "uninstall")
        if broker:
            broker.stop()
        subprocess.run(["wineserver", "-k"], env=env)
        wine.stop(sim, env, run)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
