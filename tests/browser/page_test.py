"""zorvaned's page in a real headless Chromium, against zorvaned reading zorvane-sim: the readings appear
on their cards, a changed temperature follows within two periods, an unplugged sensor shows its reason
and never a number, alarm cards change colour, and the chart has points for every sensor. Screenshots
go to the work directory.
Usage: page_test.py --zorvaned PROGRAM --sim PROGRAM --page-dir DIR --chart-js FILE --work DIR"""

import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from service_processes import (CELLAR, FREEZER, FRIDGE, THREE_SENSORS, THREE_TEMPERATURES, Sim, Zorvaned,  # noqa: E402
                               get_json, get_text, test_arguments, wait_until)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

PERIOD_S = 2

# A temperature written as a number anywhere on a card: digits, maybe a decimal comma, then °C.
NUMBER_WITH_UNIT = re.compile(r"\d+(,\d+)?\s*°C")


def start_browser(work, languages="ru-RU,ru"):
    """Headless Chromium whose user prefers `languages` (its Accept-Language and navigator.languages)."""
    options = webdriver.ChromeOptions()
    options.add_experimental_option("prefs", {"intl.accept_languages": languages})
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1280,1000"):
        options.add_argument(flag)
    profile = os.path.join(work, f"chromium-profile-{languages}")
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
    def __init__(self, driver, work, service=None):
        self.driver = driver
        self.work = work
        self.service = service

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

    def screenshots(self, state):
        """The state at desktop width and at a phone's (390 x 844)."""
        self.screenshot(f"page-{state}.png")
        size = self.driver.get_window_size()
        self.driver.set_window_size(390, 844)
        time.sleep(1.5)  # the charts take the new width at their next frames
        self.screenshot(f"page-{state}-phone.png")
        self.driver.set_window_size(size["width"], size["height"])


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
    detail = page.field(CELLAR, "card-detail")
    assert detail.startswith(f"{status}: "), f"the detail line names no code: '{detail}'"
    age = page.field(CELLAR, "card-age")
    assert re.fullmatch(r"Последнее показание \d+ с назад", age), f"the age is not the last good reading's: '{age}'"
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
    check_order_and_alarm_first(page)
    page.screenshots("unplugged-alarm")

    # Once the last good reading is a minute old, the card says for how long there has been none.
    wait_until("the unplugged sensor's silence", lambda: page.field(CELLAR, "card-age").startswith("Нет показаний 1 мин"),
               timeout_s=120)
    page.screenshots("unplugged-a-minute")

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


def check_order_and_alarm_first(page):
    """Cards in the configuration's order, then by code; an alarmed card goes first."""
    def order():
        return [card.get_attribute("data-rom") for card in page.driver.find_elements(By.CSS_SELECTOR, "article.card")]
    alarmed = [rom for rom in order() if page.card(rom).get_attribute("data-alarm")]
    rest = [rom for rom in (FRIDGE, FREEZER, CELLAR) if rom not in alarmed]
    assert order() == alarmed + rest, f"cards in the order {order()}, alarmed {alarmed}"
    return order()


def check_csv(page):
    """Each card's CSV link gives its sensor's points over the chart's range, one row a point."""
    link = page.card(FREEZER).find_element(By.CLASS_NAME, "card-csv")
    href = link.get_attribute("href")
    assert "/api/history.csv?rom=" + FREEZER in href, href
    csv = get_text(href)
    lines = csv.split("\r\n")
    assert lines[0] == "time,rom,celsius", lines[:2]
    rows = [line for line in lines[1:] if line]
    assert rows and all(row.endswith(f",{FREEZER},-18.125") for row in rows), rows[:3]
    points = get_json(href.replace("/api/history.csv?", "/api/history?"))["points"]
    assert len(points) >= len(rows) - 1, (len(points), len(rows))


def check_units(page):
    """°F for display, remembered across a reload; back to °C."""
    page.driver.find_element(By.CSS_SELECTOR, '.units button[data-unit="F"]').click()
    wait_until("the freezer in °F", lambda: page.field(FREEZER, "card-value") == "\u22120,63 °F")
    assert page.field(FRIDGE, "card-limits") == "Норма: 32 … 46,4 °F", page.field(FRIDGE, "card-limits")
    page.driver.refresh()
    wait_until("°F after a reload", lambda: page.card(FREEZER) and page.field(FREEZER, "card-value").endswith("°F"))
    page.driver.find_element(By.CSS_SELECTOR, '.units button[data-unit="C"]').click()
    wait_until("°C again", lambda: page.field(FREEZER, "card-value") == "\u221218,125 °C")


def check_charts_by_range(page):
    """Each group of sensors whose readings lie apart has its own chart (freezer, fridge, cellar), the time
    axis starts at the first reading when the range holds less, and a click on a legend entry hides its
    line until clicked again."""
    charts = wait_until("a chart per group", lambda: len(c := page.driver.execute_script(
        "return zorvanePage.charts()")) == 3 and c)
    assert [c["roms"] for c in charts] == [[FREEZER], [FRIDGE], [CELLAR]], charts
    first_ms = min(p[0] for rom in (FRIDGE, FREEZER, CELLAR)
                   for p in get_json(f"{page.service.base}/api/history?rom={rom}")["points"])
    span_ms = charts[0]["xMax"] - charts[0]["xMin"]
    assert charts[0]["xMin"] >= first_ms - 1000 and span_ms < 3600e3 / 2, f"the axis spans {span_ms} ms"
    canvas = page.driver.find_elements(By.CSS_SELECTOR, "#charts canvas")[0]
    box = charts[0]["legend"][0]
    click_on_canvas(page.driver, canvas, box["left"] + box["width"] / 2, box["top"] + box["height"] / 2)
    wait_until("the freezer's line hidden", lambda: page.driver.execute_script(
        "return zorvanePage.charts()")[0]["shown"] == [])
    click_on_canvas(page.driver, canvas, box["left"] + box["width"] / 2, box["top"] + box["height"] / 2)
    wait_until("the freezer's line shown again", lambda: page.driver.execute_script(
        "return zorvanePage.charts()")[0]["shown"] == [FREEZER])


def click_on_canvas(driver, canvas, x, y):
    """A real mouse click at (x, y) of the canvas's own pixels."""
    size = canvas.size
    ActionChains(driver).move_to_element_with_offset(canvas, x - size["width"] / 2, y - size["height"] / 2) \
        .click().perform()


CYRILLIC = re.compile("[\u0400-\u04ff]")


def check_english(args, service):
    """A browser that prefers English gets the page in English, numbers and times in its form; the switch
    goes back to Russian and is remembered over a reload. Only the names the configuration gives stay
    Russian."""
    driver = start_browser(args.work, "en-US,en")
    try:
        driver.get(service.base + "/")
        page = Page(driver, args.work, service)
        wait_until("the page in English", lambda: driver.title == "Zorvane — thermometers")
        assert driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == "en"
        wait_until("the freezer in English", lambda: page.card(FREEZER) and page.field(FREEZER, "card-value") == "\u221218.125 °C")
        assert page.field(FRIDGE, "card-limits") == "Normal: 0 … 8 °C", page.field(FRIDGE, "card-limits")
        assert re.fullmatch(r"\d+ s ago", page.field(FRIDGE, "card-age")), page.field(FRIDGE, "card-age")

        def english_but_names():
            text = driver.find_element(By.TAG_NAME, "body").text
            for name in ("Холодильник", "Морозильник"):
                text = text.replace(name, "")
            if CYRILLIC.search(text):
                print(f"Russian on the English page still: {text!r}")
                return False
            return True
        wait_until("only English besides the names", english_but_names)
        page.screenshots("english")
        driver.find_element(By.CSS_SELECTOR, '.languages button[data-lang="ru"]').click()
        wait_until("Russian again", lambda: driver.title == "Zorvane — термометры")
        driver.refresh()
        wait_until("Russian remembered", lambda: page.card(FREEZER) and page.field(FREEZER, "card-value") == "\u221218,125 °C")
        assert driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == "ru"
        driver.find_element(By.CSS_SELECTOR, '.languages button[data-lang="en"]').click()
        wait_until("English by the switch", lambda: driver.title == "Zorvane — thermometers")
    finally:
        driver.quit()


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
        page = Page(driver, args.work, service)
        check_readings(page, service)
        assert check_order_and_alarm_first(page) == [FRIDGE, FREEZER, CELLAR]
        wait_until("the absent adapter named above the cards",
                   lambda: any(absent in item.text for item in driver.find_elements(By.CSS_SELECTOR, "#problems li")))
        check_chart(page)
        check_charts_by_range(page)
        check_units(page)
        check_csv(page)
        page.screenshots("readings")
        check_english(args, service)
        check_changed_temperature(page, service, sim)
        check_unplugged_and_alarms(page, service, sim)
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, f"the page's console: {errors}"
        status = service.stop()
        assert status == 0, f"zorvaned stopped by SIGTERM with status {status}: {service.log()}"
        wait_until("the page to say zorvaned is gone",
                   lambda: "Нет связи с zorvaned" in driver.find_element(By.ID, "connection").text)
        page.screenshots("service-gone")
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
