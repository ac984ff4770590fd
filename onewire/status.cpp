// The per-thread last-status register and the messages the user reads.
#include "common/translate.h"
#include "onewire/link_internal.h"

namespace {

using zorvane::translatable;

// A code set through setStatus is seen only by the same thread, and reading it does not clear it.
thread_local std::int32_t lastStatus = 0;

// The interface's own texts, always these; the tools show them in their language (tr()).
constexpr const char* kMessages[] = {
    translatable("Нет ошибок"),
    translatable("Нет открытого COM порта"),
    translatable("Нет ответа от '1-Wire' устройств"),
    translatable("Ошибка обмена данными"),
    translatable("Ошибка изменения скорости порта"),
    translatable("Ошибка при поиске '1-Wire' устройств"),
    translatable("Ошибка в аргументе функции"),
    translatable("Нет данных"),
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
