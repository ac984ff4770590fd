// The usage zorvane-cli prints for --help: the whole program's, or one command's for COMMAND --help. Each
// command's lines are written once here and serve both.
#include <string>
#include <string_view>

#include "common/translate.h"
#include "tools/cli/arguments.h"

namespace zorvane::cli {

namespace {

// One row feeds both forms of the usage: a single command's help uses every text but the summary,
// and the whole program's usage every text but the description. The pointers refer to string
// literals, so the table owns nothing.
struct CommandHelp {
    Command command;
    // Starts with the command's name, at most six characters long and followed by a space, because
    // helpText splits and pads the text there. It stays ASCII, since the column arithmetic counts
    // bytes.
    const char* synopsis;     // after "zorvane-cli "
    const char* summary;      // one line, for the whole program's usage
    const char* description;  // what the command does
    // Ends with its own line end; helpText adds one more, which leaves a single blank line before
    // the next section. Options follow the same rule.
    const char* options;      // the command's own options, or empty
    // Each example carries its own indent and line end, since the whole program's usage joins the
    // examples of all commands with nothing in between.
    const char* examples;
};

constexpr CommandHelp kCommands[] = {
    {Command::list, "list PORT", translatable("все устройства на шине, по строке на каждое"),
     translatable(
         R"(Ищет устройства на шине и печатает по строке на каждое: ROM, семейство, питание (внешнее или
паразитное) и разрешение термометра.
)"),
     "", "  zorvane-cli list /dev/ttyUSB0\n"},
    {Command::read, "read PORT [ROM...]",
     translatable("преобразование, затем чтение всех устройств (или указанных)"),
     translatable(R"(Запускает преобразование на всех термометрах сразу, дожидается его конца и читает каждый
термометр (или только указанные ROM; повторённый ROM читается один раз).
)"),
     "", "  zorvane-cli read COM7 --format csv\n  zorvane-cli read /dev/ttyUSB0 28FF112233440014\n"},
    {Command::log, "log PORT [ROM...] --every SECONDS [--count N] [--output FILE]",
     translatable("журнал показаний с заданным периодом"),
     translatable(R"(Раз в период читает все термометры (или указанные) и выводит по строке на каждый. Без ROM
шина просматривается при старте, когда датчик замолчал, и иначе раз в 10 минут, так что новый
датчик попадает в журнал. Отключённый и вновь подключённый адаптер открывается заново; пока его
нет, каждый период даёт по строке с ошибкой на каждый датчик.
)"),
     translatable(
         R"(  --every SECONDS           период журнала, не меньше 0.1; показания в моменты старт + k × период,
                            первое сразу, опоздавший период пропускается
  --count N                 сколько периодов записать (без него — до Ctrl+C)
  --output FILE             дописывать журнал в обычный файл (/dev/stdout — в стандартный вывод);
                            без --format в файл пишется CSV, для имён .json и .jsonl — JSON Lines;
                            новый или пустой файл получает заголовок, файл с другим заголовком
                            не трогается, оборванная последняя строка отрезается
)"),
     "  zorvane-cli log /dev/ttyUSB0 --every 60 --output temperatures.csv\n"},
    {Command::config,
     "config PORT ROM [--resolution 9|10|11|12] [--alarm-low C] [--alarm-high C] [--persist]",
     translatable("разрешение и пределы тревоги термометра: показать или записать"),
     translatable(R"(Без настроек показывает действующие: разрешение, нижний и верхний пределы тревоги в целых
°C и питание. С настройками записывает их в блокнот термометра, читает обратно и сверяет каждый
байт. --persist затем сохраняет их в EEPROM, только если EEPROM (прочитанная командой Recall)
хранит другие, и проверяет запись повторным Recall; без --persist EEPROM не трогается. Датчик с
паразитным питанием для --persist не годится: пассивный адаптер не даёт сильной подтяжки.
Устройство, не сохранившее настройки (у клонов бывает EEPROM, которая ничего не хранит или
выдерживает лишь несколько записей), — ошибка с кодом 1.
)"),
     translatable(
         R"(  --resolution BITS         разрешение: 9, 10, 11 или 12 бит (93,75 / 187,5 / 375 / 750 мс)
  --alarm-low C             нижний предел тревоги, целые °C от -55 до 125
  --alarm-high C            верхний предел тревоги, не ниже нижнего
  --persist                 сохранить настройки в EEPROM (переживают отключение питания)
)"),
     "  zorvane-cli config /dev/ttyUSB0 28FF112233440014 --resolution 10 --alarm-low 5 --alarm-high 30\n"
     "  zorvane-cli config COM7 28FF112233440014 --persist --format json\n"},
    {Command::alarms, "alarms PORT", translatable("термометры в тревоге: температура вне пределов"),
     translatable(R"(Запускает преобразование на всех термометрах, затем ищет командой Alarm Search те, у кого
температура в целых градусах не ниже верхнего предела или не выше нижнего, и печатает по строке
на каждый: время, ROM, температуру и пределы (CSV: time,rom,celsius,alarm_low,alarm_high,error).
Если в тревоге никого нет, строк нет и код выхода 0.
)"),
     "", "  zorvane-cli alarms /dev/ttyUSB0 --format csv\n"},
    {Command::doctor, "doctor PORT", translatable("проверка адаптера, линии и каждого устройства по шагам"),
     translatable(
         R"(Проверяет по шагам порт, эхо адаптера, задержку ответа, импульс присутствия, поиск и каждый
термометр (питание, блокнот, время преобразования); для каждой неудачи называет вероятную
причину и что сделать.
)"),
     "", "  zorvane-cli doctor /dev/ttyUSB0\n"},
};

constexpr const char* kCommonOptions = translatable(R"(Общие параметры:
  --format table|csv|json   вид вывода: выровненная таблица (по умолчанию), CSV с заголовком
                            (time,rom,celsius,error), JSON Lines (по объекту на показание)
  --fahrenheit              градусы Фаренгейта (в CSV и JSON поле fahrenheit)
  --precise                 время строк с миллисекундами (иначе целые секунды)
  --retries N               сколько раз повторять неудачное чтение (по умолчанию 3)
  -h, --help                справка (COMMAND --help — справка по команде)
  --version                 версия программы
)");

constexpr const char* kNames = translatable(
    R"(PORT — последовательный порт адаптера: COM7, а в Linux также путь к устройству (/dev/ttyUSB0,
./tty) или имя устройства в /dev (ttyUSB0).
ROM — 16 шестнадцатеричных цифр в порядке шины, код семейства первым, CRC последним, как их
печатает list (28FF112233440014); регистр не важен.
)");

constexpr const char* kExitStatus = translatable(
    R"(Код выхода: 0 — все запрошенные устройства прочитаны (для doctor: все проверки пройдены);
1 — какое-то устройство не прочитано, порт не удалось использовать или вывод не записан;
2 — ошибка в аргументах.
)");

}  // namespace

std::string helpText(Command command) {
    for (const auto& help : kCommands) {
        if (help.command != command) continue;
        std::string text = fill(tr("Использование: zorvane-cli {}\n"), {help.synopsis});
        text.append("\n").append(tr(help.description)).append("\n");
        if (*help.options) text.append(tr("Параметры:\n")).append(tr(help.options)).append("\n");
        return text.append(tr(kCommonOptions))
            .append("\n")
            .append(tr(kNames))
            .append("\n")
            .append(tr("Пример:\n"))
            .append(help.examples)
            .append("\n")
            .append(tr(kExitStatus));
    }
    // Short synopses are followed by the summary on the same line; a long one has it on the next.
    constexpr std::size_t kSummaryColumn = 50;
    constexpr std::size_t kNameWidth = 6;
    std::string text = tr("Использование:\n");
    std::string options, examples;
    for (const auto& help : kCommands) {
        // The commands' names padded to one width, so their arguments line up.
        const std::string synopsis = help.synopsis;
        const std::size_t nameEnd = synopsis.find(' ');
        const std::string line = "  zorvane-cli " + synopsis.substr(0, nameEnd) +
                                 std::string(kNameWidth - nameEnd, ' ') + synopsis.substr(nameEnd);
        text += line.size() < kSummaryColumn ? line + std::string(kSummaryColumn - line.size(), ' ')
                                             : line + "\n" + std::string(kSummaryColumn, ' ');
        text.append(tr(help.summary)).append("\n");
        if (*help.options) options += tr(help.options);
        examples += help.examples;
    }
    // The common options under the program's own heading: their list without its first line.
    const std::string_view common = tr(kCommonOptions);
    return text.append("\n")
        .append(tr("Параметры:\n"))
        .append(options)
        .append(common.substr(common.find('\n') + 1))
        .append("\n")
        .append(tr(kNames))
        .append("\n")
        .append(tr("Примеры:\n"))
        .append(examples)
        .append("\n")
        .append(tr(kExitStatus))
        .append("\n")
        .append(tr("Справка по команде: zorvane-cli COMMAND --help, например zorvane-cli log --help.\n"));
}

}  // namespace zorvane::cli
