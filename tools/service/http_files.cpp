#include "tools/service/http_files.h"

#include <fstream>
#include <sstream>

namespace zorvane::service {
namespace {

// The page and the chart library are a few hundred kilobytes; a file far past that is not one of them.
constexpr std::uintmax_t kMaxFileBytes = 16 << 20;

const char* contentTypeOf(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".json") return "application/json; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

ServedFile PageFiles::get(const std::filesystem::path& file) {
    ServedFile served;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return served;
    served.contentType = contentTypeOf(file);
    const auto modified = std::filesystem::last_write_time(file, ec);
    const auto size = ec ? 0 : std::filesystem::file_size(file, ec);
    if (ec || size > kMaxFileBytes) {
        served.unreadable = true;
        return served;
    }
    std::lock_guard lock(mutex_);
    Cached& cached = cache_[file];
    if (!cached.bytes || cached.modified != modified || cached.size != size) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) {
            cache_.erase(file);
            served.unreadable = true;
            return served;
        }
        cached = {modified, size, std::make_shared<const std::string>(std::move(bytes).str())};
    }
    served.bytes = cached.bytes;
    return served;
}

}  // namespace zorvane::service
