"""zorvaned's page in a real headless Chromium, against zorvaned reading zorvane-sim: the readings appear
on their cards, a changed temperature follows within two periods, an unplugged sensor shows its reason
and never a number, alarm cards change colour, and the chart has points for every sensor. Screenshots
go to the work directory.
Usage: page_test.py --zorvaned PROGRAM --sim PROGRAM --page-dir DIR --chart-js FILE --work DIR"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_processes import (CELLAR, FREEZER, FRIDGE, THREE_SENSORS, THREE_TEMPERATURES, Sim, Zorvaned,  # noqa: E402
                               test_arguments, wait_until)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

PERIOD_S = 2

# A temperature written as a number anywhere on a card: digits, maybe a decimal comma, then °C.
NUMBER_WITH_UNIT = re.compile(r"\d+(,\d+)?\s*°C")


def start_browser(work):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1280,1000"):
        options.add_argument(flag)
    profile = os.path.join(work, "chromium-profile")
    os.makedirs(profile)
    options.add_argument(f"--user-data-dir={profile}")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root inside its sandbox
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver",
                      log_output=os.path.join(work, "chromedriver.log"))
    return webdriver.Chrome(service=service, options=options)


def celsius_on_page(text):
    """The page's "−18,125 °C" as a number."""
    return float(text.replace("\u2212", "-").replace(",", ".").removesuffix(" °C"))


class Page:
    def __init__(self, driver, work):
        self.driver = driver
        self.work = work

    def card(self, rom):
        cards = self.driver.find_elements(By.CSS_SELECTOR, f'article.card[data-rom="{rom}"]')
        return cards[0] if cards else None

    def field(self, rom, name):
        return self.card(rom).find_element(By.CLASS_NAME, name).text

    def background(self, rom):
        return self.card(rom).value_of_css_property("background-color")

    def shows_value(self, rom, celsius):
        card = self.card(rom)
        return card is not None and card.get_attribute("data-status") == "ok" and \
            celsius_on_page(self.field(rom, "card-value")) == celsius

    def screenshot(self, name):
        path = os.path.join(self.work, name)
        self.driver.save_screenshot(path)
        print(f"screenshot: {path}")


def check_readings(page, service):
    wait_until("the three readings on their cards",
               lambda: all(page.shows_value(rom, c) for rom, c in THREE_TEMPERATURES.items()))
    assert page.field(FRIDGE, "card-name") == "Холодильник"
    assert page.field(FREEZER, "card-name") == "Морозильник"
    assert page.field(CELLAR, "card-name") == CELLAR, "a sensor without a name is shown by its code"
    assert re.fullmatch(r"\d+ с назад", page.field(FRIDGE, "card-age")), page.field(FRIDGE, "card-age")
    assert page.field(FRIDGE, "card-adapter") == service.sensors()[FRIDGE]["adapter"]
    # Everything the page loaded came from zorvaned: nothing is fetched from elsewhere.
    loaded = page.driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    assert any(url.endswith("/static/chart.js") for url in loaded), loaded
    foreign = [url for url in loaded if not url.startswith(service.base + "/")]
    assert not foreign, f"resources from elsewhere: {foreign}"


def check_changed_temperature(page, service, sim):
    """The page follows a change within two periods of zorvaned having read it: counted in zorvaned's
    rounds (the reading's time), not in wall time."""
    sim.send(f"set 3 {22.25}")
    first = wait_until("zorvaned to read the new temperature",
                       lambda: (s := service.sensors()[CELLAR])["celsius"] == 22.25 and s["time"])
    first_ms = iso_ms(first)

    def on_page_or_late():
        if page.shows_value(CELLAR, 22.25):
            return "shown"
        now_ms = iso_ms(service.sensors()[CELLAR]["time"])
        if now_ms - first_ms > 2 * PERIOD_S * 1000:
            raise AssertionError("the page still shows the old temperature two periods after zorvaned read the new one")
        return None
    wait_until("the changed temperature on the page", on_page_or_late)


def iso_ms(text):
    from datetime import datetime
    return int(datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp() * 1000)


def check_unplugged_and_alarms(page, service, sim):
    plain = page.background(FRIDGE)
    sim.send("unplug 3")
    wait_until("the unplugged sensor's reason on its card",
               lambda: page.card(CELLAR).get_attribute("data-status") not in ("ok", None))
    status = page.card(CELLAR).get_attribute("data-status")
    assert service.sensors()[CELLAR]["celsius"] is None
    value = page.field(CELLAR, "card-value")
    assert value and not re.search(r"\d,\d|\d\s*°C|null|NaN|undefined", value), f"a failed read shows a number: '{value}'"
    assert not NUMBER_WITH_UNIT.search(page.card(CELLAR).text), page.card(CELLAR).text
    print(f"unplugged: status {status}, card says '{value}'")
    # Before the missing alarm (missing_after rounds later) the card shows the failure alone.
    failed = page.background(CELLAR) if page.card(CELLAR).get_attribute("data-alarm") == "" else None
    assert failed != plain, "a failed read's card looks like a good one"

    sim.send("set 1 9.5")  # above the fridge's high limit of 8
    wait_until("the fridge's high alarm", lambda: page.card(FRIDGE).get_attribute("data-alarm") == "high")
    assert page.field(FRIDGE, "card-alarm") == "Тревога: Выше нормы"
    high = page.background(FRIDGE)
    assert high != plain, f"the alarm card kept its colour {plain}"

    wait_until("the unplugged sensor's missing alarm", lambda: page.card(CELLAR).get_attribute("data-alarm") == "missing")
    missing = page.background(CELLAR)
    colours = [c for c in (plain, failed, high, missing) if c is not None]
    assert len(set(colours)) == len(colours), f"two states look alike: {colours}"
    page.screenshot("page-unplugged-alarm.png")

    sim.send("set 1 4.5")
    wait_until("the fridge's alarm to end", lambda: page.card(FRIDGE).get_attribute("data-alarm") == "")
    assert page.background(FRIDGE) == plain

    # Plugged back, the sensor wakes with its power-on 85 °C until it converts: the card goes from the
    # failure to the new reading, and the power-on value never shows as one.
    sim.send("replug 3")

    def back_without_power_on_value():
        value = page.field(CELLAR, "card-value")
        assert "85" not in value, f"the power-on value on the card: '{value}'"
        return page.shows_value(CELLAR, 22.25) and page.card(CELLAR).get_attribute("data-alarm") == ""
    wait_until("the replugged sensor's reading", back_without_power_on_value, every_s=0.1)
    assert page.background(CELLAR) == plain


def check_chart(page):
    def every_sensor_drawn():
        series = {s["rom"]: s["points"] for s in page.driver.execute_script("return zorvanePage.chartSeries()")}
        return set(series) == {FRIDGE, FREEZER, CELLAR} and all(n >= 2 for n in series.values()) and series
    for label, range_ in (("1 ч", "1h"), ("24 ч", "24h"), ("7 дн", "7d")):
        button = page.driver.find_element(By.CSS_SELECTOR, f'.ranges button[data-range="{range_}"]')
        assert button.text == label
        button.click()
        assert button.get_attribute("aria-pressed") == "true"
        series = wait_until(f"points of every sensor in the {label} chart", every_sensor_drawn)
        print(f"chart {label}: {series}")
    page.driver.find_element(By.CSS_SELECTOR, '.ranges button[data-range="1h"]').click()
    wait_until("the 1 h chart again", every_sensor_drawn)


def main():
    args = test_arguments("--zorvaned", "--sim", "--page-dir", "--chart-js")
    sim = Sim(args.sim, args.work, THREE_SENSORS)
    service = driver = None
    try:
        absent = os.path.join(args.work, "absent-adapter")  # a second adapter, never plugged in
        service = Zorvaned(args.zorvaned, args.work, [(sim.link, PERIOD_S), (absent, PERIOD_S)],
                           {FRIDGE: {"name": "Холодильник", "low": 0.0, "high": 8.0},
                            FREEZER: {"name": "Морозильник", "high": -12.0}},
                           page_dir=args.page_dir, chart_js=args.chart_js,
                           extra="[alarm]\nmissing_after = 3\nhysteresis = 0.5\n")
        driver = start_browser(args.work)
        driver.get(service.base + "/")
        assert driver.title == "Zorvane — термометры", driver.title
        page = Page(driver, args.work)
        check_readings(page, service)
        wait_until("the absent adapter named above the cards",
                   lambda: any(absent in item.text for item in driver.find_elements(By.CSS_SELECTOR, "#problems li")))
        check_chart(page)
        page.screenshot("page-readings.png")
        check_changed_temperature(page, service, sim)
        check_unplugged_and_alarms(page, service, sim)
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, f"the page's console: {errors}"
        status = service.stop()
        assert status == 0, f"zorvaned stopped by SIGTERM with status {status}: {service.log()}"
        print("page test passed")
    except BaseException:
        if service:
            print(f"zorvaned's log:\n{service.log()}", file=sys.stderr)
        if driver:
            Page(driver, args.work).screenshot("page-failure.png")
        raise
    finally:
        if driver:
            driver.quit()
        if service:
            service.stop()
        sim.stop()


if __name__ == "__main__":
    main()
