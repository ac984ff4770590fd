#include "tools/cli/arguments.h"

namespace zorvane::cli {

const char* helpText() {
    return R"(Использование:
  zorvane-cli list   PORT                         все устройства на шине, по строке на каждое
  zorvane-cli read   PORT [ROM...]                преобразование, затем чтение всех устройств (или указанных)
  zorvane-cli log    PORT [ROM...] --every SECONDS [--count N] [--output FILE]
  zorvane-cli doctor PORT                         проверка адаптера, линии и каждого устройства по шагам

Параметры:
  --format table|csv|json   вид вывода: выровненная таблица (по умолчанию), CSV с заголовком
                            (time,rom,celsius,error), JSON Lines (по объекту на показание)
  --fahrenheit              градусы Фаренгейта (в CSV и JSON поле fahrenheit)
  --retries N               сколько раз повторять неудачное чтение (по умолчанию 3)
  --every SECONDS           период журнала; показания в моменты старт + k × период, опоздавший
                            период пропускается
  --count N                 сколько периодов записать (без него — до Ctrl+C)
  --output FILE             дописывать журнал в файл; новый или пустой файл получает заголовок,
                            файл с другим заголовком не трогается
  -h, --help                эта справка
  --version                 версия программы

PORT — последовательный порт адаптера: COM7, а в Linux также путь к устройству (/dev/ttyUSB0).
ROM — 16 шестнадцатеричных цифр в порядке шины, код семейства первым, CRC последним, как их
печатает list (28FF112233440014); регистр не важен.

Примеры:
  zorvane-cli list /dev/ttyUSB0
  zorvane-cli read COM7 --format csv
  zorvane-cli log /dev/ttyUSB0 --every 60 --output temperatures.csv --format csv
  zorvane-cli doctor /dev/ttyUSB0

Код выхода: 0 — все запрошенные устройства прочитаны (для doctor: все проверки пройдены);
1 — какое-то устройство не прочитано или порт не удалось использовать; 2 — ошибка в аргументах.
)";
}

}  // namespace zorvane::cli
