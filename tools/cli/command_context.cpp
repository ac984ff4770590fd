#include "tools/cli/command_context.h"

#include "common/translate.h"
#include "onewire/onewire.h"
#include "platform/clock.h"
#include "platform/port_open_failure.h"
#include "tools/cli/doctor_platform.h"

namespace zorvane::cli {

std::int64_t CommandContext::nowMs() const {
    return wallStartMs + static_cast<std::int64_t>((platform::clockUs() - monoStartUs) / 1000);
}

thermometer::ReaderOptions CommandContext::readerOptions() const {
    return {retries, [this] { return nowMs(); }, stopRequested, {}};
}

void CommandContext::message(const std::string& line) const {
    if (progress) progress->clear();
    err.write(line + "\n");
}

void CommandContext::showProgress(const std::string& text) const {
    if (progress) progress->show(text);
}

bool CommandContext::print(const std::string& line) const {
    if (progress) progress->clear();
    if (outputLost) return false;
    if (out.write(line)) return true;
    outputLost = true;
    message(tr("Не удалось вывести результат: стандартный вывод закрыт или недоступен для записи"));
    return false;
}

std::string portOpenFailureText(const std::string& name) {
    return fill(tr("Порт {}: {}: {}"),
                {name, thermometer::linkStatusText(OW_ERR_NO_PORT), platform::portOpenFailureCause(name)});
}

OpenPort::OpenPort(const CommandContext& context, const std::string& name)
    : id_(static_cast<std::int32_t>(OneWireOpen(name.c_str(), OW_ANY_PORT))) {
    if (id_ == 0) context.message(portOpenFailureText(name));
}

OpenPort::~OpenPort() {
    if (id_ != 0) (void)OneWireClose(id_);
}

}  // namespace zorvane::cli
