"""Debian's Prometheus scraping zorvaned every second, zorvaned reading zorvane-sim: the query API gives
each sensor's temperature from the simulator, labelled with its code, name and adapter; a changed
temperature follows; an unplugged sensor has no temperature sample, only its read errors counted.
Usage: prometheus_test.py --zorvaned PROGRAM --sim PROGRAM --prometheus PROGRAM --work DIR"""

import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_processes import (CELLAR, FREEZER, FRIDGE, THREE_SENSORS, THREE_TEMPERATURES, Child, Sim,  # noqa: E402
                               Zorvaned, free_port, get_json, get_text, test_arguments, wait_until)

NAMES = {FRIDGE: "Холодильник", FREEZER: "Морозильник"}


class Prometheus(Child):
    """Prometheus with its own scrape configuration (zorvaned every second) and storage, on a free
    loopback port."""

    def __init__(self, program, work, target):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w", encoding="utf-8") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
                    "scrape_configs:\n  - job_name: zorvaned\n    static_configs:\n"
                    f"      - targets: ['{target}']\n")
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


def main():
    args = test_arguments("--zorvaned", "--sim", "--prometheus")
    sim = Sim(args.sim, args.work, THREE_SENSORS)
    service = prometheus = None
    try:
        service = Zorvaned(args.zorvaned, args.work, [(sim.link, 1)], {rom: {"name": n} for rom, n in NAMES.items()})
        prometheus = Prometheus(args.prometheus, args.work, f"127.0.0.1:{service.port}")

        def temperatures_are(wanted):
            found = prometheus.by_rom("zorvane_temperature_celsius")
            return {rom: value for rom, (_, value) in found.items()} == wanted and found

        found = wait_until("the simulator's temperatures in Prometheus", lambda: temperatures_are(THREE_TEMPERATURES))
        for rom, (labels, value) in found.items():
            assert labels["job"] == "zorvaned" and labels["adapter"] == sim.link, labels
            if rom in NAMES:
                assert labels["name"] == NAMES[rom], labels
            else:
                assert labels.get("name", "") == "", f"a sensor without a name got one: {labels}"
            print(f"{rom} {labels.get('name', '')!r}: {value} °C")
        assert all(health == "up" for health, _ in prometheus.target_health()), prometheus.target_health()

        # The name is a label, so a query can pick a sensor by it.
        by_name = prometheus.by_rom('zorvane_temperature_celsius{name="Холодильник"}')
        assert list(by_name) == [FRIDGE], by_name

        sim.send("set 2 -20.5")
        wait_until("the changed temperature in Prometheus",
                   lambda: temperatures_are({FRIDGE: 4.5, FREEZER: -20.5, CELLAR: 21.5}))

        # A failed read is never a number: the series goes, the errors are counted by reason.
        sim.send("unplug 3")
        wait_until("the unplugged sensor's temperature to go from Prometheus",
                   lambda: temperatures_are({FRIDGE: 4.5, FREEZER: -20.5}))
        errors = wait_until("the unplugged sensor's read errors",
                            lambda: {labels["reason"]: value for labels, value in
                                     prometheus.query(f'zorvane_read_errors_total{{rom="{CELLAR}"}} > 0')})
        print(f"{CELLAR} unplugged: errors {errors}")
        assert service.sensors()[CELLAR]["celsius"] is None
        print("prometheus test passed")
    except BaseException:
        for child in (service, prometheus):
            if child:
                print(f"{child.name}'s log:\n{child.log()}", file=sys.stderr)
        raise
    finally:
        for child in (prometheus, service, sim):
            if child:
                child.stop()


if __name__ == "__main__":
    main()
