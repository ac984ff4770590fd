// The page's behaviour: cards from /api/sensors and a chart from /api/history, refreshed in place every
// second, which is at least once a period. A failed read shows its reason on the card and a gap in the
// chart: it is never drawn or written as a number.
"use strict";

const kPollMs = 1000;
const kRangesMs = { "1h": 3600e3, "24h": 24 * 3600e3, "7d": 7 * 24 * 3600e3 };
const kMaxPoints = 1000;
// The hour is drawn again after every round; a day or a week, whose points each stand for minutes, at
// most this often, so a page left open on them does not have zorvaned thin a week of rows every second.
const kChartRefreshMs = { "1h": 0, "24h": 30e3, "7d": 120e3 };
// An answer that takes longer than this is given up, so a hung connection cannot stall the page.
const kFetchTimeoutMs = 5000;

// The reasons zorvaned gives in `status`, as people read them.
const kReasonTexts = {
  no_port: "Нет открытого COM порта",
  no_response: "Датчик не отвечает",
  exchange: "Ошибка обмена данными",
  bad_crc: "Ошибка CRC в данных датчика",
  bus_low: "Все байты 0x00: шина прижата к земле",
  no_answer: "Все байты 0xFF: датчик не ответил",
  power_on: "Датчик не выполнил преобразование (значение при включении питания, 85 °C)",
  out_of_range: "Значение вне диапазона датчика (-55..125 °C)",
  conversion_timeout: "Преобразование не завершилось вовремя",
  not_thermometer: "Это устройство не термометр",
};
const kAlarmTexts = { high: "Выше нормы", low: "Ниже нормы", missing: "Нет показаний" };
const kPalette = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2"];

const page = {
  cards: new Map(),       // rom -> the card's elements
  colours: new Map(),     // rom -> its colour in the chart, kept as sensors come and go
  sensors: [],            // the last answer of /api/sensors
  receivedAt: 0,          // performance.now() of that answer
  range: "1h",
  chart: null,
  chartKey: "",           // what the chart was drawn from: the range and the newest reading
  chartDrawnAt: 0,        // performance.now() when it was drawn
  chartBusy: false,
  polling: false,
  series: [],             // what the chart shows, for the page's own checks
};

function reasonText(status) {
  return kReasonTexts[status] || `Сбой чтения (${status})`;
}

// The exact value the sensor gave (a multiple of 1/16 °C, at most four decimals), with a decimal comma.
function celsiusText(celsius) {
  return `${String(celsius).replace("-", "\u2212").replace(".", ",")} °C`;
}

function ageText(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s} с назад`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} мин ${s % 60} с назад`;
  const h = Math.floor(m / 60);
  if (h < 48) return `${h} ч ${m % 60} мин назад`;
  return `${Math.floor(h / 24)} дн ${h % 24} ч назад`;
}

const kClock = new Intl.DateTimeFormat("ru-RU", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
const kHourMinute = new Intl.DateTimeFormat("ru-RU", { hour: "2-digit", minute: "2-digit" });
const kDayHour = new Intl.DateTimeFormat("ru-RU", {
  day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit" });
const kDay = new Intl.DateTimeFormat("ru-RU", { day: "2-digit", month: "2-digit" });
// The chart's ticks: every 10 minutes of the hour, every 2 hours of the day, every midnight of the week.
const kTickStepMs = { "1h": 600e3, "24h": 2 * 3600e3, "7d": 24 * 3600e3 };

async function getJson(url) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), kFetchTimeoutMs);
  try {
    const response = await fetch(url, { cache: "no-store", signal: abort.signal });
    if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
    return await response.json();
  } catch (error) {
    throw abort.signal.aborted ? new Error(`${url}: нет ответа`) : error;
  } finally {
    clearTimeout(timer);
  }
}

function element(tag, className, parent) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (parent) parent.appendChild(e);
  return e;
}

function colourOf(rom) {
  if (!page.colours.has(rom)) page.colours.set(rom, kPalette[page.colours.size % kPalette.length]);
  return page.colours.get(rom);
}

function makeCard(rom) {
  const root = element("article", "card");
  root.dataset.rom = rom;
  const card = {
    root,
    name: element("h3", "card-name", root),
    rom: element("p", "card-rom", root),
    value: element("p", "card-value", root),
    alarm: element("p", "card-alarm", root),
    age: element("p", "card-age", root),
    adapter: element("p", "card-adapter", root),
  };
  // The end of a long port name tells adapters apart (its serial number under /dev/serial/by-id/): the
  // line keeps the end and cuts the beginning.
  card.adapterText = element("bdi", "", card.adapter);
  card.adapterText.dir = "ltr";
  card.rom.textContent = rom;
  return card;
}

function fillCard(card, sensor) {
  const failed = sensor.status !== "ok" || sensor.celsius === null;
  card.root.dataset.status = sensor.status;
  card.root.dataset.alarm = sensor.alarm || "";
  card.root.classList.toggle("failed", failed);
  card.name.textContent = sensor.name || sensor.rom;
  card.rom.hidden = !sensor.name;
  card.name.style.setProperty("--series", colourOf(sensor.rom));
  if (failed) {
    card.value.textContent = reasonText(sensor.status);
    card.value.classList.add("reason");
  } else {
    card.value.textContent = celsiusText(sensor.celsius);
    card.value.classList.remove("reason");
  }
  card.alarm.textContent = sensor.alarm ? `Тревога: ${kAlarmTexts[sensor.alarm] || sensor.alarm}` : "";
  card.alarm.hidden = !sensor.alarm;
  card.adapterText.textContent = sensor.adapter;
  card.adapter.title = sensor.adapter;
}

// Ages run on between answers, so a page that lost zorvaned shows its readings growing old.
function refreshAges() {
  const elapsed = (performance.now() - page.receivedAt) / 1000;
  for (const sensor of page.sensors) {
    const card = page.cards.get(sensor.rom);
    if (!card) continue;
    const known = sensor.time && typeof sensor.age_s === "number";
    card.age.textContent = known ? ageText(sensor.age_s + elapsed) : "Ещё не читался";
    card.age.title = known ? `Последнее чтение: ${kDayHour.format(new Date(sensor.time))}` : "";
  }
}

function showSensors(sensors) {
  const box = document.getElementById("cards");
  const seen = new Set();
  sensors.forEach((sensor, index) => {
    seen.add(sensor.rom);
    let card = page.cards.get(sensor.rom);
    if (!card) {
      card = makeCard(sensor.rom);
      page.cards.set(sensor.rom, card);
    }
    fillCard(card, sensor);
    if (box.children[index] !== card.root) box.insertBefore(card.root, box.children[index] || null);
  });
  for (const [rom, card] of page.cards) {
    if (seen.has(rom)) continue;
    card.root.remove();
    page.cards.delete(rom);
  }
  document.getElementById("no-sensors").hidden = sensors.length > 0;
}

function setConnection(ok, text) {
  const line = document.getElementById("connection");
  line.textContent = text;
  line.classList.toggle("lost", !ok);
  document.getElementById("cards").classList.toggle("stale", !ok);
}

// zorvaned's clock, as the newest answer tells it: the chart's window follows the service, not this
// browser's clock, which may be set differently.
function serviceNowMs() {
  const elapsed = performance.now() - page.receivedAt;
  for (const sensor of page.sensors) {
    const taken = Date.parse(sensor.time);
    if (!Number.isNaN(taken) && typeof sensor.age_s === "number") return taken + sensor.age_s * 1000 + elapsed;
  }
  return Date.now();
}

function newestReading() {
  return page.sensors.reduce((newest, s) => (s.time && s.time > newest ? s.time : newest), "");
}

function chartNote(text) {
  const note = document.getElementById("chart-note");
  note.textContent = text;
  note.hidden = !text;
}

// Ticks on round times of this browser's clock (its time zone), from the first after `min`.
function localTicks(min, max, step) {
  const offset = new Date(min).getTimezoneOffset() * 60e3;
  const ticks = [];
  for (let t = Math.ceil((min - offset) / step) * step + offset; t <= max; t += step) ticks.push({ value: t });
  return ticks;
}

// A line alone hides a reading with failures on both sides, and a short series: those get dots.
function pointRadius(context) {
  if (context.type !== "data") return 0;
  const data = context.dataset.data;
  if (data.length <= 120) return 2.5;
  const i = context.dataIndex;
  const before = i > 0 ? data[i - 1].y : null;
  const after = i + 1 < data.length ? data[i + 1].y : null;
  return before === null && after === null ? 2.5 : 0;
}

function makeChart() {
  if (typeof Chart === "undefined") {
    chartNote("График недоступен: zorvaned не отдал библиотеку графиков (пакет libjs-chart.js).");
    return null;
  }
  // The axes and the legend in the page's own colours (light or dark).
  const style = getComputedStyle(document.documentElement);
  Chart.defaults.color = style.getPropertyValue("--muted").trim();
  Chart.defaults.borderColor = style.getPropertyValue("--border").trim();
  const canvas = document.getElementById("chart");
  return new Chart(canvas, {
    type: "line",
    data: { datasets: [] },
    options: {
      animation: false,
      parsing: false,
      normalized: true,
      maintainAspectRatio: false,
      spanGaps: false,
      interaction: { mode: "nearest", intersect: false },
      elements: { point: { radius: pointRadius, hitRadius: 6 }, line: { borderWidth: 2 } },
      scales: {
        x: {
          type: "linear",
          afterBuildTicks: (scale) => {
            scale.ticks = localTicks(scale.min, scale.max, kTickStepMs[page.range]);
          },
          ticks: {
            maxRotation: 0,
            callback: (value) => (page.range === "7d" ? kDay : kHourMinute).format(new Date(value)),
          },
        },
        y: { title: { display: true, text: "°C" } },
      },
      plugins: {
        legend: { position: "bottom" },
        tooltip: {
          callbacks: {
            title: (items) => (items.length ? kDayHour.format(new Date(items[0].parsed.x)) : ""),
            label: (item) => `${item.dataset.label}: ${celsiusText(item.parsed.y)}`,
          },
        },
      },
    },
  });
}

async function refreshChart(force) {
  if (!page.chart || page.chartBusy) return;
  const key = `${page.range} ${newestReading()}`;
  // A range chosen while another was being fetched is drawn at the next poll, without waiting its turn.
  const sameRange = page.chartKey.startsWith(`${page.range} `);
  const due = key !== page.chartKey && performance.now() - page.chartDrawnAt >= kChartRefreshMs[page.range];
  if (!force && sameRange && !due) return;
  page.chartBusy = true;
  try {
    const to = serviceNowMs();
    const from = to - kRangesMs[page.range];
    const points = Math.min(kMaxPoints, Math.max(100, document.getElementById("chart").clientWidth));
    const sensors = page.sensors.slice();
    const answers = await Promise.all(
      sensors.map((s) =>
        getJson(`/api/history?rom=${encodeURIComponent(s.rom)}&from=${Math.floor(from / 1000)}` +
                `&to=${Math.ceil(to / 1000)}&points=${points}`)));
    page.series = sensors.map((s, i) => ({
      rom: s.rom,
      label: s.name || s.rom,
      // A failed read is null: Chart.js leaves a gap there.
      data: answers[i].points.map(([t, c]) => ({ x: t, y: c })),
    }));
    page.chart.data.datasets = page.series.map((series) => ({
      label: series.label,
      data: series.data,
      borderColor: colourOf(series.rom),
      backgroundColor: colourOf(series.rom),
    }));
    page.chart.options.scales.x.min = from;
    page.chart.options.scales.x.max = to;
    page.chart.update("none");
    const any = page.series.some((series) => series.data.some((p) => p.y !== null));
    chartNote(any ? "" : "За этот период показаний нет.");
    page.chartKey = key;
    page.chartDrawnAt = performance.now();
  } catch (error) {
    chartNote(`График не обновлён: ${error.message}`);
  } finally {
    page.chartBusy = false;
  }
}

// What zorvaned says of its adapters and its history, when something is wrong there.
function problemsOf(health) {
  const problems = [];
  for (const a of health.adapters || []) {
    if (a.state === "down")
      problems.push(`Адаптер ${a.adapter} не открыт (отключён?): zorvaned открывает его снова каждую секунду`);
  }
  const history = health.history;
  if (history && history.state !== "ok") {
    const why = history.disk_full ? "диск заполнен" : history.error || "ошибка записи";
    problems.push(`История не записывается (${why}): показания идут, запись возобновится сама`);
  }
  return problems;
}

function showProblems(problems) {
  const list = document.getElementById("problems");
  list.replaceChildren(...problems.map((text) => {
    const item = document.createElement("li");
    item.textContent = text;
    return item;
  }));
  list.hidden = problems.length === 0;
}

async function poll() {
  if (page.polling) return;
  page.polling = true;
  try {
    const [sensors, health] = await Promise.all([getJson("/api/sensors"), getJson("/api/health")]);
    showProblems(problemsOf(health));
    page.sensors = sensors;
    page.receivedAt = performance.now();
    showSensors(sensors);
    setConnection(true, `Обновлено в ${kClock.format(new Date())}`);
    refreshChart(false);
  } catch (error) {
    setConnection(false, `Нет связи с zorvaned (${error.message}); показаны последние данные`);
  } finally {
    page.polling = false;
  }
  refreshAges();
}

function chooseRange(range) {
  page.range = range;
  for (const button of document.querySelectorAll(".ranges button"))
    button.setAttribute("aria-pressed", String(button.dataset.range === range));
  refreshChart(true);
}

function start() {
  for (const button of document.querySelectorAll(".ranges button"))
    button.addEventListener("click", () => chooseRange(button.dataset.range));
  page.chart = makeChart();
  poll();
  setInterval(poll, kPollMs);
}

// What the chart holds, per sensor: its label and the number of points with a reading.
window.zorvanePage = {
  chartSeries: () =>
    page.series.map((s) => ({ rom: s.rom, label: s.label, points: s.data.filter((p) => p.y !== null).length })),
};

document.addEventListener("DOMContentLoaded", start);
