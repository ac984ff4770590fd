// The per-thread last-status register and the messages the user reads.
#include "onewire/link_internal.h"

namespace {

// A code set through setStatus is seen only by the same thread, and reading it does not clear it.
thread_local std::int32_t lastStatus = 0;

// The status code is the index, so order matters: 4, a refused speed change, picks the fifth text.
constexpr const char* kMessages[] = {
    "Нет ошибок",
    "Нет открытого COM порта",
    "Нет ответа от '1-Wire' устройств",
    "Ошибка обмена данными",
    "Ошибка изменения скорости порта",
    "Ошибка при поиске '1-Wire' устройств",
    "Ошибка в аргументе функции",
    "Нет данных",
};

}  // namespace

namespace zorvane::onewire {

void setStatus(std::int32_t code) {
    lastStatus = code;
}

}  // namespace zorvane::onewire

std::int32_t OneWireLastError() {
    return lastStatus;
}

const char* OneWireErrorText(std::int32_t code) {
    constexpr std::int32_t count = sizeof kMessages / sizeof kMessages[0];
    // Codes outside 0..7, such as -1 or 8, give an empty string, never null.
    return code >= 0 && code < count ? kMessages[code] : "";
}
