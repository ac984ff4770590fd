"""Debian's Prometheus scraping zorvaned every second, zorvaned reading zorvane-sim: the query API gives
each sensor's temperature from the simulator, labelled with its code, name and adapter; a changed
temperature follows; an unplugged sensor has no temperature sample, only its read errors counted.
Usage: prometheus_test.py --zorvaned PROGRAM --sim PROGRAM --prometheus PROGRAM --work DIR"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_processes import (CELLAR, FREEZER, FRIDGE, THREE_SENSORS, THREE_TEMPERATURES, Prometheus,  # noqa: E402
                               Sim, Zorvaned, test_arguments, wait_until)

NAMES = {FRIDGE: "Холодильник", FREEZER: "Морозильник"}


def main():
    args = test_arguments("--zorvaned", "--sim", "--prometheus")
    sim = Sim(args.sim, args.work, THREE_SENSORS)
    service = prometheus = None
    try:
        service = Zorvaned(args.zorvaned, args.work, [(sim.link, 1)], {rom: {"name": n} for rom, n in NAMES.items()})
        prometheus = Prometheus(args.prometheus, args.work, [(f"127.0.0.1:{service.port}", {})])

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
        status = service.stop()
        assert status == 0, f"zorvaned stopped by SIGTERM with status {status}: {service.log()}"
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
