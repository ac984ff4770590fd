// The names of the failures: for machines (ASCII, stable) and for people (in the tools' language).
#include "thermometer/reading.h"

#include "common/translate.h"
#include "onewire/onewire.h"

namespace zorvane::thermometer {

const char* failureReason(Failure failure) {
    switch (failure) {
        case Failure::none:
            return "ok";
        case Failure::notThermometer:
            return "not_thermometer";
        case Failure::noPort:
            return "no_port";
        case Failure::noResponse:
            return "no_response";
        case Failure::exchange:
            return "exchange";
        case Failure::badCrc:
            return "bad_crc";
        case Failure::busLow:
            return "bus_low";
        case Failure::noAnswer:
            return "no_answer";
        case Failure::powerOn:
            return "power_on";
        case Failure::outOfRange:
            return "out_of_range";
        case Failure::conversionTimeout:
            return "conversion_timeout";
    }
    return "exchange";
}

const char* failureText(Failure failure) {
    switch (failure) {
        case Failure::none:
            return "";
        case Failure::notThermometer:
            return tr("Не термометр");
        case Failure::noPort:
            return linkStatusText(OW_ERR_NO_PORT);
        case Failure::noResponse:
            return linkStatusText(OW_ERR_NO_RESPONSE);
        case Failure::exchange:
            return linkStatusText(OW_ERR_EXCHANGE);
        case Failure::badCrc:
            return tr("Ошибка CRC в данных датчика");
        case Failure::busLow:
            return tr("Все байты 0x00: шина прижата к земле");
        case Failure::noAnswer:
            return tr("Все байты 0xFF: датчик не ответил");
        case Failure::powerOn:
            return tr("Датчик не выполнил преобразование (значение при включении питания, 85 °C)");
        case Failure::outOfRange:
            return tr("Значение вне диапазона датчика (-55..125 °C)");
        case Failure::conversionTimeout:
            return tr("Преобразование не закончилось в срок");
    }
    return linkStatusText(OW_ERR_EXCHANGE);
}

const char* linkStatusText(std::int32_t status) {
    return tr(OneWireErrorText(status));
}

Failure failureOfLinkStatus(std::int32_t status) {
    switch (status) {
        case OW_ERR_NO_PORT:
            return Failure::noPort;
        case OW_ERR_NO_RESPONSE:
            return Failure::noResponse;
        default:
            return Failure::exchange;
    }
}

}  // namespace zorvane::thermometer
