#include "tools/service/history_csv.h"

#include "common/iso_time.h"
#include "tools/service/number_text.h"

namespace zorvane::service {

std::string historyCsv(const std::string& rom, const std::vector<HistoryPoint>& points) {
    std::string out = "time,rom,celsius\r\n";
    // A row is some 50 bytes: one allocation for the usual answer.
    out.reserve(out.size() + points.size() * 50);
    for (const HistoryPoint& p : points) {
        out += isoUtcMsText(p.timeMs);
        out += ',';
        out += rom;
        out += ',';
        if (p.celsius) out += shortestText(*p.celsius);
        out += "\r\n";
    }
    return out;
}

}  // namespace zorvane::service
