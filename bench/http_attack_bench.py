#!/usr/bin/env python3
"""zorvaned's HTTP side under attack, on zorvane-sim with eight sensors and the file descriptors a systemd
service gets (1024): the scrape's latency beside 200 connections each sending a byte every 0.5 s, the
resident memory after 2,500,000 header lines, /metrics beside 8 clients asking a year of history each, and
how long an adapter plugged back takes to reach the history while clients hold every connection they may.

Appends an "attacks" section to RESULTS.md (--results) and writes http_attack_results.json beside it.
Figures only: nothing here passes or fails on a time."""

import argparse
import json
import os
import resource
import shutil
import socket
import sqlite3
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_bench  # noqa: E402
from service_bench import ROMS, Service, Sim, percentile, prefill  # noqa: E402

SERVICE_DESCRIPTORS = 1024


def service_with_descriptors(program, work, link, period, history):
    """zorvaned started with SERVICE_DESCRIPTORS descriptors, as systemd starts it; this process keeps its own."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(SERVICE_DESCRIPTORS, hard), hard))
    try:
        return Service(program, work, link, period, history)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


class SlowClients(threading.Thread):
    """`count` connections from `sources` in turn, each a request that sends one more byte of a header every
    `interval_s` and never ends; one the server closes is opened again, until stopped."""

    def __init__(self, port, count, sources, interval_s):
        super().__init__(daemon=True)
        self.port, self.sources, self.interval_s = port, sources, interval_s
        self.sockets = [None] * count
        self.stopping = threading.Event()
        self.reopened = 0

    def open(self, i):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((self.sources[i % len(self.sources)], 0))
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        return [s, b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "]

    def run(self):
        while not self.stopping.is_set():
            for i, entry in enumerate(self.sockets):
                if entry is None:
                    self.sockets[i] = self.open(i)
                    continue
                s, pending = entry
                try:
                    if s.recv(1, socket.MSG_PEEK) == b"":
                        raise ConnectionResetError
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    self.sockets[i] = self.open(i)
                    self.reopened += 1
                    continue
                try:
                    sent = s.send(pending or b"a")
                    entry[1] = pending[sent:]
                except (BlockingIOError, OSError):
                    pass
            self.stopping.wait(self.interval_s)
        for entry in self.sockets:
            if entry:
                entry[0].close()


def scrapes(service, count, every_s=0.05):
    samples, failures = [], 0
    for _ in range(count):
        try:
            ms, status, _ = service.get("/metrics")
            samples.append(ms)
            failures += status != 200
        except OSError:
            failures += 1
        time.sleep(every_s)
    return {"p50_ms": percentile(samples, 0.5), "p99_ms": percentile(samples, 0.99),
            "max_ms": max(samples) if samples else 0, "samples": count, "failures": failures}


def slow_connections(service):
    attack = SlowClients(service.port, 200, ["127.0.0.2"], 0.5)
    attack.start()
    time.sleep(2)
    figures = scrapes(service, 400)
    attack.stopping.set()
    attack.join()
    return figures | {"connections": 200, "reopened": attack.reopened}


def header_bomb(service, lines):
    """`lines` header lines of 8 bytes, sent on fresh connections, each taking what the server reads."""
    block = b"X-A: b\r\n" * 4096
    rss_before = service.rss_kib()
    sent = connections = 0
    start = time.monotonic()
    while sent < lines:
        s = socket.create_connection(("127.0.0.1", service.port), timeout=10)
        connections += 1
        try:
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            while sent < lines:
                s.sendall(block)
                sent += 4096
        except OSError:
            pass
        s.close()
    seconds = time.monotonic() - start
    time.sleep(1)
    return {"lines": sent, "connections": connections, "seconds": seconds, "rss_before_kib": rss_before,
            "rss_after_kib": service.rss_kib(), "scrape": scrapes(service, 50)}


def history_clients(service, clients, seconds):
    """`clients` threads asking a year of one sensor each, in turn, while /metrics is scraped."""
    now = int(time.time())
    stop = threading.Event()
    answers = {"ok": 0, "refused": 0, "failed": 0}
    samples = []
    lock = threading.Lock()

    def ask(i):
        while not stop.is_set():
            try:
                ms, status, _ = service.get(f"/api/history?rom={ROMS[i % len(ROMS)]}&from={now - 365 * 86400}"
                                            f"&to={now}")
                kind = "ok" if status == 200 else "refused" if status == 503 else "failed"
            except OSError:
                ms, kind = 0, "failed"
            with lock:
                answers[kind] += 1
                if kind == "ok":
                    samples.append(ms)

    threads = [threading.Thread(target=ask, args=(i,), daemon=True) for i in range(clients)]
    for t in threads:
        t.start()
    time.sleep(1)
    figures = scrapes(service, int(seconds / 0.05))
    stop.set()
    for t in threads:
        t.join()
    return {"clients": clients, "metrics": figures, "history": answers,
            "history_p50_ms": percentile(samples, 0.5), "history_p99_ms": percentile(samples, 0.99)}


def adapter_back(sim_program, sim, work, history):
    """The adapter unplugged, then a simulator plugged in its place: the new simulator and the seconds
    from its plug (its start included) to its first reading in the history."""
    sim.stop()
    time.sleep(3)
    start = time.monotonic()
    back = Sim(sim_program, work)
    seconds = None
    while time.monotonic() - start < 120:
        db = sqlite3.connect(f"file:{history}?mode=ro", uri=True, timeout=5)
        try:
            newest = db.execute("SELECT max(time_ms) FROM readings WHERE status = 'ok'").fetchone()[0] or 0
        finally:
            db.close()
        if newest / 1000 > time.time() - (time.monotonic() - start):
            seconds = time.monotonic() - start
            break
        time.sleep(0.1)
    return back, seconds


def adapter_back_while_held(sim_program, sim, service, work, history):
    """adapter_back, alone and then while clients hold every connection they may (reopening each one
    the server cuts)."""
    sim, alone = adapter_back(sim_program, sim, work, history)
    attack = SlowClients(service.port, 540, ["127.0.0.2", "127.0.0.3", "127.0.0.4"], 0.5)
    attack.start()
    time.sleep(5)
    sim, held = adapter_back(sim_program, sim, work, history)
    log = service.log()
    attack.stopping.set()
    attack.join()
    return sim, {"seconds_alone": alone, "seconds": held, "clients": 540, "reopened": attack.reopened,
                 "limit_logged": "заняты все 512 соединений" in log}


def markdown(r):
    slow, bomb, hist, held = r["slow"], r["bomb"], r["history"], r["held"]
    m = hist["metrics"]
    md = ["", "## zorvaned under attack", "",
          "zorvane-sim with 8 sensors, zorvaned with a period of 1 s and 1024 file descriptors (a systemd "
          "service's); attackers and scrapes from this machine, each scrape on a fresh connection.", "",
          "| Figure | Value | Target |", "|---|---|---|",
          f"| /metrics beside {slow['connections']} connections each sending a byte every 0.5 s, p50 / p99 | "
          f"{slow['p50_ms']:.2f} / {slow['p99_ms']:.2f} ms ({slow['samples']} scrapes, {slow['failures']} "
          f"unanswered) | every scrape, p99 <= 10 ms "
          f"({'met' if slow['failures'] == 0 and slow['p99_ms'] <= 10 else 'missed'}) |",
          f"| RSS after {bomb['lines']:,} header lines ({bomb['connections']} connections, {bomb['seconds']:.2f} s) | "
          f"{bomb['rss_after_kib'] / 1024:.1f} MiB ({bomb['rss_before_kib'] / 1024:.1f} MiB before) | <= 25 MB "
          f"({'met' if bomb['rss_after_kib'] <= 25 * 1000 else 'missed'}) |",
          f"| /metrics beside {hist['clients']} clients asking a year each, p50 / p99 | {m['p50_ms']:.2f} / "
          f"{m['p99_ms']:.2f} ms ({m['samples']} scrapes, {m['failures']} unanswered); history answers "
          f"{hist['history']['ok']} (p50 {hist['history_p50_ms']:.0f} ms), refused with 503 "
          f"{hist['history']['refused']}, failed {hist['history']['failed']} | p99 <= 5 ms "
          f"({'met' if m['failures'] == 0 and m['p99_ms'] <= 5 else 'missed'}) |"]
    seconds, alone = held["seconds"], held["seconds_alone"]
    text = lambda s: f"{s:.1f} s" if s is not None else "none within 120 s"  # noqa: E731
    met = seconds is not None and alone is not None and seconds <= alone + 1.0  # within a period of alone
    md.append(f"| An adapter plugged back while {held['clients']} clients hold every connection they may: its "
              f"first reading in the history after the plug (the simulator's start included) | {text(seconds)}, "
              f"against {text(alone)} without them; the limit {'logged' if held['limit_logged'] else 'not logged'}"
              f" | next round ({'met' if met else 'missed'}) |")
    md.append("")
    md.append(f"The year behind the history clients: one reading per sensor every 5 minutes "
              f"({r['year_rows']:,} rows).")
    return "\n".join(md) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--zorvaned", required=True)
    parser.add_argument("--results", required=True, help="RESULTS.md to append to")
    parser.add_argument("--history-bench", required=True,
                        help="zorvane-history-bench, which writes the year behind the history clients")
    args = parser.parse_args()
    args.sim, args.zorvaned = os.path.abspath(args.sim), os.path.abspath(args.zorvaned)
    service_bench.HISTORY_BENCH = os.path.abspath(args.history_bench)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(max(soft, 8192), hard), hard))  # the attackers' own
    work = tempfile.mkdtemp(prefix="zorvane-attack-bench-")
    results = {}
    sim = None
    try:
        sim = Sim(args.sim, work)
        year = os.path.join(work, "year.sqlite")
        results["year_rows"] = prefill(year, 365, 300)
        service = service_with_descriptors(args.zorvaned, work, sim.link, 1, year)
        print("zorvaned: slow connections...", file=sys.stderr)
        results["slow"] = slow_connections(service)
        print("zorvaned: a header bomb...", file=sys.stderr)
        results["bomb"] = header_bomb(service, 2_500_000)
        print("zorvaned: history clients...", file=sys.stderr)
        results["history"] = history_clients(service, 8, 20)
        print("zorvaned: an adapter back while every connection is held...", file=sys.stderr)
        sim, results["held"] = adapter_back_while_held(args.sim, sim, service, work, year)
        service.stop()
    finally:
        if sim:
            sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    with open(args.results, "a", encoding="utf-8") as f:
        f.write(markdown(results))
    with open(os.path.join(os.path.dirname(os.path.abspath(args.results)), "http_attack_results.json"), "w") as f:
        json.dump(results, f, indent=2, ensure_ascii=False)
    print(markdown(results))


if __name__ == "__main__":
    main()
