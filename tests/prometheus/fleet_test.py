"""A fleet: three zorvaned instances, each on its own zorvane-sim and with its own base topic and client id
(as three hosts would have by default), publishing to one broker and scraped by one Prometheus that labels
each target with its host. Every sensor appears once: one state topic under its host's base topic, one
discovery config naming its host's device, one temperature series labelled with its host.
Usage: fleet_test.py --zorvaned PROGRAM --sim PROGRAM --prometheus PROGRAM --work DIR"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_processes import Broker, Prometheus, Sim, Zorvaned, rom_with_crc, test_arguments, wait_until  # noqa: E402

HOSTS = {
    "alpha": {rom_with_crc("28FF0000000A00"): 4.5, rom_with_crc("28FF0000000A01"): -18.125},
    "beta": {rom_with_crc("28FF0000000B00"): 21.5, rom_with_crc("28FF0000000B01"): 6.0625},
    "gamma": {rom_with_crc("28FF0000000C00"): -0.5, rom_with_crc("28FF0000000C01"): 35.25},
}
HOST_OF = {rom: host for host, sensors in HOSTS.items() for rom in sensors}


def mqtt_table(broker, host):
    return (f'[mqtt]\nhost = "127.0.0.1"\nport = {broker.port}\n'
            f'base_topic = "zorvane/{host}"\nclient_id = "zorvaned-{host}"\n')


def main():
    args = test_arguments("--zorvaned", "--sim", "--prometheus")

    children = []
    try:
        broker = Broker(args.work)
        children.append(broker)
        states = broker.subscribe("states", "zorvane/#")
        configs = broker.subscribe("configs", "homeassistant/#")
        children += [states, configs]
        services = {}
        for host, sensors in HOSTS.items():
            work = os.path.join(args.work, host)
            os.makedirs(work)
            sim = Sim(args.sim, work, [f"rom={rom},temp={t}" for rom, t in sensors.items()])
            children.append(sim)
            services[host] = Zorvaned(args.zorvaned, work, [(sim.link, 1)], extra=mqtt_table(broker, host))
            children.append(services[host])
        prometheus = Prometheus(args.prometheus, args.work,
                                [(f"127.0.0.1:{s.port}", {"host": host}) for host, s in services.items()])
        children.append(prometheus)

        # The broker: each sensor's state under its own host's base topic only, with its temperature.
        def every_state_seen():
            seen = {}
            for topic, payload in states.messages():
                parts = topic.split("/")
                if len(parts) == 4 and parts[3] == "state":
                    seen.setdefault(parts[2], set()).add(parts[1])
                    if parts[2] in HOST_OF:
                        assert json.loads(payload)["celsius"] == HOSTS[HOST_OF[parts[2]]][parts[2]], (topic, payload)
            return seen if set(seen) == set(HOST_OF) else None

        seen = wait_until("every sensor's state at the broker", every_state_seen)
        for rom, hosts in seen.items():
            assert hosts == {HOST_OF[rom]}, f"{rom} published under {hosts}"
        for host in HOSTS:
            wait_until(f"{host} online", lambda: (f"zorvane/{host}/status", "online") in states.messages())

        # Home Assistant's view: one temperature config per sensor (homeassistant/sensor/zorvane_ROM/config,
        # beside its diagnostics' _read_status and _read_errors), in its host's device.
        def every_config_seen():
            found = {}
            for topic, payload in configs.messages():
                object_id = topic.split("/")[2] if topic.count("/") == 3 else ""
                if topic.startswith("homeassistant/sensor/") and len(object_id) == len("zorvane_") + 16 and payload:
                    config = json.loads(payload)
                    found.setdefault(topic, set()).add(config["device"]["identifiers"][0])
            return found if len(found) == len(HOST_OF) else None

        for topic, devices in wait_until("every sensor's discovery config", every_config_seen).items():
            rom = topic.split("/")[2].removeprefix("zorvane_")
            assert devices == {f"zorvane_{HOST_OF[rom]}"}, (topic, devices)

        # Prometheus: one series per sensor, labelled with its host, with its temperature.
        def temperatures():
            found = prometheus.by_rom("zorvane_temperature_celsius")
            return found if set(found) == set(HOST_OF) else None

        for rom, (labels, value) in wait_until("every sensor in Prometheus", temperatures).items():
            assert labels["host"] == HOST_OF[rom], labels
            assert value == HOSTS[HOST_OF[rom]][rom], (rom, value)
            print(f"{labels['host']} {rom}: {value} °C")
        assert all(health == "up" for health, _ in prometheus.target_health()), prometheus.target_health()
        by_host = prometheus.query("count by (host) (zorvane_temperature_celsius)")
        assert sorted((labels["host"], value) for labels, value in by_host) == [(h, 2.0) for h in sorted(HOSTS)], by_host
        print("fleet test passed")
    except BaseException:
        for child in children:
            print(f"{child.name}'s log:\n{child.log()}", file=sys.stderr)
        raise
    finally:
        for child in reversed(children):
            child.stop()


if __name__ == "__main__":
    main()
