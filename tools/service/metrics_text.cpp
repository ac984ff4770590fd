#include "tools/service/metrics_text.h"

#include "common/translate.h"
#include "tools/service/number_text.h"

namespace zorvane::service {
namespace {

// A label value with backslash, double quote and line feed escaped, as the format asks.
std::string escaped(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string number(double value) {
    return shortestText(value);
}

// rom="…",name="…",adapter="…" and id="…" when it has one; an unnamed sensor has an empty name, which
// Prometheus treats as none.
std::string sensorLabels(const SensorLabels& s) {
    std::string out = "rom=\"" + escaped(s.rom) + "\",name=\"" + escaped(s.name.value_or("")) +
                      "\",adapter=\"" + escaped(s.adapter) + "\"";
    if (s.id) out += ",id=\"" + escaped(*s.id) + "\"";
    return out;
}

std::string sensorLabels(const SensorSnapshot& s) {
    return sensorLabels(SensorLabels{s.rom, s.name, s.adapter, s.id});
}

// adapter="…" and id="…" when it has one.
std::string adapterLabels(const AdapterSnapshot& a) {
    std::string out = "adapter=\"" + escaped(a.port) + "\"";
    if (a.id) out += ",id=\"" + escaped(*a.id) + "\"";
    return out;
}

void header(std::string& out, const char* metric, const char* type, const char* help) {
    out += std::string("# HELP ") + metric + " " + help + "\n# TYPE " + metric + " " + type + "\n";
}

}  // namespace

std::string metricsText(const StateView& view) {
    std::string out;
    header(out, "zorvane_temperature_celsius", "gauge",
           tr("Температура последнего опроса, °C; нет значения, если чтение не удалось."));
    for (const auto& s : view.sensors)
        if (s.celsius)
            out += "zorvane_temperature_celsius{" + sensorLabels(s) + "} " + number(*s.celsius) + "\n";

    // The same time under two names: the first one's for the rules already written on it.
    for (const char* metric : {"zorvane_reading_timestamp_seconds", "zorvane_last_good_timestamp_seconds"}) {
        header(out, metric, "gauge", tr("Время последнего удачного чтения, секунды Unix."));
        for (const auto& s : view.sensors)
            if (s.lastGoodMs)
                out += std::string(metric) + "{" + sensorLabels(s) + "} " +
                       number(static_cast<double>(*s.lastGoodMs) / 1000.0) + "\n";
    }

    header(out, "zorvane_alarm_low_celsius", "gauge", tr("Нижний порог тревоги low, °C."));
    for (const auto& s : view.sensors)
        if (s.low) out += "zorvane_alarm_low_celsius{" + sensorLabels(s) + "} " + number(*s.low) + "\n";
    header(out, "zorvane_alarm_high_celsius", "gauge", tr("Верхний порог тревоги high, °C."));
    for (const auto& s : view.sensors)
        if (s.high) out += "zorvane_alarm_high_celsius{" + sensorLabels(s) + "} " + number(*s.high) + "\n";

    header(out, "zorvane_read_errors_total", "counter",
           tr("Неудачные чтения с запуска службы, по причинам."));
    for (const auto& e : view.errors)
        out += "zorvane_read_errors_total{" + sensorLabels(e.sensor) + ",reason=\"" + escaped(e.reason) +
               "\"} " + std::to_string(e.count) + "\n";

    header(out, "zorvane_alarm", "gauge", tr("1, пока тревога этого вида включена."));
    for (const auto& a : view.alarms)
        for (std::size_t k = 0; k < std::size(kAlarmKinds); ++k)
            out += "zorvane_alarm{" + sensorLabels(a.sensor) + ",kind=\"" + alarmKindName(kAlarmKinds[k]) +
                   "\"} " + (a.on[k] ? "1" : "0") + "\n";

    header(out, "zorvane_adapter_up", "gauge", tr("1, если порт адаптера был открыт в последнем опросе."));
    for (const auto& a : view.adapters)
        out += "zorvane_adapter_up{" + adapterLabels(a) + "} " + (a.up ? "1" : "0") + "\n";
    header(out, "zorvane_adapter_alarm", "gauge",
           tr("1, пока включена тревога adapter: порт адаптера не открыт уже missing_after опросов."));
    for (const auto& a : view.adapters)
        out += "zorvane_adapter_alarm{" + adapterLabels(a) + "} " + (a.alarm ? "1" : "0") + "\n";

    header(
        out, "zorvane_config_last_reload_successful", "gauge",
        tr("0, если последнее перечитывание конфигурации отвергнуто и служба работает с прежней; иначе 1."));
    out += std::string("zorvane_config_last_reload_successful ") + (view.config.refusedMs ? "0" : "1") + "\n";
    header(out, "zorvane_config_read_timestamp_seconds", "gauge",
           tr("Когда прочитан файл действующей конфигурации, секунды Unix."));
    out += "zorvane_config_read_timestamp_seconds " +
           number(static_cast<double>(view.config.readMs) / 1000.0) + "\n";

    header(out, "zorvane_round_duration_seconds", "histogram",
           tr("Длительность опроса: от начала до последнего чтения, секунды."));
    for (const auto& a : view.adapters) {
        const std::string adapter = adapterLabels(a);
        for (std::size_t i = 0; i < kRoundDurationBucketCount; ++i)
            out += "zorvane_round_duration_seconds_bucket{" + adapter + ",le=\"" +
                   number(kRoundDurationBuckets[i]) + "\"} " + std::to_string(a.durationBucketCounts[i]) +
                   "\n";
        out += "zorvane_round_duration_seconds_bucket{" + adapter + ",le=\"+Inf\"} " +
               std::to_string(a.rounds) + "\n";
        out += "zorvane_round_duration_seconds_sum{" + adapter + "} " + number(a.durationSumSeconds) + "\n";
        out += "zorvane_round_duration_seconds_count{" + adapter + "} " + std::to_string(a.rounds) + "\n";
    }
    return out;
}

}  // namespace zorvane::service
