#include "common/translate.h"
#include "tools/service/command_line.h"

namespace zorvane::service {

std::string helpText() {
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
