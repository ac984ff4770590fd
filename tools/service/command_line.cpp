#include "tools/service/command_line.h"

#include <string_view>

#include "common/translate.h"

namespace zorvane::service {

std::variant<CommandLine, std::string> parseCommandLine(int argc, const char* const* argv) {
    CommandLine out;
    std::string user;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inlineValue = true;
        }
        std::string* target = arg == "--config"     ? &out.configFile
                              : arg == "--page-dir" ? &out.pageDir
                              : arg == "--chart-js" ? &out.chartJs
                              : arg == "--user"     ? &user
                                                    : nullptr;
        if (target) {
            if (!inlineValue) {
                if (i + 1 >= argc) return fill(tr("{}: не указано значение"), {arg});
                value = argv[++i];
            }
            if (value.empty()) return fill(tr("{}: пустое значение"), {arg});
            *target = value;
            continue;
        }
        if (arg == "--test-alarm") {
            out.testAlarm = true;
            // Its ROM is optional: the next argument when it is no option.
            if (inlineValue)
                out.testRom = value;
            else if (i + 1 < argc && argv[i + 1][0] != '-')
                out.testRom = argv[++i];
            if (out.testRom && out.testRom->empty()) return fill(tr("{}: пустое значение"), {arg});
            continue;
        }
        bool* flag = arg == "--check"                 ? &out.check
                     : arg == "--help" || arg == "-h" ? &out.help
                     : arg == "--version"             ? &out.version
                                                      : nullptr;
        if (!flag) return fill(tr("неизвестный параметр «{}» (см. zorvaned --help)"), {argv[i]});
        if (inlineValue) return fill(tr("{}: параметр без значения"), {arg});
        *flag = true;
    }
    if (out.check && out.testAlarm) return tr("--check и --test-alarm: только что-то одно");
    if (!user.empty()) {
        if (!out.check && !out.testAlarm) return tr("--user: только вместе с --check или --test-alarm");
        out.user = user;
    }
    return out;
}

const char* helpText() {
    return tr(
        R"(Использование: zorvaned [--config ФАЙЛ] [--check | --test-alarm [ROM]] [--user ИМЯ] [--page-dir КАТАЛОГ]
                [--chart-js ФАЙЛ]
Служба наблюдения за термометрами 1-Wire: опрашивает каждый адаптер из конфигурации по своему
расписанию, хранит историю в SQLite, следит за порогами тревог и отдаёт показания по HTTP
(страница, /metrics для Prometheus, /api/sensors, /api/history, /api/health).
Работает на переднем плане и пишет по строке на каждое событие в стандартный поток ошибок.

Параметры:
  --config ФАЙЛ      файл конфигурации TOML (по умолчанию /etc/zorvane/zorvaned.toml)
  --check            только проверить конфигурацию: код 0, если она верна, иначе 2
  --test-alarm [ROM] запустить команду тревоги один раз с ZORVANE_KIND=test (с ROM — с именем и
                     адаптером этого датчика) и показать, чем она завершилась: код 0, если кодом 0
  --user ИМЯ         с --check или --test-alarm от root: от имени этого пользователя (без него — от
                     имени владельца /var/lib/zorvane или пользователя zorvane, как работает служба)
  --page-dir КАТАЛОГ каталог страницы (index.html и её файлы под /static/)
  --chart-js ФАЙЛ    библиотека графиков, отдаваемая как /static/chart.js
  -h, --help         показать эту справку
      --version      показать версию

Коды завершения: 0 — остановлена сигналом SIGTERM или SIGINT; 1 — не удалось запуститься
(адрес HTTP занят); 2 — ошибка в параметрах или в конфигурации (с файлом, строкой и ключом).
)");
}

}  // namespace zorvane::service
