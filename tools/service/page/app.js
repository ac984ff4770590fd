// The page's behaviour: cards from /api/sensors and charts from /api/history, refreshed in place every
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
// A last good reading older than this many of its adapter's periods (and at least a minute) is no
// reading any more: the card says for how long there has been none.
const kStalePeriods = 3;
const kStaleAtLeastS = 60;
// Sensors whose readings and limits fit in this many degrees share a chart; a freezer at −18 °C and a
// room at 4 °C get one each, so neither band is squashed.
const kOneChartSpanC = 10;

// The reasons zorvaned gives in `status`: in plain words on the card, and what happened on the line in
// the detail below it.
const kReasons = {
  no_port: [N_("Адаптер не подключён"), N_("порт адаптера не открывается")],
  no_response: [N_("Датчик не отвечает"), N_("нет ответа на сброс шины")],
  exchange: [N_("Сбой связи с адаптером"), N_("эхо адаптера не совпало с посланным")],
  bad_crc: [N_("Данные датчика искажены"), N_("ошибка CRC в блокноте")],
  bus_low: [N_("Линия замкнута на землю"), N_("все байты 0x00")],
  no_answer: [N_("Датчик не ответил"), N_("все байты 0xFF")],
  power_on: [N_("Датчик перезапустился и ещё не измерил"), N_("значение при включении питания, 85")],
  out_of_range: [N_("Показание вне диапазона датчика"), N_("вне −55…125")],
  conversion_timeout: [N_("Датчик не успел измерить"), N_("преобразование не завершилось вовремя")],
  not_thermometer: [N_("Это устройство не термометр"), N_("код семейства не 0x28")],
};
const kAlarmTexts = {
  high: N_("Выше нормы"),
  low: N_("Ниже нормы"),
  missing: N_("Нет показаний"),
  adapter: N_("Адаптер не открыт"),
};
// The alarms' recent changes: those of the last week, the newest first, asked again this often.
const kEventsSpanMs = 7 * 24 * 3600e3;
const kEventsShown = 20;
const kEventsEveryMs = 10e3;
const kPalette = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2"];
const kUnitKey = "zorvane.unit";
const kLanguageKey = "zorvane.lang";

const page = {
  cards: new Map(),       // rom -> the card's elements
  sensors: [],            // the last answer of /api/sensors
  periods: new Map(),     // adapter -> its period in seconds, from /api/health
  receivedAt: 0,          // performance.now() of that answer
  health: null,           // the last answer of /api/health
  connection: null,       // { ok, at } after an answer, { ok: false, why } after none
  range: "1h",
  unit: "C",              // "C" or "F": display only, remembered by the browser
  charts: [],             // one per group of sensors: { roms, box, chart }
  chartKey: "",           // what the charts were drawn from: the range and the newest reading
  chartDrawnAt: 0,        // performance.now() when they were drawn
  chartBusy: false,
  polling: false,
  series: [],             // what the charts show, for the page's own checks
  hidden: new Set(),      // roms whose lines a click on the legend hid
  language: "ru",         // "ru", the page's own texts, or "en" from zorvaned's catalog
  texts: {},              // Russian text -> its English, while the page is in English
  formats: formatsFor("ru-RU"),
  events: [],             // the last answer of /api/alarms
  eventsAt: -Infinity,    // performance.now() when it was asked
};

// A text of the page in its language: the Russian written here, or its English from /static/lang-en.json.
function _(text) {
  return page.texts[text] || text;
}

// Marks a text of a table, translated where it is shown.
function N_(text) {
  return text;
}

// `pattern` with each "{}" replaced by the next value, in order.
function fill(pattern, ...values) {
  let next = 0;
  return pattern.replace(/\{\}/g, (hole) => (next < values.length ? String(values[next++]) : hole));
}

function reasonOf(status) {
  return kReasons[status] || [N_("Сбой чтения"), status];
}

function inUnit(celsius) {
  return page.unit === "F" ? celsius * 9 / 5 + 32 : celsius;
}

function unitText() {
  return page.unit === "F" ? "°F" : "°C";
}

// The exact value the sensor gave (a multiple of 1/16 °C, at most four decimals), with a decimal comma;
// in °F to two decimals, which tells every step of the sensor apart.
function numberText(value) {
  const shown = page.unit === "F" ? String(parseFloat(value.toFixed(2))) : String(value);
  const withSign = shown.replace("-", "\u2212");
  return page.language === "ru" ? withSign.replace(".", ",") : withSign;
}

function temperatureText(celsius) {
  return `${numberText(inUnit(celsius))} ${unitText()}`;
}

function limitsText(sensor) {
  const low = sensor.low === null || sensor.low === undefined ? null : numberText(inUnit(sensor.low));
  const high = sensor.high === null || sensor.high === undefined ? null : numberText(inUnit(sensor.high));
  if (low !== null && high !== null) return fill(_("Норма: {} … {} {}"), low, high, unitText());
  if (high !== null) return fill(_("Норма: не выше {} {}"), high, unitText());
  if (low !== null) return fill(_("Норма: не ниже {} {}"), low, unitText());
  return "";
}

function durationText(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return fill(_("{} с"), s);
  const m = Math.floor(s / 60);
  if (m < 60) return fill(_("{} мин {} с"), m, s % 60);
  const h = Math.floor(m / 60);
  if (h < 48) return fill(_("{} ч {} мин"), h, m % 60);
  return fill(_("{} дн {} ч"), Math.floor(h / 24), h % 24);
}

function ageText(seconds) {
  return fill(_("{} назад"), durationText(seconds));
}

// "no reading for …": whole minutes, since the point is that it has been a while.
function silenceText(seconds) {
  const m = Math.floor(seconds / 60);
  if (m < 60) return fill(_("Нет показаний {} мин"), m);
  return fill(_("Нет показаний {}"), durationText(seconds));
}

// Times in the form of the page's language.
function formatsFor(locale) {
  return {
    clock: new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", second: "2-digit" }),
    hourMinute: new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }),
    dayHour: new Intl.DateTimeFormat(locale, {
      day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit" }),
    day: new Intl.DateTimeFormat(locale, { day: "2-digit", month: "2-digit" }),
  };
}
// The charts' tick steps; each takes the first that puts at most kMaxTicks on its time axis.
const kTickStepsMs = [5e3, 10e3, 15e3, 30e3, 60e3, 300e3, 600e3, 1800e3, 3600e3, 2 * 3600e3, 6 * 3600e3, 12 * 3600e3, 24 * 3600e3];
const kMaxTicks = 8;

async function getJson(url) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), kFetchTimeoutMs);
  try {
    const response = await fetch(url, { cache: "no-store", signal: abort.signal });
    if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
    return await response.json();
  } catch (error) {
    throw abort.signal.aborted ? new Error(fill(_("{}: нет ответа"), url)) : error;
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

// A sensor's colour is its own across restarts: a configured one takes the colour of its place in the
// file, any other one the colour its code falls on.
function colourOf(sensor) {
  if (typeof sensor.order === "number") return kPalette[sensor.order % kPalette.length];
  let hash = 0;
  for (const c of sensor.rom) hash = (hash * 31 + c.charCodeAt(0)) >>> 0;
  return kPalette[hash % kPalette.length];
}

// Alarms first, then as the configuration lists them, then the others by code.
function displayOrder(a, b) {
  const alarmed = Number(!b.alarm) - Number(!a.alarm);
  if (alarmed) return -alarmed;
  const ao = typeof a.order === "number" ? a.order : Infinity;
  const bo = typeof b.order === "number" ? b.order : Infinity;
  if (ao !== bo) return ao < bo ? -1 : 1;
  return a.rom < b.rom ? -1 : a.rom > b.rom ? 1 : 0;
}

function makeCard(rom) {
  const root = element("article", "card");
  root.dataset.rom = rom;
  const card = {
    root,
    name: element("h3", "card-name", root),
    rom: element("p", "card-rom", root),
    value: element("p", "card-value", root),
    detail: element("p", "card-detail", root),
    alarm: element("p", "card-alarm", root),
    age: element("p", "card-age", root),
    limits: element("p", "card-limits", root),
    adapter: element("p", "card-adapter", root),
    csv: element("a", "card-csv", root),
  };
  card.csv.textContent = "CSV";
  card.csv.download = `zorvane-${rom}.csv`;
  // A name is the user's text: isolated, so a right-to-left mark in it cannot turn the rest around.
  card.nameText = element("bdi", "", card.name);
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
  card.nameText.textContent = sensor.name || sensor.rom;
  card.rom.hidden = !sensor.name;
  card.name.style.setProperty("--series", colourOf(sensor));
  if (failed) {
    const [plain, line] = reasonOf(sensor.status);
    card.value.textContent = _(plain);
    card.value.classList.add("reason");
    card.detail.textContent = `${sensor.status}: ${_(line)}`;
  } else {
    card.value.textContent = temperatureText(sensor.celsius);
    card.value.classList.remove("reason");
    card.detail.textContent = "";
  }
  card.detail.hidden = !failed;
  card.alarm.textContent = sensor.alarm
    ? fill(_("Тревога: {}"), kAlarmTexts[sensor.alarm] ? _(kAlarmTexts[sensor.alarm]) : sensor.alarm)
    : "";
  card.alarm.hidden = !sensor.alarm;
  card.limits.textContent = limitsText(sensor);
  card.limits.hidden = !card.limits.textContent;
  card.adapterText.textContent = sensor.adapter || "";
  card.adapter.title = sensor.adapter || "";
  card.csv.title = _("Показания за период графика, в CSV");
}

// The chart's range of one sensor, as the points the chart asks for. A sensor with an `id` is asked by it:
// its place's history goes on across the probes that measured it.
function historyQuery(sensor, to) {
  const from = to - kRangesMs[page.range];
  const points = Math.min(kMaxPoints, Math.max(100, document.getElementById("charts").clientWidth));
  const which = sensor.id ? `id=${encodeURIComponent(sensor.id)}` : `rom=${encodeURIComponent(sensor.rom)}`;
  return `${which}&from=${Math.floor(from / 1000)}&to=${Math.ceil(to / 1000)}&points=${points}`;
}

// The age shown is that of the last good reading, which is what the value (or its absence) stands on; the
// title tells when it was and when the last attempt was. Ages run on between answers, so a page that
// lost zorvaned shows its readings growing old.
function refreshAges() {
  const elapsed = (performance.now() - page.receivedAt) / 1000;
  const now = serviceNowMs();
  for (const sensor of page.sensors) {
    const card = page.cards.get(sensor.rom);
    if (!card) continue;
    card.csv.href = `/api/history.csv?${historyQuery(sensor, now)}`;
    const attempted = sensor.time && typeof sensor.age_s === "number";
    const good = attempted && sensor.last_good ? Date.parse(sensor.last_good) : NaN;
    if (Number.isNaN(good)) {
      card.age.textContent = attempted ? _("Показаний ещё не было") : _("Ещё не читался");
      card.age.title = attempted ? fill(_("Последняя попытка: {}"), page.formats.dayHour.format(new Date(sensor.time))) : "";
      card.root.classList.remove("stale");
      continue;
    }
    const goodAge = sensor.age_s + (Date.parse(sensor.time) - good) / 1000 + elapsed;
    const period = page.periods.get(sensor.adapter) || 0;
    const stale = sensor.status !== "ok" && goodAge > Math.max(kStaleAtLeastS, kStalePeriods * period);
    card.root.classList.toggle("stale", stale);
    const when = page.formats.dayHour.format(new Date(good));
    if (stale) card.age.textContent = fill(_("{} (последнее в {})"), silenceText(goodAge), when);
    else if (sensor.status !== "ok") card.age.textContent = fill(_("Последнее показание {}"), ageText(goodAge));
    else card.age.textContent = ageText(goodAge);
    card.age.title = fill(_("Последнее показание: {}; последняя попытка: {}"), when,
                          page.formats.dayHour.format(new Date(sensor.time)));
  }
}

function showSensors(sensors) {
  const box = document.getElementById("cards");
  const seen = new Set();
  sensors.slice().sort(displayOrder).forEach((sensor, index) => {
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

// The line on the service's answers: when the last came, or why none came.
function showConnection() {
  const c = page.connection;
  if (!c) return;
  if (c.ok) setConnection(true, fill(_("Обновлено в {}"), page.formats.clock.format(c.at)));
  else setConnection(false, fill(_("Нет связи с zorvaned ({}); показаны последние данные"), c.why));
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
function localTicks(min, max) {
  const step = kTickStepsMs.find((s) => (max - min) / s <= kMaxTicks) || kTickStepsMs[kTickStepsMs.length - 1];
  const offset = new Date(min).getTimezoneOffset() * 60e3;
  const ticks = [];
  for (let t = Math.ceil((min - offset) / step) * step + offset; t <= max; t += step) ticks.push({ value: t });
  return ticks;
}

function tickText(value, scale) {
  const date = new Date(value);
  const span = scale.max - scale.min;
  if (span > 2 * 24 * 3600e3) return page.formats.day.format(date);
  return span < kMaxTicks * 60e3 ? page.formats.clock.format(date) : page.formats.hourMinute.format(date);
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

// Each line's limits, dashed across the chart in its colour, while the line is shown.
const limitLines = {
  id: "zorvaneLimits",
  afterDatasetsDraw(chart) {
    const { ctx, chartArea, scales } = chart;
    ctx.save();
    ctx.setLineDash([6, 4]);
    ctx.lineWidth = 1.5;
    chart.data.datasets.forEach((dataset, i) => {
      if (!chart.isDatasetVisible(i)) return;
      for (const limit of dataset.limits || []) {
        const y = scales.y.getPixelForValue(inUnit(limit));
        if (y < chartArea.top || y > chartArea.bottom) continue;
        ctx.strokeStyle = dataset.borderColor;
        ctx.beginPath();
        ctx.moveTo(chartArea.left, y);
        ctx.lineTo(chartArea.right, y);
        ctx.stroke();
      }
    });
    ctx.restore();
  },
};

function makeChart(canvas) {
  return new Chart(canvas, {
    type: "line",
    data: { datasets: [] },
    plugins: [limitLines],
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
            scale.ticks = localTicks(scale.min, scale.max);
          },
          ticks: { maxRotation: 0, callback: function (value) { return tickText(value, this); } },
        },
        y: { title: { display: true, text: unitText() } },
      },
      plugins: {
        legend: {
          position: "bottom",
          // The line a click hid stays hidden through the redraws that follow.
          onClick: (event, item, legend) => {
            const rom = legend.chart.data.datasets[item.datasetIndex].rom;
            if (page.hidden.has(rom)) page.hidden.delete(rom);
            else page.hidden.add(rom);
            legend.chart.setDatasetVisibility(item.datasetIndex, !page.hidden.has(rom));
            legend.chart.update("none");
          },
        },
        tooltip: {
          callbacks: {
            title: (items) => (items.length ? page.formats.dayHour.format(new Date(items[0].parsed.x)) : ""),
            label: (item) => `${item.dataset.label}: ${numberText(item.parsed.y)} ${unitText()}`,
          },
        },
      },
    },
  });
}

// The span of °C a series covers, its limits included, so a band is seen whole.
function spanOf(series) {
  const values = series.data.map((p) => p.y).filter((y) => y !== null).concat(series.limits);
  return values.length ? [Math.min(...values), Math.max(...values)] : null;
}

// Groups of series whose readings lie close together, lowest first; a series without readings or limits
// joins the first group.
function groupsOf(series) {
  const spans = series.map((s) => ({ series: s, span: spanOf(s) }));
  const known = spans.filter((s) => s.span).sort((a, b) => a.span[0] - b.span[0]);
  const groups = [];
  for (const s of known) {
    const last = groups[groups.length - 1];
    if (last && Math.max(last.span[1], s.span[1]) - last.span[0] <= kOneChartSpanC) {
      last.series.push(s.series);
      last.span[1] = Math.max(last.span[1], s.span[1]);
    } else {
      groups.push({ series: [s.series], span: s.span.slice() });
    }
  }
  const unknown = spans.filter((s) => !s.span).map((s) => s.series);
  if (!groups.length) groups.push({ series: [], span: null });
  groups[0].series.push(...unknown);
  return groups.map((g) => g.series);
}

// The charts' boxes, one per group, made again only when the groups change.
function chartsFor(groups) {
  const key = groups.map((g) => g.map((s) => s.rom).join(",")).join(" | ");
  if (page.charts.key === key) return page.charts;
  for (const c of page.charts) {
    c.chart.destroy();
    c.box.remove();
  }
  const area = document.getElementById("charts");
  page.charts = groups.map((group) => {
    const box = element("div", "chart-box", area);
    const canvas = element("canvas", "", box);
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", fill(_("Температура: {}"), group.map((s) => s.label).join(", ")));
    return { roms: group.map((s) => s.rom), box, chart: makeChart(canvas) };
  });
  page.charts.key = key;
  return page.charts;
}

function drawCharts(from, to) {
  const groups = groupsOf(page.series);
  const charts = chartsFor(groups);
  // The time axis spans the data when there is less of it than the range.
  const first = Math.min(...page.series.flatMap((s) => s.data.filter((p) => p.y !== null).map((p) => p.x)));
  const min = Number.isFinite(first) && first > from ? first : from;
  charts.forEach((c, g) => {
    c.chart.data.datasets = c.roms.map((rom) => {
      const series = page.series.find((s) => s.rom === rom);
      const colour = colourOf(series);
      return {
        rom,
        label: series.label,
        limits: series.limits,
        data: series.data.map((p) => ({ x: p.x, y: p.y === null ? null : inUnit(p.y) })),
        hidden: page.hidden.has(rom),
        borderColor: colour,
        backgroundColor: colour,
      };
    });
    c.chart.options.scales.x.min = min;
    c.chart.options.scales.x.max = to;
    // The y-axis holds the limits too, so a band shows whole even while every reading is inside it.
    const limits = groups[g].flatMap((series) => series.limits).map(inUnit);
    const y = c.chart.options.scales.y;
    y.suggestedMin = limits.length ? Math.min(...limits) : undefined;
    y.suggestedMax = limits.length ? Math.max(...limits) : undefined;
    y.title.text = unitText();
    c.chart.update("none");
  });
}

async function refreshChart(force) {
  if (typeof Chart === "undefined" || page.chartBusy) return;
  const key = `${page.range} ${newestReading()}`;
  // A range chosen while another was being fetched is drawn at the next poll, without waiting its turn.
  const sameRange = page.chartKey.startsWith(`${page.range} `);
  const due = key !== page.chartKey && performance.now() - page.chartDrawnAt >= kChartRefreshMs[page.range];
  if (!force && sameRange && !due) return;
  page.chartBusy = true;
  try {
    const to = serviceNowMs();
    const from = to - kRangesMs[page.range];
    const sensors = page.sensors.slice().sort(displayOrder);
    const answers = await Promise.all(sensors.map((s) => getJson(`/api/history?${historyQuery(s, to)}`)));
    page.series = sensors.map((s, i) => ({
      rom: s.rom,
      order: s.order,
      label: s.name || s.rom,
      limits: [s.low, s.high].filter((l) => typeof l === "number"),
      // A failed read is null: Chart.js leaves a gap there.
      data: answers[i].points.map(([t, c]) => ({ x: t, y: c })),
    }));
    drawCharts(from, to);
    const any = page.series.some((series) => series.data.some((p) => p.y !== null));
    chartNote(any ? "" : _("За этот период показаний нет."));
    page.chartKey = key;
    page.chartDrawnAt = performance.now();
  } catch (error) {
    chartNote(fill(_("График не обновлён: {}"), error.message));
  } finally {
    page.chartBusy = false;
  }
}

// What zorvaned says of its adapters and its history, when something is wrong there.
function problemsOf(health) {
  const problems = [];
  for (const a of health.adapters || []) {
    if (a.alarm)
      problems.push(fill(_("Тревога: адаптер {} не открыт уже несколько опросов (отключён?); его датчики не читаются"), a.adapter));
    else if (a.state === "down")
      problems.push(fill(_("Адаптер {} не открыт (отключён?): zorvaned открывает его снова каждую секунду"), a.adapter));
  }
  const history = health.history;
  if (history && history.state !== "ok") {
    const why = history.disk_full ? _("диск заполнен") : history.error || _("ошибка записи");
    problems.push(fill(_("История не записывается ({}): показания идут, запись возобновится сама"), why));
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

// One line per change: when, what, of which sensor (or adapter), on or off, at which reading.
function showEvents() {
  const list = document.getElementById("events");
  const names = new Map(page.sensors.map((s) => [s.rom, s.name]));
  list.replaceChildren(...page.events.slice().reverse().map((e) => {
    const item = document.createElement("li");
    item.dataset.kind = e.kind;
    item.dataset.state = e.state;
    const what = kAlarmTexts[e.kind] ? _(kAlarmTexts[e.kind]) : e.kind;
    const whose = e.rom ? e.name || names.get(e.rom) || e.rom : e.adapter;
    const value = typeof e.celsius === "number" ? `, ${temperatureText(e.celsius)}` : "";
    const time = element("time", "", item);
    time.dateTime = e.time;
    time.textContent = page.formats.dayHour.format(new Date(e.time));
    const text = element("span", "", item);
    text.textContent = " " + fill(e.state === "on" ? _("{}: тревога «{}» включена{}") : _("{}: тревога «{}» снята{}"),
                                  whose, what, value);
    return item;
  }));
  document.getElementById("no-events").hidden = page.events.length > 0;
}

async function refreshEvents() {
  if (performance.now() - page.eventsAt < kEventsEveryMs) return;
  page.eventsAt = performance.now();
  const to = serviceNowMs();
  try {
    page.events = await getJson(`/api/alarms?from=${Math.floor((to - kEventsSpanMs) / 1000)}&limit=${kEventsShown}`);
    showEvents();
  } catch (error) {
    // The history may be away (a full disk): the cards say so; the list keeps what it had.
  }
}

async function poll() {
  if (page.polling) return;
  page.polling = true;
  try {
    const [sensors, health] = await Promise.all([getJson("/api/sensors"), getJson("/api/health")]);
    page.health = health;
    showProblems(problemsOf(health));
    page.periods = new Map((health.adapters || []).map((a) => [a.adapter, a.period_s]));
    page.sensors = sensors;
    page.receivedAt = performance.now();
    showSensors(sensors);
    page.connection = { ok: true, at: new Date() };
    showConnection();
    refreshChart(false);
    refreshEvents();
  } catch (error) {
    page.connection = { ok: false, why: error.message };
    showConnection();
  } finally {
    page.polling = false;
  }
  refreshAges();
}

function pressOnly(selector, attribute, value) {
  for (const button of document.querySelectorAll(selector))
    button.setAttribute("aria-pressed", String(button.dataset[attribute] === value));
}

function chooseRange(range) {
  page.range = range;
  pressOnly(".ranges button", "range", range);
  refreshChart(true);
}

// The first of ours among the browser's languages, else the page's own Russian.
function browserLanguage() {
  for (const tag of navigator.languages || [navigator.language || ""]) {
    if (tag.toLowerCase().startsWith("en")) return "en";
    if (tag.toLowerCase().startsWith("ru")) return "ru";
  }
  return "ru";
}

function englishLocale() {
  return (navigator.languages || []).find((tag) => tag.toLowerCase().startsWith("en")) || "en-GB";
}

function remember(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (error) {
    // A browser that keeps nothing still shows the choice until the page is left.
  }
}

function remembered(key) {
  try {
    return localStorage.getItem(key);
  } catch (error) {
    return null;
  }
}

// The page in `language`: its fixed texts (their Russian kept in the element), the cards, the charts.
async function chooseLanguage(language, keep) {
  if (language === "en" && !page.english) {
    try {
      page.english = await getJson("/static/lang-en.json");
    } catch (error) {
      language = "ru";  // no catalog: the page's own texts
    }
  }
  page.language = language;
  page.texts = language === "en" ? page.english : {};
  page.formats = formatsFor(language === "en" ? englishLocale() : "ru-RU");
  document.documentElement.lang = language;
  for (const e of document.querySelectorAll("[data-i18n]")) {
    if (e.dataset.i18n === "") e.dataset.i18n = e.textContent.trim();
    e.textContent = _(e.dataset.i18n);
  }
  for (const e of document.querySelectorAll("[data-i18n-label]")) e.setAttribute("aria-label", _(e.dataset.i18nLabel));
  pressOnly(".languages button", "lang", language);
  if (keep) remember(kLanguageKey, language);
  redraw();
}

// Everything drawn again in the chosen language and unit.
function redraw() {
  if (page.health) showProblems(problemsOf(page.health));
  showConnection();
  showSensors(page.sensors);
  refreshAges();
  showEvents();
  if (page.series.length) drawCharts(serviceNowMs() - kRangesMs[page.range], serviceNowMs());
  for (const c of page.charts) c.chart.update("none");
}

function chooseUnit(unit) {
  page.unit = unit === "F" ? "F" : "C";
  remember(kUnitKey, page.unit);
  pressOnly(".units button", "unit", page.unit);
  redraw();
}

function start() {
  for (const button of document.querySelectorAll(".ranges button"))
    button.addEventListener("click", () => chooseRange(button.dataset.range));
  for (const button of document.querySelectorAll(".units button"))
    button.addEventListener("click", () => chooseUnit(button.dataset.unit));
  for (const button of document.querySelectorAll(".languages button"))
    button.addEventListener("click", () => chooseLanguage(button.dataset.lang, true));
  chooseUnit(remembered(kUnitKey) || "C");
  const language = remembered(kLanguageKey);
  chooseLanguage(language === "en" || language === "ru" ? language : browserLanguage(), false);
  if (typeof Chart === "undefined") {
    chartNote(_("График недоступен: zorvaned не отдал библиотеку графиков (пакет libjs-chart.js)."));
  } else {
    // The axes and the legend in the page's own colours (light or dark).
    const style = getComputedStyle(document.documentElement);
    Chart.defaults.color = style.getPropertyValue("--muted").trim();
    Chart.defaults.borderColor = style.getPropertyValue("--border").trim();
  }
  poll();
  setInterval(poll, kPollMs);
}

// What the charts hold, per sensor: its label, the number of points with a reading, the chart it is on
// and whether it is shown.
window.zorvanePage = {
  chartSeries: () =>
    page.series.map((s) => ({ rom: s.rom, label: s.label, points: s.data.filter((p) => p.y !== null).length })),
  charts: () =>
    page.charts.map((c) => ({
      roms: c.roms,
      shown: c.roms.filter((rom, i) => c.chart.isDatasetVisible(i)),
      xMin: c.chart.scales.x.min,
      xMax: c.chart.scales.x.max,
      legend: c.chart.legend.legendHitBoxes.map((b) => ({ left: b.left, top: b.top, width: b.width, height: b.height })),
    })),
};

document.addEventListener("DOMContentLoaded", start);
