#!/usr/bin/env python3
"""zorvaned's bus loop on zorvane-sim behind a USB latency (62-byte packets): the time from its start to the
first reading of eight sensors named in its configuration and to the last of them, the round against its
floor with 1, 8 and 64 sensors, and the age of a reading when its MQTT state reaches a subscriber.

Writes its section into RESULTS.md (--results), in place of the one an earlier run wrote, and
bus_results.json beside it. Figures only: nothing here passes or fails on a time."""

import argparse
import calendar
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from service_processes import Child, free_port, get_text, rom_with_crc, wait_until  # noqa: E402

HEADING = "## zorvaned's bus loop: the first reading, the round, MQTT"
LATENCIES_MS = (4, 16)
CONVERSION_MS = 750  # zorvane-sim's 12-bit conversion
CHARACTER_MS = 10 * 1000 / 115200  # a slot character at 115200 baud
RESET_MS = 10 * 1000 / 9600  # the reset character at 9600 baud
# The floors of the first reading with eight named sensors: one conversion and eight reads.
FIRST_READING_TARGETS_MS = {4: 1.05 * 930, 16: 1.05 * 1120}
ROUND_TARGETS = {(1, 16): 1.05, (8, 4): 1.03}


def roms(count):
    return [rom_with_crc(f"28{0x40 + i // 256:02X}{i % 256:02X}3C000000") for i in range(count)]


def read_ms(latency_ms):
    """A reset, then Match ROM, the code, Read Scratchpad and 72 read slots in one burst (152 slots)."""
    return RESET_MS + latency_ms + 152 * CHARACTER_MS + latency_ms


def round_floor_ms(sensors, latency_ms):
    """Reset, Skip ROM and Convert T in one burst, the conversion, then one addressed read per sensor."""
    return RESET_MS + latency_ms + 16 * CHARACTER_MS + latency_ms + CONVERSION_MS + sensors * read_ms(latency_ms)


def first_reading_floor_ms(latency_ms, reads):
    """From the port's open: the lines' 20 ms settle and the wake-up byte's eight single-slot round trips,
    Read Power Supply (a reset and 24 slots), then the round up to its `reads`-th read."""
    open_ms = 20 + 8 * (CHARACTER_MS + latency_ms)
    power_ms = RESET_MS + latency_ms + 24 * CHARACTER_MS + latency_ms
    return open_ms + power_ms + round_floor_ms(reads, latency_ms)


def percentile(samples, q):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(q * (len(ordered) - 1) + 0.5))] if ordered else 0.0


class Sim(Child):
    def __init__(self, program, work, codes, latency_ms):
        self.link = os.path.join(work, "bus")
        argv = [program, "--link", self.link, "--wire-time", "--latency-ms", str(latency_ms), "--packet-bytes", "62"]
        for i, rom in enumerate(codes):
            argv += ["--sensor", f"rom={rom},temp={20 + (i % 16) * 0.25:.2f}"]
        super().__init__("zorvane-sim", argv, work)
        wait_until("zorvane-sim's terminal", lambda: os.path.exists(self.link), timeout_s=30)


class Broker(Child):
    def __init__(self, work):
        mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        self.port = free_port()
        conf = os.path.join(work, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        super().__init__("mosquitto", [mosquitto, "-c", conf], work)
        time.sleep(0.5)


class Subscriber:
    """mosquitto_sub on BASE/+/state, each message with the time it was received (its own clock stamp)."""

    def __init__(self, port, base):
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-t", f"{base}/+/state", "-F", "%U %t %p"],
            stdout=subprocess.PIPE, text=True)
        self.states = []  # (received, ms since 1970; rom; payload as a dict)
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        time.sleep(0.3)  # subscribed before anything is published

    def _read(self):
        for line in self.process.stdout:
            stamp, topic, payload = line.rstrip("\n").split(" ", 2)
            with self.lock:
                self.states.append((float(stamp) * 1000, topic.split("/")[-2], json.loads(payload)))

    def taken(self):
        with self.lock:
            return list(self.states)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def write_config(work, link, codes, period, mqtt_port=None, named=True):
    http = free_port()
    path = os.path.join(work, "zorvaned.toml")
    lines = ["[[adapter]]", f'port = "{link}"', f"period = {period}", ""]
    if named:
        for i, rom in enumerate(codes):
            lines += [f"[sensor.{rom}]", f'name = "Датчик {i + 1}"', ""]
    lines += ["[http]", f'listen = "127.0.0.1:{http}"', "", "[history]",
              f'path = "{os.path.join(work, "history.sqlite")}"', ""]
    if mqtt_port:
        lines += ["[mqtt]", 'host = "127.0.0.1"', f"port = {mqtt_port}", 'base_topic = "zorvane/bench"',
                  'client_id = "bench"', 'discovery_prefix = ""', ""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    return path, http


def first_readings(zorvaned, sim_program, latency_ms, runs):
    """zorvaned started afresh `runs` times on eight named sensors: from its start to the first state with a
    value at the subscriber, and to the last of the eight."""
    codes = roms(8)
    first, last = [], []
    for _ in range(runs):
        work = tempfile.mkdtemp(prefix="zorvane-bus-bench-")
        sim = broker = sub = service = None
        try:
            sim = Sim(sim_program, work, codes, latency_ms)
            broker = Broker(work)
            sub = Subscriber(broker.port, "zorvane/bench")
            config, _ = write_config(work, sim.link, codes, 30, broker.port)
            start_ms = time.time() * 1000
            service = Child("zorvaned", [zorvaned, "--config", config], work)
            wait_until("eight readings", lambda: len({rom for _, rom, p in sub.taken() if p["celsius"] is not None})
                       == 8, timeout_s=60, every_s=0.05)
            arrivals = sorted(at for at, _, p in sub.taken() if p["celsius"] is not None)
            first.append(arrivals[0] - start_ms)
            last.append(arrivals[7] - start_ms)
        finally:
            for child in (service, sub, broker, sim):
                if child:
                    child.stop()
            shutil.rmtree(work, ignore_errors=True)
    return {"first_ms": statistics.median(first), "first_max_ms": max(first), "eighth_ms": statistics.median(last),
            "eighth_max_ms": max(last), "runs": runs}


def metric_sum(text, name):
    return sum(float(line.split()[-1]) for line in text.splitlines() if line.startswith(name))


def rounds(zorvaned, sim_program, sensors, latency_ms, count):
    """The mean of `count` rounds of zorvaned's own round duration, once the search after the first round has
    run; the period leaves every round its idle time."""
    codes = roms(sensors)
    work = tempfile.mkdtemp(prefix="zorvane-bus-bench-")
    sim = service = None
    try:
        sim = Sim(sim_program, work, codes, latency_ms)
        period = max(2, int(round_floor_ms(sensors, latency_ms) / 1000 * 1.3) + 1)
        config, http = write_config(work, sim.link, codes, period)
        service = Child("zorvaned", [zorvaned, "--config", config], work)
        base = f"http://127.0.0.1:{http}"
        # The search after the first round has run once the rounds go on without skipping again.
        wait_until("rounds after the search", lambda: metric_sum(get_text(base + "/metrics"),
                                                                  "zorvane_round_duration_seconds_count") >= 3,
                   timeout_s=600, every_s=0.5)
        text = get_text(base + "/metrics")
        count0 = metric_sum(text, "zorvane_round_duration_seconds_count")
        sum0 = metric_sum(text, "zorvane_round_duration_seconds_sum")
        wait_until(f"{count} rounds", lambda: metric_sum(get_text(base + "/metrics"),
                                                         "zorvane_round_duration_seconds_count") >= count0 + count,
                   timeout_s=count * period * 3 + 60, every_s=0.5)
        text = get_text(base + "/metrics")
        n = metric_sum(text, "zorvane_round_duration_seconds_count") - count0
        mean_ms = (metric_sum(text, "zorvane_round_duration_seconds_sum") - sum0) / n * 1000
        floor = round_floor_ms(sensors, latency_ms)
        return {"sensors": sensors, "latency_ms": latency_ms, "period_s": period, "rounds": n, "mean_ms": mean_ms,
                "floor_ms": floor, "ratio": mean_ms / floor}
    finally:
        for child in (service, sim):
            if child:
                child.stop()
        shutil.rmtree(work, ignore_errors=True)


def mqtt_ages(zorvaned, sim_program, seconds):
    """Eight sensors at 4 ms, a period of 1 s: each state's arrival at the subscriber against the time its
    reading was taken (the message's own time stamp, zorvaned's wall clock, the same machine's)."""
    codes = roms(8)
    work = tempfile.mkdtemp(prefix="zorvane-bus-bench-")
    sim = broker = sub = service = None
    try:
        sim = Sim(sim_program, work, codes, 4)
        broker = Broker(work)
        config, http = write_config(work, sim.link, codes, 1, broker.port)
        service = Child("zorvaned", [zorvaned, "--config", config], work)
        base = f"http://127.0.0.1:{http}"
        wait_until("rounds after the search", lambda: metric_sum(get_text(base + "/metrics"),
                                                                  "zorvane_round_duration_seconds_count") >= 5,
                   timeout_s=120, every_s=0.5)
        sub = Subscriber(broker.port, "zorvane/bench")
        count0 = metric_sum(get_text(base + "/metrics"), "zorvane_round_duration_seconds_count")
        time.sleep(seconds)
        count1 = metric_sum(get_text(base + "/metrics"), "zorvane_round_duration_seconds_count")
        states = sub.taken()
    finally:
        for child in (service, sub, broker, sim):
            if child:
                child.stop()
        shutil.rmtree(work, ignore_errors=True)
    ages = []
    for at_ms, _, payload in states:
        stamp = payload["time"]
        taken_ms = calendar.timegm(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S")) * 1000 + int(stamp[20:23])
        ages.append(at_ms - taken_ms)
    rounds_seen = count1 - count0
    return {"p50_ms": percentile(ages, 0.5), "p99_ms": percentile(ages, 0.99), "max_ms": max(ages),
            "states": len(ages), "per_round": len(ages) / rounds_seen if rounds_seen else 0}


def markdown(r):
    md = [HEADING, "",
          "zorvane-sim with --wire-time, --latency-ms 4 or 16 and --packet-bytes 62 (an FTDI-like converter); "
          "zorvaned on its own configuration, history on. The first reading is timed from zorvaned's start to the "
          "arrival of the state message at a subscriber (MQTT on a local mosquitto), the round by zorvaned's own "
          "`zorvane_round_duration_seconds` once the search after the first round has run.", "",
          "| Figure | Latency | Value | Floor | Value / floor | Target |", "|---|---|---|---|---|---|"]
    for latency in LATENCIES_MS:
        f = r["first"][str(latency)]
        target = FIRST_READING_TARGETS_MS[latency]
        for what, key, reads in (("first", "first_ms", 1), ("eighth", "eighth_ms", 8)):
            floor = first_reading_floor_ms(latency, reads)
            verdict = f"<= {target:.0f} ms ({'met' if f[key] <= target else 'missed'})"
            md.append(f"| Start to the {what} of 8 named sensors' readings, median of {f['runs']} | {latency} ms | "
                      f"{f[key]:.0f} ms (max {f[key.replace('_ms', '_max_ms')]:.0f}) | {floor:.0f} ms | "
                      f"{f[key] / floor:.3f} | {verdict} |")
    for row in r["rounds"]:
        target = ROUND_TARGETS.get((row["sensors"], row["latency_ms"]))
        verdict = f"<= {target:.2f} ({'met' if row['ratio'] <= target else 'missed'})" if target else ""
        md.append(f"| A round of {row['sensors']}, mean of {row['rounds']:.0f} (period {row['period_s']} s) | "
                  f"{row['latency_ms']} ms | {row['mean_ms']:.1f} ms | {row['floor_ms']:.1f} ms | {row['ratio']:.3f} | "
                  f"{verdict} |")
    m = r["mqtt"]
    md.append(f"| MQTT: a reading's age at the subscriber, p50 / p99, 8 sensors, period 1 s | 4 ms | "
              f"{m['p50_ms']:.1f} / {m['p99_ms']:.1f} ms (max {m['max_ms']:.1f}; {m['states']} states, "
              f"{m['per_round']:.2f} a round) | | | p99 <= 5 ms ({'met' if m['p99_ms'] <= 5 else 'missed'}) |")
    md += ["", "The floors: a round is the Convert T burst after its reset, the 750 ms conversion and per sensor a "
           "reset and one burst of 152 slots, each round trip at the latency; the first reading adds the port's "
           "open (the 20 ms settle and eight single-slot round trips) and the Read Power Supply of the first round. "
           f"The issue's targets for the first reading ({FIRST_READING_TARGETS_MS[4]:.0f} / "
           f"{FIRST_READING_TARGETS_MS[16]:.0f} ms) are 1.05 x one conversion and eight reads, without the open, "
           "the power read and the Convert T.", ""]
    return "\n".join(md) + "\n"


def replace_section(path, section):
    text = open(path, encoding="utf-8").read() if os.path.exists(path) else "# Benchmark results\n"
    start = text.find(HEADING)
    if start >= 0:
        end = text.find("\n## ", start + len(HEADING))
        text = text[:start] + section + (text[end + 1:] if end >= 0 else "")
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--zorvaned", required=True)
    parser.add_argument("--results", required=True, help="RESULTS.md to write the section into")
    parser.add_argument("--runs", type=int, default=5, help="starts per latency for the first reading")
    parser.add_argument("--rounds", type=int, default=20, help="rounds per figure")
    args = parser.parse_args()
    sim, zorvaned = os.path.abspath(args.sim), os.path.abspath(args.zorvaned)
    results = {"first": {}, "rounds": []}
    for latency in LATENCIES_MS:
        print(f"zorvaned: the first reading at {latency} ms...", file=sys.stderr)
        results["first"][str(latency)] = first_readings(zorvaned, sim, latency, args.runs)
    for latency in LATENCIES_MS:
        for sensors in (1, 8, 64):
            print(f"zorvaned: rounds of {sensors} at {latency} ms...", file=sys.stderr)
            results["rounds"].append(rounds(zorvaned, sim, sensors, latency, args.rounds))
    print("zorvaned: MQTT...", file=sys.stderr)
    results["mqtt"] = mqtt_ages(zorvaned, sim, 60)
    replace_section(args.results, markdown(results))
    with open(os.path.join(os.path.dirname(os.path.abspath(args.results)), "bus_results.json"), "w") as f:
        json.dump(results, f, indent=2, ensure_ascii=False)
    print(markdown(results))


if __name__ == "__main__":
    main()
