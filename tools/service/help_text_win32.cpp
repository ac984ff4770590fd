#include "common/translate.h"
#include "tools/service/command_line.h"
#include "tools/service/service_paths.h"

namespace zorvane::service {

std::string helpText() {
    return fill(
        tr(R"(Использование: zorvaned.exe [--config ФАЙЛ] [--check | --test-alarm [ROM]] [--page-dir КАТАЛОГ]
                    [--chart-js ФАЙЛ]
Служба наблюдения за термометрами 1-Wire: опрашивает каждый адаптер из конфигурации по своему
расписанию, хранит историю в SQLite, следит за порогами тревог и отдаёт показания по HTTP
(страница, /metrics для Prometheus, /api/sensors, /api/history, /api/health).
Работает в окне консоли до Ctrl+C и пишет по строке на каждое событие в стандартный поток ошибок.

Параметры:
  --config ФАЙЛ      файл конфигурации TOML (по умолчанию {})
  --check            только проверить конфигурацию: код 0, если она верна, иначе 2
  --test-alarm [ROM] запустить команду тревоги один раз с ZORVANE_KIND=test (с ROM — с именем и
                     адаптером этого датчика) и показать, чем она завершилась: код 0, если кодом 0
  --page-dir КАТАЛОГ каталог страницы (по умолчанию page рядом с программой)
  --chart-js ФАЙЛ    библиотека графиков, отдаваемая как /static/chart.js (по умолчанию chart.js в
                     каталоге страницы)
  -h, --help         показать эту справку
      --version      показать версию

Коды завершения: 0 — остановлена (Ctrl+C или закрытие окна); 1 — не удалось
запуститься (адрес HTTP занят); 2 — ошибка в параметрах или в конфигурации (с файлом, строкой и ключом).
)"),
        {defaultConfigFile()});
}

}  // namespace zorvane::service
