#!/usr/bin/env python3
"""The Windows programs under Wine, in a prefix made once per build tree.

Window test: zorvane-sim serves an adapter with one sensor on a pty that Wine sees as COM1, and two more
as COM7 and COM12 (ports beyond the fixed four, which Wine registers in SERIALCOMM like a USB adapter's);
our Win32 driver program works zorvane.exe's window as a user would, and asks this script (through files
in a shared directory) to change the simulated sensor and to take screenshots. Checks the driver's
verdict, the program's exit code 0, the visual style of the port list, and the DTR/RTS log of our
LD_PRELOAD library.
Unit test (--unit): one GoogleTest program, with zorvane-sim on COM1 when --sim is given.

The window test runs on a virtual X server of its own (Xvfb -displayfd: the server picks a free display
number itself, so tests started side by side never share one). Wine's output always goes to files: its background
processes would keep a pipe open forever. COM1..COM4, COM7 and COM12 are mapped to paths inside the build
tree, so no real port is touched.
"""
import argparse
import fcntl
import os
import select
import shutil
import socket
import subprocess
import sys
import time

SENSOR = "temp=21.5"
# The window's run has a second sensor, off the bus until the driver asks for it.
SECOND_SENSOR = "temp=18.75"
FIRST_READING = "21.5"
# The ports the prefix maps, and the sensor each further port's simulator serves.
MAPPED_PORTS = [1, 2, 3, 4, 7, 12]
FURTHER_SENSORS = {7: "temp=19.5", 12: "temp=30.0"}
COM7_READING = "19.5"
COM12_READING = "30.0"
WINE_ENV = {
    "WINEARCH": "win64",
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=",
}


def log(message):
    print(message, flush=True)


def wine_env(prefix):
    """The caller's environment for Wine, with the programs' language pinned to the Russian the tests
    read: without a locale Wine would report its own English as the user's language, and a caller's
    en_US would choose English too."""
    env = dict(os.environ, WINEPREFIX=prefix, LANG="C.UTF-8", **WINE_ENV)
    for name in ("LD_PRELOAD", "LC_ALL", "LC_MESSAGES", "LANGUAGE"):
        env.pop(name, None)
    return env


def run_wine(args, env, out, timeout=300):
    with open(out, "ab") as sink:
        return subprocess.run(args, env=env, stdout=sink, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                              timeout=timeout).returncode


def prepare_prefix(prefix, ports, logs):
    """A throwaway prefix made once per build tree (tests running side by side wait for the first): the
    mapped ports in the build tree, no window manager decorations needed, Wine's own fonts for the caption
    buttons."""
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        make_prefix(prefix, ports, logs)


def make_prefix(prefix, ports, logs):
    # The marker names the ports mapped, so a prefix made for other ports is made again.
    ready = os.path.join(prefix, ".zorvane-ready")
    marker = "ports " + " ".join(f"COM{n}" for n in MAPPED_PORTS) + "\n"
    if os.path.exists(ready):
        with open(ready) as f:
            if f.read() == marker:
                return
    shutil.rmtree(prefix, ignore_errors=True)
    env = wine_env(prefix)
    out = os.path.join(logs, "wineboot.log")
    log("creating the Wine prefix (slow the first time)")
    run_wine(["wineboot", "--init"], env, out)
    run_wine(["wineserver", "-w"], env, out)
    for n in MAPPED_PORTS:
        run_wine(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", f"COM{n}", "/t", "REG_SZ",
                  "/d", os.path.join(ports, f"com{n}"), "/f"], env, out)
    run_wine(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
              "/d", "N", "/f"], env, out)
    run_wine(["wineserver", "-w"], env, out)
    fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
    os.makedirs(fonts, exist_ok=True)
    for name in os.listdir("/usr/share/wine/fonts"):
        shutil.copy(os.path.join("/usr/share/wine/fonts", name), fonts)
    with open(ready, "w") as f:
        f.write(marker)


def start_virtual_display(run, timeout=60):
    """Xvfb on a display number it picks itself and writes to our pipe once it accepts connections;
    sets DISPLAY. Returns the server's process, or None when it gave no number in time."""
    read_end, write_end = os.pipe()
    with open(os.path.join(run, "xvfb.log"), "wb") as out:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stdout=out,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + timeout
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([pipe], [], [], 0.5)
            if ready:
                chunk = pipe.read(16)
                if not chunk:
                    break
                number += chunk
    if not number.strip().isdigit():
        log(f"FAIL Xvfb gave no display number: {number!r}")
        xvfb.kill()
        xvfb.wait()
        return None
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    log(f"Xvfb serves {os.environ['DISPLAY']}")
    return xvfb


def wait_for_first_line(path, process, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return None
        with open(path) as f:
            line = f.readline()
        if line.endswith("\n"):
            return line.strip()
        time.sleep(0.05)
    return None


def control(path, command):
    """One command over the simulator's control socket; it answers "ok" or "error: ..."."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(path)
        s.sendall((command + "\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(256)
            if not chunk:
                break
            reply += chunk
    return reply.decode().strip()


def screenshot(run, name):
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=False)
    target = os.path.join(run, name + ".png")
    found = subprocess.run(["xdotool", "search", "--name", "^Zorvane 1.0$"], capture_output=True, text=True)
    window = found.stdout.split()[0] if found.stdout.split() else None
    if name.endswith("list") or not window:
        window = "root"  # the dropped list is a window of its own
    return subprocess.run(["import", "-window", window, target], check=False).returncode == 0


def tooltip_screenshot(run, arg):
    """The mouse rests on the field at screen point `arg` ("X Y") until its tooltip shows, and the whole
    screen is taken (the tooltip is a window of its own)."""
    x, y = arg.split()
    subprocess.run(["xdotool", "mousemove", x, y], check=False)
    time.sleep(2)
    target = os.path.join(run, "tooltip.png")
    taken = subprocess.run(["import", "-window", "root", target], check=False).returncode == 0
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=False)
    return taken


def list_arrow_is_themed(shot):
    """The classic (unthemed) drop-down list draws its arrow as a solid black triangle; the version 6 common
    controls draw a grey chevron. The window shot holds the frame around the 240x68 client area."""
    size = subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True, text=True).stdout.split()
    if len(size) != 2:
        return False
    width, height = map(int, size)
    left = (width - 240) // 2
    top = height - 68 - left
    # The arrow sits in the rightmost 20 pixels of the list's box at client (52, 8) to (120, 28).
    black = subprocess.run(["convert", shot, "-crop", f"20x20+{left + 100}+{top + 8}", "+repage", "-fx",
                            "r==0&&g==0&&b==0", "-format", "%[fx:round(mean*w*h)]", "info:"],
                           capture_output=True, text=True).stdout.strip()
    return black == "0"


def move_port(ports, number, away):
    """Takes the path Wine maps to COM<number> away (every open of the port then fails) or brings it back."""
    path = os.path.join(ports, f"com{number}")
    aside = path + ".away"
    if away:
        os.rename(path, aside)
    else:
        os.rename(aside, path)
    return True


def serve_driver(driver, handshake, control_path, run, deadline, ports=None):
    """Carries out the driver's requests until it exits; returns its exit code."""
    request = os.path.join(handshake, "request")
    actions = {
        "temperature": lambda arg: control(control_path, f"set 1 {arg}") == "ok",
        "unplug": lambda arg: control(control_path, "unplug 1") == "ok",
        "replug": lambda arg: control(control_path, "replug 1") == "ok",
        "glitch": lambda arg: control(control_path, "glitch 1") == "ok",
        "second": lambda arg: control(control_path, "replug 2" if arg == "on" else "unplug 2") == "ok",
        "hangup": lambda arg: control(control_path, "hangup") == "ok",
        "screenshot": lambda arg: screenshot(run, arg),
        "tooltip": lambda arg: tooltip_screenshot(run, arg),
        "com12": lambda arg: move_port(ports, 12, arg == "away"),
    }
    while driver.poll() is None:
        if time.monotonic() > deadline:
            driver.kill()
            log("FAIL the driver did not finish in time")
            return None
        if os.path.exists(request):
            with open(request) as f:
                words = f.read().split()
            os.remove(request)
            verb, arg = words[0], " ".join(words[1:])
            ok = verb in actions and actions[verb](arg)
            log(f"request '{' '.join(words)}': {'done' if ok else 'FAILED'}")
            if ok:
                open(os.path.join(handshake, "done"), "w").close()
        time.sleep(0.005)
    return driver.returncode


def modem_events(path, pts):
    events = []
    if not os.path.exists(path):
        return events
    with open(path) as f:
        for line in f:
            words = line.split()
            if words and words[0] == f"pts={pts}":
                events.append(words[1:])
    return events


def level(event):
    """The (dtr, rts) levels an event leaves, or stood at for a speed change."""
    values = dict(w.split("=") for w in event if w.startswith(("dtr=", "rts=")))
    return int(values["dtr"]), int(values["rts"])


def check_modem_lines(events, opens, closed_at_end):
    """The port is opened `opens` times, closed through the link before each reopen (and at the end when
    `closed_at_end`); a program that ends without closing it through the link leaves the lines raised."""
    failures = []
    states = []
    for event in events:
        if event[0] != "speed" and (not states or states[-1] != level(event)):
            states.append(level(event))
    # The open itself leaves both lines inactive (no handshake); the link raises DTR, then RTS; the close
    # drops DTR, then RTS.
    expected = [(0, 0)] + [(1, 0), (1, 1), (0, 1), (0, 0)] * opens
    if not closed_at_end:
        expected = expected[:-2]
    if states != expected:
        failures.append(f"DTR/RTS went through {states}, expected {expected}")
    off_level = [" ".join(e) for e in events if e[0] == "speed" and level(e) != (1, 1)]
    if off_level:
        failures.append(f"speed changed while DTR/RTS were not both set: {off_level[:3]}")
    # Every reset goes to 9600 baud and back, in every open.
    spans, current = [], []
    for event in events:
        current.append(event)
        if event[0] != "speed" and level(event) == (0, 1):
            spans.append(current)
            current = []
    if current:
        spans.append(current)
    for number, part in enumerate(spans[:opens], 1):
        speeds = {e[1] for e in part if e[0] == "speed"}
        if speeds != {"9600", "115200"}:
            failures.append(f"open {number}: speed changes seen {sorted(speeds)}, expected 9600 and 115200")
    return failures


def check_port(modem_log, pty, what, opens, closed_at_end):
    events = modem_events(modem_log, pty[len("/dev/pts/"):])
    log(f"{len(events)} DTR/RTS and speed events on {pty}")
    if opens == 0:
        return [] if not events else [f"{what}: opened, with {len(events)} events, though never chosen"]
    failures = check_modem_lines(events, opens, closed_at_end)
    if not failures:
        log(f"ok   {what}: DTR and RTS raised at each open (DTR first), held through every speed change")
    return [f"{what}: {failure}" for failure in failures]


def start_sim(args, ports, run, port=1, sensor=SENSOR, second_sensor=False):
    """zorvane-sim with one sensor on a pty that Wine sees as COM<port> (and a second one unplugged, when
    asked); returns (process, pty path)."""
    name = "sim" if port == 1 else f"sim-com{port}"
    control_path = os.path.join(run, "control" if port == 1 else f"control-com{port}")
    sim_out = os.path.join(run, name + ".out")
    sensors = ["--sensor", sensor] + (["--sensor", SECOND_SENSOR] if second_sensor else [])
    with open(sim_out, "w") as out, open(os.path.join(run, name + ".err"), "w") as err:
        sim = subprocess.Popen([args.sim, "--link", os.path.join(ports, f"com{port}")] + sensors +
                               ["--control", control_path], stdout=out, stderr=err, stdin=subprocess.DEVNULL)
    pty = wait_for_first_line(sim_out, sim)
    if not pty or not pty.startswith("/dev/pts/"):
        log(f"FAIL zorvane-sim gave no pty for COM{port}: {pty!r}")
        return sim, None
    if second_sensor and control(control_path, "unplug 2") != "ok":
        log("FAIL zorvane-sim did not take the second sensor off the bus")
        return sim, None
    log(f"zorvane-sim serves {pty} as COM{port}")
    return sim, pty


def stop(sims, env, run):
    for sim in sims if isinstance(sims, list) else [sims]:
        if not sim:
            continue
        sim.terminate()
        try:
            sim.wait(timeout=10)
        except subprocess.TimeoutExpired:
            sim.kill()
    run_wine(["wineserver", "-w"], env, os.path.join(run, "wineserver.log"), timeout=60)


def run_unit(args, env, ports, run):
    """A GoogleTest program under Wine, with the simulator on COM1 when asked for; the program may then ask
    for the simulator's faults through the request files in ZORVANE_SCRIPT_CHANNEL, as the driver does."""
    sim, pty = start_sim(args, ports, run) if args.sim else (None, "")
    try:
        if pty is None:
            return 1
        out = os.path.join(run, "test.out")
        if args.sim:
            handshake = os.path.join(run, "handshake")
            os.makedirs(handshake)
            unit_env = dict(env, ZORVANE_SCRIPT_CHANNEL="Z:" + handshake)
            with open(out, "ab") as sink:
                unit = subprocess.Popen(["wine", args.unit], env=unit_env, stdout=sink, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
                code = serve_driver(unit, handshake, os.path.join(run, "control"), run, time.monotonic() + 300)
            if code is None:
                code = "timeout"
        else:
            try:
                code = run_wine(["wine", args.unit], env, out, timeout=300)
            except subprocess.TimeoutExpired:
                code = "timeout"
        with open(out, encoding="utf-8", errors="replace") as f:
            sys.stdout.write(f.read())
        log(f"{os.path.basename(args.unit)} exit code {code}")
        return 0 if code == 0 else 1
    finally:
        stop(sim, env, run)


def run_window(args, env, ports, run):
    handshake = os.path.join(run, "handshake")
    os.makedirs(handshake)
    control_path = os.path.join(run, "control")
    failures = []
    app = driver = None
    sim, pty = start_sim(args, ports, run, second_sensor=True)
    further = {n: start_sim(args, ports, run, n, sensor) for n, sensor in FURTHER_SENSORS.items()}
    try:
        if pty is None or any(p is None for _, p in further.values()):
            return 1
        modem_log = os.path.join(run, "modem.log")
        app_env = dict(env, LD_PRELOAD=os.path.abspath(args.preload), ZORVANE_MODEM_LOG=modem_log)
        with open(os.path.join(run, "zorvane.out"), "wb") as out:
            app = subprocess.Popen(["wine", args.exe], env=app_env, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, cwd=run)
        driver_out = os.path.join(run, "driver.out")
        with open(driver_out, "wb") as out:
            driver = subprocess.Popen(["wine", args.driver, "Z:" + handshake, FIRST_READING, COM7_READING,
                                   COM12_READING], env=env,
                                      stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=run)
        code = serve_driver(driver, handshake, control_path, run, time.monotonic() + 300, ports)
        with open(driver_out, encoding="utf-8", errors="replace") as f:
            sys.stdout.write(f.read())
        if code != 0:
            failures.append(f"the driver reported failures (exit code {code})")
        if list_arrow_is_themed(os.path.join(run, "window.png")):
            log("ok   the port list is drawn in the system's visual style")
        else:
            failures.append("the port list's arrow is the classic black triangle: no visual style")
        try:
            app_code = app.wait(timeout=30)
            if app_code != 0:
                failures.append(f"zorvane.exe exited with {app_code}, not 0")
            else:
                log("ok   zorvane.exe exited with code 0")
        except subprocess.TimeoutExpired:
            failures.append("zorvane.exe did not exit after its window was closed")
        # COM1 is chosen twice and left for COM2 each time. COM7 is opened when chosen and once more when
        # its device comes back, never by a rebuild of the list, and is left for COM12. COM12, chosen while
        # its device is away, opens once it is back, and only then: the failed opens before touch no line.
        failures += check_port(modem_log, pty, "COM1", 2, True)
        failures += check_port(modem_log, further[7][1], "COM7", 2, True)
        failures += check_port(modem_log, further[12][1], "COM12", 1, False)
    finally:
        for process in (driver, app):
            if process and process.poll() is None:
                process.kill()
        stop([sim] + [s for s, _ in further.values()], env, run)

    for failure in failures:
        log("FAIL " + failure)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description="zorvane.exe and its test programs under Wine")
    parser.add_argument("--work", required=True, help="the directory holding the prefix and the ports")
    parser.add_argument("--name", required=True, help="this run's directory under --work")
    parser.add_argument("--sim", help="zorvane-sim, to serve COM1")
    parser.add_argument("--unit", help="run this GoogleTest program instead of the window test")
    for name in ("exe", "driver", "preload"):
        parser.add_argument("--" + name)
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    # The window test has a prefix of its own: a prefix's desktop process stays bound to the X display it
    # first met, and the console programs run without one.
    kind = "unit" if args.unit else "window"
    prefix, ports, run = (os.path.join(work, d) for d in ("prefix-" + kind, "ports", args.name))
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    os.makedirs(ports, exist_ok=True)
    if args.unit:
        prepare_prefix(prefix, ports, run)
        env = wine_env(prefix)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        return run_unit(args, env, ports, run)
    if not (args.exe and args.driver and args.preload and args.sim):
        parser.error("the window test needs --exe, --driver, --preload and --sim")
    xvfb = start_virtual_display(run)
    if not xvfb:
        return 1
    try:
        prepare_prefix(prefix, ports, run)
        return run_window(args, wine_env(prefix), ports, run)
    finally:
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()

if __name__ == "__main__":
    sys.exit(main())
