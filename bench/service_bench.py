#!/usr/bin/env python3
"""zorvaned's figures on zorvane-sim (eight sensors behind a 4 ms USB latency): the HTTP latency of /metrics
and /api/sensors while rounds run, a round against its floor, the memory and CPU of a long run with a day of
history behind it, /api/history over a week, and a scrape of zorvaned beside a read of every sensor through
OWFS's owserver on the same simulator. With --mqtt, also the delay from a reading to its state message
at a subscriber, the messages per round, zorvaned's CPU with MQTT on and off, its CPU with tls_ca and the
broker down, and its peak RSS with a 100 MB retained message on homeassistant/status.

Appends its sections to RESULTS.md (--results) and writes service_results.json beside it. Figures only:
nothing here passes or fails on a time."""

import argparse
import calendar
import http.client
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
from service_processes import Child, free_port, rom_with_crc, wait_until  # noqa: E402

SENSORS = 8
LATENCY_MS = 4
CONVERSION_MS = 750  # zorvane-sim's 12-bit conversion unless a sensor is told otherwise
CHARACTER_MS = 10 * 1000 / 115200  # a slot character at 115200 baud
RESET_MS = 10 * 1000 / 9600  # the reset character at 9600 baud
HISTORY_BENCH = "zorvane-history-bench"  # set from --history-bench
ROMS = [rom_with_crc(f"28{0xB0 + i:02X}{i:02X}5A000000") for i in range(SENSORS)]
CLK_TCK = os.sysconf("SC_CLK_TCK")


def round_floor_ms(latency_ms):
    """One round at the wire's pace: reset, Skip ROM and Convert T in one burst, one conversion, then per
    sensor a reset and one burst of Match ROM, the code, Read Scratchpad and 72 read slots (152 slots)."""
    convert = RESET_MS + latency_ms + 16 * CHARACTER_MS + latency_ms
    read = RESET_MS + latency_ms + 152 * CHARACTER_MS + latency_ms
    return convert + CONVERSION_MS + SENSORS * read


def percentile(samples, q):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(q * (len(ordered) - 1) + 0.5))] if ordered else 0.0


class Sim(Child):
    """zorvane-sim with the eight sensors, wire time, a 62-byte packet converter behind LATENCY_MS."""

    def __init__(self, program, work):
        self.link = os.path.join(work, "bus")
        argv = [program, "--link", self.link, "--control", os.path.join(work, "control"), "--wire-time",
                "--latency-ms", str(LATENCY_MS), "--packet-bytes", "62"]
        for i, rom in enumerate(ROMS):
            argv += ["--sensor", f"rom={rom},temp={20 + 0.5 * i:.1f}"]
        super().__init__("zorvane-sim", argv, work)
        wait_until("zorvane-sim's terminal", lambda: os.path.exists(self.link), timeout_s=30)


class Service(Child):
    """zorvaned on its own configuration and history in `work`, listening on a free loopback port."""

    def __init__(self, program, work, port, period, history, extra=""):
        self.port = free_port()
        config = os.path.join(work, "zorvaned.toml")
        names = "".join(f'[sensor.{rom}]\nname = "Датчик {i + 1}"\n\n' for i, rom in enumerate(ROMS))
        with open(config, "w", encoding="utf-8") as f:
            f.write(f'[[adapter]]\nport = "{port}"\nperiod = {period}\n\n{names}'
                    f'[http]\nlisten = "127.0.0.1:{self.port}"\n\n[history]\npath = "{history}"\n'
                    f"retention_days = 90\n\n{extra}")
        super().__init__("zorvaned", [program, "--config", config], work)
        wait_until("zorvaned's readings", self._all_read, timeout_s=120)

    def get(self, path):
        """One request on a fresh connection, as a scraper makes it: (milliseconds, status, body)."""
        start = time.perf_counter()
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return (time.perf_counter() - start) * 1000, response.status, body

    def _all_read(self):
        if not self.running():
            raise AssertionError(f"zorvaned exited with {self.process.returncode}: {self.log()}")
        _, status, body = self.get("/api/sensors")
        return status == 200 and sum(s["celsius"] is not None for s in json.loads(body)) == SENSORS

    def rounds(self):
        """(count, sum in seconds) of zorvane_round_duration_seconds."""
        _, _, body = self.get("/metrics")
        count = total = 0.0
        for line in body.decode().splitlines():
            if line.startswith("zorvane_round_duration_seconds_count"):
                count += float(line.split()[-1])
            elif line.startswith("zorvane_round_duration_seconds_sum"):
                total += float(line.split()[-1])
        return count, total

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def peak_rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def cpu_ms(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / CLK_TCK  # utime + stime


def prefill(path, days, step_s):
    """A history of `days` days of every sensor at one reading per `step_s` seconds, ending now, written
    through the service's own store (zorvane-history-bench --fill), so zorvaned opens it as its own."""
    args = [HISTORY_BENCH, "--fill", path, "--days", str(days), "--step", str(step_s)]
    for rom in ROMS:
        args += ["--rom", rom]
    return int(subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()[-1])


class Load(threading.Thread):
    """What a page and a Prometheus do beside the measurement: /api/sensors and /metrics each second and
    the day's chart of one sensor every ten seconds, until stopped."""

    def __init__(self, service):
        super().__init__(daemon=True)
        self.service, self.stopping, self.failures = service, threading.Event(), 0

    def run(self):
        tick = 0
        while not self.stopping.wait(1.0):
            paths = ["/api/sensors", "/metrics"]
            if tick % 10 == 0:
                paths.append(f"/api/history?rom={ROMS[tick // 10 % SENSORS]}")
            for path in paths:
                try:
                    self.failures += self.service.get(path)[1] != 200
                except OSError:
                    self.failures += 1
            tick += 1


def http_latency(service, requests):
    """p50/p99 of /metrics and /api/sensors, alternately, while the rounds run."""
    samples = {"/metrics": [], "/api/sensors": []}
    failures = 0
    for i in range(requests):
        path = "/metrics" if i % 2 == 0 else "/api/sensors"
        ms, status, _ = service.get(path)
        samples[path].append(ms)
        failures += status != 200
        time.sleep(0.005)  # spread the requests over the rounds' phases: conversion waits and reads
    return {path: {"p50_ms": percentile(s, 0.5), "p99_ms": percentile(s, 0.99), "samples": len(s)}
            for path, s in samples.items()} | {"failures": failures}


def long_run(service, seconds):
    """RSS and CPU over `seconds` of rounds, with the page's and Prometheus's requests beside them."""
    load = Load(service)
    load.start()
    count0, sum0 = service.rounds()
    cpu0 = service.cpu_ms()
    rss = []
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        time.sleep(min(10, seconds))
        rss.append((round(time.monotonic() - start), service.rss_kib()))
    cpu1 = service.cpu_ms()
    count1, sum1 = service.rounds()
    load.stopping.set()
    load.join()
    rounds = count1 - count0
    return {
        "seconds": seconds,
        "rounds": rounds,
        "round_mean_ms": (sum1 - sum0) / rounds * 1000 if rounds else 0,
        "cpu_ms_per_round": (cpu1 - cpu0) / rounds if rounds else 0,
        "rss_kib": rss,
        "load_failures": load.failures,
    }


def history_latency(service, requests):
    """/api/history of one sensor over the last seven days (1000 points, the default), each sensor in turn."""
    now = int(time.time())
    samples, sizes, failures = [], [], 0
    for i in range(requests):
        ms, status, body = service.get(f"/api/history?rom={ROMS[i % SENSORS]}&from={now - 7 * 86400}&to={now}")
        samples.append(ms)
        failures += status != 200
        sizes.append(len(json.loads(body)["points"]) if status == 200 else 0)
    return {"p50_ms": percentile(samples, 0.5), "p99_ms": percentile(samples, 0.99), "samples": requests,
            "points": max(sizes), "failures": failures}


def owfs_read(sim_link, work, repeats):
    """owserver on the same simulator (its passive adapter on the pty) and owread of every sensor's
    /uncached/<id>/temperature in one call, as an exporter that reads while it is scraped does."""
    owserver, owread, owdir = shutil.which("owserver"), shutil.which("owread"), shutil.which("owdir")
    if not (owserver and owread and owdir):
        return {"note": "owserver, owread or owdir is not installed"}
    address = f"127.0.0.1:{free_port()}"
    server = Child("owserver", [owserver, f"--passive={os.path.realpath(sim_link)}", "-p", address,
                                "--foreground", "--error_level=0"], work)
    try:
        wait_until("owserver's listing", lambda: subprocess.run([owdir, "-s", address, "/"], capture_output=True,
                                                               timeout=30).returncode == 0, timeout_s=60)
        paths = [f"/uncached/{rom[0:2]}.{rom[2:14]}/temperature" for rom in ROMS]
        samples, failures = [], 0
        for _ in range(repeats):
            start = time.perf_counter()
            out = subprocess.run([owread, "-s", address] + paths, capture_output=True, text=True, timeout=120)
            samples.append((time.perf_counter() - start) * 1000)
            failures += out.returncode != 0 or len(out.stdout.split()) != SENSORS
        return {"median_ms": statistics.median(samples), "max_ms": max(samples), "samples": repeats,
                "failures": failures}
    finally:
        server.stop()


def mqtt_figures(zorvaned, sim, work, seconds):
    """Delay from a reading to its state message at a subscriber, messages per round, and zorvaned's
    CPU per round with MQTT on against off, on a mosquitto of its own; then its peak memory with a 100 MB
    retained message on homeassistant/status, and its CPU with tls_ca and no broker."""
    mosquitto, subscriber = shutil.which("mosquitto") or "/usr/sbin/mosquitto", shutil.which("mosquitto_sub")
    publisher = shutil.which("mosquitto_pub")
    if not (os.access(mosquitto, os.X_OK) and subscriber and publisher):
        return {"note": "mosquitto, mosquitto_sub or mosquitto_pub is not installed"}
    port = free_port()
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    broker = Child("mosquitto", [mosquitto, "-c", conf], work)
    figures = {}
    try:
        time.sleep(0.5)
        off = Service(zorvaned, work, sim.link, 1, os.path.join(work, "off.sqlite"))
        cpu = measure_cpu(off, seconds)
        off.stop()
        figures["cpu_ms_per_round_off"] = cpu
        base = "zorvane/bench"
        extra = f'[mqtt]\nhost = "127.0.0.1"\nport = {port}\nbase_topic = "{base}"\nclient_id = "bench"\n'
        on = Service(zorvaned, work, sim.link, 1, os.path.join(work, "on.sqlite"), extra)
        watch = subprocess.Popen([subscriber, "-h", "127.0.0.1", "-p", str(port), "-t", f"{base}/#", "-t",
                                  "homeassistant/#", "-v"], stdout=subprocess.PIPE, text=True)
        arrivals = []
        reader = threading.Thread(target=lambda: [arrivals.append((time.time() * 1000, line))
                                                  for line in watch.stdout], daemon=True)
        reader.start()
        cpu0, (count0, _) = on.cpu_ms(), on.rounds()
        time.sleep(seconds)
        cpu1, (count1, _) = on.cpu_ms(), on.rounds()
        watch.terminate()
        watch.wait(timeout=10)
        on.stop()
        rounds = count1 - count0
        figures["cpu_ms_per_round_on"] = (cpu1 - cpu0) / rounds if rounds else 0
        figures |= state_delays(arrivals, base, rounds)

        # 100 MB retained where Home Assistant announces itself: the broker keeps it (MQTT 5's maximum
        # packet size), so zorvaned's memory is what it is without it.
        huge = os.path.join(work, "huge")
        with open(huge, "wb") as f:
            f.write(b"x" * (100 * 1000 * 1000))
        subprocess.run([publisher, "-h", "127.0.0.1", "-p", str(port), "-r", "-t", "homeassistant/status", "-f",
                        huge], check=True, timeout=120)
        os.remove(huge)
        held = Service(zorvaned, work, sim.link, 1, os.path.join(work, "huge.sqlite"), extra)
        time.sleep(10)
        figures["peak_rss_kib_huge_retained"] = held.peak_rss_kib()
        held.stop()
    finally:
        broker.stop()

    # tls_ca and nothing on the port: each attempt refused, then the growing wait.
    openssl = shutil.which("openssl")
    if openssl:
        ca = os.path.join(work, "ca.pem")
        subprocess.run([openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", os.path.join(work, "ca.key"), "-out", ca, "-days", "2", "-subj",
                        "/CN=bench CA"], check=True, capture_output=True)
        down = (f'[mqtt]\nhost = "127.0.0.1"\nport = {free_port()}\nbase_topic = "zorvane/bench"\n'
                f'client_id = "bench"\ntls_ca = "{ca}"\n')
        tls = Service(zorvaned, work, sim.link, 1, os.path.join(work, "down.sqlite"), down)
        cpu0, at0 = tls.cpu_ms(), time.monotonic()
        time.sleep(seconds)
        figures["cpu_percent_tls_broker_down"] = (tls.cpu_ms() - cpu0) / ((time.monotonic() - at0) * 10)
        figures["cpu_ms_per_round_tls_broker_down"] = measure_cpu(tls, 10)
        tls.stop()
    return figures


def measure_cpu(service, seconds):
    cpu0, (count0, _) = service.cpu_ms(), service.rounds()
    time.sleep(seconds)
    cpu1, (count1, _) = service.cpu_ms(), service.rounds()
    return (cpu1 - cpu0) / (count1 - count0) if count1 > count0 else 0


def state_delays(arrivals, base, rounds):
    """The delay of each state message from the time stamp of its own reading to its arrival: a state goes
    as soon as its sensor is read."""
    delays, others = [], 0
    for at_ms, line in arrivals:
        topic, _, payload = line.rstrip("\n").partition(" ")
        if not (topic.startswith(base + "/") and topic.endswith("/state")):
            others += 1
            continue
        try:
            stamp = json.loads(payload)["time"]
        except (ValueError, KeyError):
            continue
        taken = calendar.timegm(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S")) * 1000 + int(stamp[20:23])
        delays.append(at_ms - taken)
    return {"state_delay_p50_ms": percentile(delays, 0.5), "state_delay_p99_ms": percentile(delays, 0.99),
            "state_messages": len(delays), "messages_per_round": len(delays) / rounds if rounds else 0,
            "other_messages": others}


def markdown(r):
    floor = round_floor_ms(LATENCY_MS)
    lat, run, hist = r["http"], r["long_run"], r["history"]
    rss = run["rss_kib"]
    md = ["", "## zorvaned", "",
          f"zorvane-sim with {SENSORS} sensors, wire time, {LATENCY_MS} ms latency and 62-byte packets; zorvaned "
          "with a period of 1 s and its history on; HTTP requests from this machine, each on a fresh "
          "connection as a scraper opens it.", "",
          "| Figure | Value | Target |", "|---|---|---|"]
    for path in ("/metrics", "/api/sensors"):
        p = lat[path]
        md.append(f"| {path} while rounds run, p50 / p99 | {p['p50_ms']:.2f} / {p['p99_ms']:.2f} ms "
                  f"({p['samples']} requests) | p99 <= 5 ms ({'met' if p['p99_ms'] <= 5 else 'missed'}) |")
    ratio = run["round_mean_ms"] / floor
    md.append(f"| A round of {SENSORS} sensors, mean over {run['rounds']:.0f} | {run['round_mean_ms']:.1f} ms, "
              f"floor {floor:.1f} ms (one {CONVERSION_MS} ms conversion + {SENSORS} addressed reads): "
              f"{ratio:.3f} | <= 1.05 ({'met' if ratio <= 1.05 else 'missed'}) |")
    peak = max(k for _, k in rss)
    md.append(f"| RSS over {run['seconds'] / 60:.0f} min with a day of history (1 s, {SENSORS} sensors) behind "
              f"it | {rss[0][1] / 1024:.1f} MiB at {rss[0][0]} s, {rss[-1][1] / 1024:.1f} MiB at {rss[-1][0]} s, "
              f"peak {peak / 1024:.1f} MiB | <= 25 MB and flat ({'met' if peak <= 25 * 1000 else 'missed'}) |")
    md.append(f"| CPU per round (page and Prometheus polling beside it) | {run['cpu_ms_per_round']:.2f} ms | |")
    md.append(f"| /api/history over 7 days x {SENSORS} sensors at 10 s, p50 / p99 | {hist['p50_ms']:.1f} / "
              f"{hist['p99_ms']:.1f} ms ({hist['samples']} requests, {hist['points']} points each) | <= 100 ms "
              f"({'met' if hist['p99_ms'] <= 100 else 'missed'}) |")
    owfs = r["owfs"]
    scrape = lat["/metrics"]["p50_ms"]
    if "median_ms" in owfs:
        md.append(f"| A scrape: zorvaned's /metrics beside owserver reading every /uncached/.../temperature | "
                  f"{scrape:.2f} ms against {owfs['median_ms']:.0f} ms ({owfs['samples']} reads, "
                  f"{owfs['failures']} failed): {owfs['median_ms'] / scrape:.0f} x | |")
    else:
        md.append(f"| owserver beside zorvaned | not measured: {owfs['note']} | |")
    if "mqtt" in r:
        m = r["mqtt"]
        if "note" in m:
            md.append(f"| MQTT | not measured: {m['note']} | |")
        else:
            md.append(f"| MQTT: a reading to its state message at a subscriber, p50 / p99 | "
                      f"{m['state_delay_p50_ms']:.1f} / {m['state_delay_p99_ms']:.1f} ms | |")
            md.append(f"| MQTT: state messages per round | {m['messages_per_round']:.2f} ({m['other_messages']} "
                      "others in the minute: the retained status and discovery configs at subscribe) | |")
            md.append(f"| MQTT: zorvaned's CPU per round, on / off | {m['cpu_ms_per_round_on']:.2f} / "
                      f"{m['cpu_ms_per_round_off']:.2f} ms | |")
            if "peak_rss_kib_huge_retained" in m:
                md.append("| MQTT: zorvaned's peak RSS with a 100 MB retained message on homeassistant/status | "
                          f"{m['peak_rss_kib_huge_retained'] / 1024:.1f} MiB (was 303 MB) | |")
            if "cpu_percent_tls_broker_down" in m:
                # The round's own CPU is there with MQTT off too; what MQTT adds is the difference.
                extra = (m["cpu_ms_per_round_tls_broker_down"] - m["cpu_ms_per_round_off"]) / 10
                md.append(f"| MQTT: zorvaned's CPU with tls_ca and the broker down | "
                          f"{m['cpu_percent_tls_broker_down']:.2f} % of a CPU in all, "
                          f"{m['cpu_ms_per_round_tls_broker_down']:.2f} ms per round against "
                          f"{m['cpu_ms_per_round_off']:.2f} with MQTT off (was 100 %) | "
                          f"<= 1 % ({'met' if extra <= 1 else 'missed'}: MQTT adds {max(extra, 0):.2f} %) |")
    md.append("")
    md.append("The day behind the RSS figure and the week behind /api/history are written into the history "
              "before zorvaned starts (one reading per sensor per 1 s and per 10 s); the run itself is "
              f"{run['seconds'] / 60:.0f} minutes. RSS each minute (s, KiB): "
              + ", ".join(f"{s} {k}" for s, k in rss if s % 60 == 0 or s == rss[0][0]) + ".")
    return "\n".join(md) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--zorvaned", required=True)
    parser.add_argument("--history-bench", required=True, help="zorvane-history-bench, which writes the histories")
    parser.add_argument("--results", required=True, help="RESULTS.md to append to")
    parser.add_argument("--minutes", type=float, default=10, help="the long run")
    parser.add_argument("--mqtt", action="store_true")
    args = parser.parse_args()
    args.sim, args.zorvaned = os.path.abspath(args.sim), os.path.abspath(args.zorvaned)  # the children run in work
    global HISTORY_BENCH
    HISTORY_BENCH = os.path.abspath(args.history_bench)
    work = tempfile.mkdtemp(prefix="zorvane-service-bench-")
    results = {"sensors": SENSORS, "latency_ms": LATENCY_MS, "round_floor_ms": round_floor_ms(LATENCY_MS)}
    sim = None
    try:
        sim = Sim(args.sim, work)
        day = os.path.join(work, "day.sqlite")
        results["day_rows"] = prefill(day, 1, 1)
        service = Service(args.zorvaned, work, sim.link, 1, day)
        print("zorvaned: HTTP latency...", file=sys.stderr)
        results["http"] = http_latency(service, 2000)
        print(f"zorvaned: {args.minutes:g} min of rounds...", file=sys.stderr)
        results["long_run"] = long_run(service, int(args.minutes * 60))
        service.stop()
        week = os.path.join(work, "week.sqlite")
        results["week_rows"] = prefill(week, 7, 10)
        service = Service(args.zorvaned, work, sim.link, 10, week)
        print("zorvaned: /api/history over a week...", file=sys.stderr)
        results["history"] = history_latency(service, 100)
        service.stop()
        print("owserver...", file=sys.stderr)
        results["owfs"] = owfs_read(sim.link, work, 5)
        if args.mqtt:
            print("MQTT...", file=sys.stderr)
            results["mqtt"] = mqtt_figures(args.zorvaned, sim, work, 60)
    finally:
        if sim:
            sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    with open(args.results, "a", encoding="utf-8") as f:
        f.write(markdown(results))
    with open(os.path.join(os.path.dirname(args.results), "service_results.json"), "w") as f:
        json.dump(results, f, indent=2, ensure_ascii=False)
    print(markdown(results))


if __name__ == "__main__":
    main()
