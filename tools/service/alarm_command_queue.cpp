#include "tools/service/alarm_command_queue.h"

#include <algorithm>

#include "common/translate.h"

namespace zorvane::service {

std::string alarmKey(const AlarmEvent& event) {
    return (event.rom.empty() ? event.adapter : event.rom) + "/" + event.kind;
}

std::string describeAlarmEvent(const AlarmEvent& event) {
    std::string text = event.kind + " " + (event.on ? "on" : "off");
    // An adapter's alarm names its adapter; a test without a sensor names nothing.
    const std::string& subject = event.rom.empty() ? event.adapter : event.rom;
    if (!subject.empty()) text += " " + subject;
    return text;
}

std::vector<std::string> AlarmCommandQueue::push(const AlarmEvent& event) {
    std::vector<std::string> dropped;
    const std::string key = alarmKey(event);
    const auto sameAlarm = [&](const AlarmEvent& e) { return alarmKey(e) == key; };
    if (static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), sameAlarm)) >=
        kAlarmCommandQueuePerAlarm) {
        const auto oldest = std::find_if(events_.begin(), events_.end(), sameAlarm);
        dropped.push_back(
            fill(tr("команда тревоги не запущена для {}: у этой тревоги ждут более поздние изменения ({})"),
                 {describeAlarmEvent(*oldest), std::to_string(kAlarmCommandQueuePerAlarm)}));
        events_.erase(oldest);
    }
    if (events_.size() >= kAlarmCommandQueueLimit) {
        dropped.push_back(
            fill(tr("команда тревоги не запущена для {}: очередь переполнена ({} событий ждут)"),
                 {describeAlarmEvent(event), std::to_string(kAlarmCommandQueueLimit)}));
        return dropped;
    }
    events_.push_back(event);
    return dropped;
}

std::optional<AlarmEvent> AlarmCommandQueue::takeNext(const std::set<std::string>& busy) {
    const auto next = std::find_if(events_.begin(), events_.end(),
                                   [&](const AlarmEvent& e) { return busy.count(alarmKey(e)) == 0; });
    if (next == events_.end()) return std::nullopt;
    AlarmEvent event = std::move(*next);
    events_.erase(next);
    return event;
}

std::vector<AlarmEvent> AlarmCommandQueue::takeAll() {
    std::vector<AlarmEvent> all(std::make_move_iterator(events_.begin()),
                                std::make_move_iterator(events_.end()));
    events_.clear();
    return all;
}

}  // namespace zorvane::service
