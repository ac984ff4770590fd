"""The real components the service's outside tests start, each in the test's own scratch directory, on
loopback and a free port: zorvane-sim (the bus), zorvaned (with a configuration of its own), and the
waits and HTTP reads those tests share. Every process is stopped by its PID when the test ends."""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import urllib.parse
import urllib.request


def test_arguments(*options):
    """The test's required options (each "--name VALUE"), with its work directory made afresh."""
    parser = argparse.ArgumentParser()
    for option in options + ("--work",):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    return args


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rom_with_crc(first_seven_hex):
    """The 16-digit ROM code: the seven bytes given (family code first) and their Dallas CRC-8."""
    crc = 0
    for byte in bytes.fromhex(first_seven_hex):
        for _ in range(8):
            mix = (crc ^ byte) & 1
            crc >>= 1
            if mix:
                crc ^= 0x8C
            byte >>= 1
    return f"{first_seven_hex.upper()}{crc:02X}"


# The bus the tests share: a fridge and a freezer, named in their configurations, and a cellar sensor named
# nowhere, shown by its code. Sensor numbers for zorvane-sim's commands: 1, 2, 3 in this order.
FRIDGE = rom_with_crc("28FF4A1B2C3D00")
FREEZER = rom_with_crc("28FF1122334400")
CELLAR = rom_with_crc("2800000A1B2C00")
THREE_SENSORS = [f"rom={FRIDGE},temp=4.5", f"rom={FREEZER},temp=-18.125", f"rom={CELLAR},temp=21.5"]
THREE_TEMPERATURES = {FRIDGE: 4.5, FREEZER: -18.125, CELLAR: 21.5}


def wait_until(what, check, timeout_s=60.0, every_s=0.2):
    """Calls check() until it returns something true, and returns that; fails naming `what` when
    timeout_s passes first; an AssertionError from check() fails at once. The bound is generous: it
    catches a hang, it does not time the code."""
    deadline = time.monotonic() + timeout_s
    last_error = None
    while time.monotonic() < deadline:
        try:
            result = check()
            if result:
                return result
        except AssertionError:
            raise
        except Exception as error:  # the thing waited for may not answer yet
            last_error = error
        time.sleep(every_s)
    raise AssertionError(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))


def get_json(url, timeout_s=10.0):
    with urllib.request.urlopen(url, timeout=timeout_s) as response:
        return json.loads(response.read().decode("utf-8"))


def get_text(url, timeout_s=10.0):
    with urllib.request.urlopen(url, timeout=timeout_s) as response:
        return response.read().decode("utf-8")


class Child:
    """A started program, its output in files of the scratch directory, stopped by its PID."""

    def __init__(self, name, argv, work, env=None):
        self.name = name
        self.stdout_path = os.path.join(work, f"{name}.stdout")
        self.stderr_path = os.path.join(work, f"{name}.stderr")
        self.process = subprocess.Popen(
            argv, stdin=subprocess.DEVNULL, stdout=open(self.stdout_path, "wb"),
            stderr=open(self.stderr_path, "wb"), env=env, cwd=work)

    def running(self):
        return self.process.poll() is None

    def log(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        """SIGTERM, then SIGKILL if it has not gone within 10 s; returns the exit status."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        return self.process.returncode


class Sim(Child):
    """zorvane-sim with the given sensors, its terminal linked at WORK/bus and its control socket at
    WORK/control."""

    def __init__(self, program, work, sensors):
        self.program = program
        self.link = os.path.join(work, "bus")
        self.control = os.path.join(work, "control")
        argv = [program, "--link", self.link, "--control", self.control]
        for sensor in sensors:
            argv += ["--sensor", sensor]
        super().__init__("zorvane-sim", argv, work)
        wait_until("zorvane-sim's terminal", self._ready, timeout_s=30)

    def _ready(self):
        if not self.running():
            raise AssertionError(f"zorvane-sim exited with {self.process.returncode}: {self.log()}")
        return os.path.exists(self.link) and os.path.exists(self.control)

    def send(self, command):
        answer = subprocess.run([self.program, "--send", self.control, command], capture_output=True, text=True,
                                timeout=20)
        if answer.returncode != 0:
            raise AssertionError(f"zorvane-sim '{command}': {answer.stdout}{answer.stderr}")


class Zorvaned(Child):
    """zorvaned on a configuration written into WORK/zorvaned.toml: `adapters` are (port, period) pairs,
    `sensors` maps a ROM code to its table's keys; it listens on a free loopback port."""

    def __init__(self, program, work, adapters, sensors=None, page_dir=None, chart_js=None, extra=""):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.config = os.path.join(work, "zorvaned.toml")
        lines = []
        for port, period in adapters:
            lines += ["[[adapter]]", f"port = {json.dumps(port)}", f"period = {period}", ""]
        for rom, keys in (sensors or {}).items():
            lines.append(f"[sensor.{rom}]")
            lines += [f"{key} = {json.dumps(value, ensure_ascii=False)}" for key, value in keys.items()]
            lines.append("")
        lines += ["[http]", f'listen = "127.0.0.1:{self.port}"', "",
                  "[history]", f"path = {json.dumps(os.path.join(work, 'history.sqlite'))}", "", extra]
        with open(self.config, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        argv = [program, "--config", self.config]
        if page_dir:
            argv += ["--page-dir", page_dir]
        if chart_js:
            argv += ["--chart-js", chart_js]
        super().__init__("zorvaned", argv, work)
        wait_until("zorvaned's HTTP", self._answers, timeout_s=60)

    def _answers(self):
        if not self.running():
            raise AssertionError(f"zorvaned exited with {self.process.returncode}: {self.log()}")
        get_json(self.base + "/api/health", timeout_s=2)
        return True

    def sensors(self):
        """/api/sensors as a dict by ROM code."""
        return {s["rom"]: s for s in get_json(self.base + "/api/sensors")}


class Prometheus(Child):
    """Prometheus with its own scrape configuration and storage, on a free loopback port: the job
    `zorvaned` scrapes every second each of `targets`, (address, labels) pairs, the labels added to
    that target's series."""

    def __init__(self, program, work, targets):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        config = os.path.join(work, "prometheus.yml")
        lines = ["global:", "  scrape_interval: 1s", "  scrape_timeout: 1s", "  evaluation_interval: 1s",
                 "scrape_configs:", "  - job_name: zorvaned", "    static_configs:"]
        for address, labels in targets:
            lines.append(f"      - targets: ['{address}']")
            if labels:
                lines.append("        labels: " + json.dumps(labels))
        with open(config, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        super().__init__("prometheus", [
            program, f"--config.file={config}", f"--storage.tsdb.path={os.path.join(work, 'prometheus-data')}",
            f"--web.listen-address=127.0.0.1:{self.port}", "--log.level=warn"], work)
        wait_until("Prometheus to be ready", self._ready)

    def _ready(self):
        if not self.running():
            raise AssertionError(f"prometheus exited with {self.process.returncode}: {self.log()}")
        return get_text(self.base + "/-/ready", timeout_s=2).strip() != ""

    def query(self, expression):
        """The instant vector as a list of (labels, value)."""
        answer = get_json(f"{self.base}/api/v1/query?query={urllib.parse.quote(expression)}")
        assert answer["status"] == "success", answer
        return [(r["metric"], float(r["value"][1])) for r in answer["data"]["result"]]

    def by_rom(self, expression):
        """The instant vector as {rom: (labels, value)}, one series per sensor."""
        found = self.query(expression)
        by_rom = {labels.get("rom", ""): (labels, value) for labels, value in found}
        assert len(by_rom) == len(found), f"a sensor twice in {expression}: {found}"
        return by_rom

    def target_health(self):
        targets = get_json(self.base + "/api/v1/targets")["data"]["activeTargets"]
        return [(t["health"], t.get("lastError", "")) for t in targets]


class Broker(Child):
    """Debian's mosquitto with its own configuration (anonymous, no persistence) on a free loopback
    port, and `subscribe()` to watch it through mosquitto_sub."""

    def __init__(self, work):
        self.port = free_port()
        self.work = work
        config = os.path.join(work, "mosquitto.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\n")
        super().__init__("mosquitto", ["/usr/sbin/mosquitto", "-c", config], work)
        wait_until("mosquitto to listen", self._ready, timeout_s=30)

    def _ready(self):
        if not self.running():
            raise AssertionError(f"mosquitto exited with {self.process.returncode}: {self.log()}")
        with socket.create_connection(("127.0.0.1", self.port), timeout=2):
            return True

    def subscribe(self, name, topic_filter):
        """mosquitto_sub on `topic_filter`, each message a line "TOPIC PAYLOAD" in its stdout file."""
        return Subscriber(name, ["/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-v", "-q", "1",
                                 "-t", topic_filter], self.work)


class Subscriber(Child):
    def messages(self):
        """The (topic, payload) pairs received so far."""
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        return [tuple(line.split(" ", 1)) if " " in line else (line, "") for line in lines]
