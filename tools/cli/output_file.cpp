#include "tools/cli/output_file.h"

#include <cstdio>

namespace zorvane::cli {

namespace {

// Enough for any header of ours; a longer first line is not one.
constexpr std::size_t kFirstLineLimit = 4096;

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

struct Existing {
    bool empty = true;
    std::string firstLine;
    bool endsWithNewline = true;
};

Existing inspect(const std::string& path) {
    Existing existing;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return existing;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n' && existing.firstLine.size() < kFirstLineLimit)
        existing.firstLine += static_cast<char>(c);
    if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) > 0) {
        existing.empty = false;
        if (std::fseek(file, -1, SEEK_END) == 0) existing.endsWithNewline = std::fgetc(file) == '\n';
    }
    std::fclose(file);
    return existing;
}

}  // namespace

OutputOpen openOutput(const std::string& path, const std::string& header) {
    OutputOpen result;
    const Existing existing = inspect(path);
    if (!existing.empty) {
        const std::string first = withoutLineEnd(existing.firstLine);
        const bool matches = header.empty() ? first.starts_with("{") : first == withoutLineEnd(header);
        if (!matches) {
            result.error = "файл " + path + " начинается не с заголовка этого журнала («" +
                           (header.empty() ? std::string("{...}") : withoutLineEnd(header)) +
                           "»); дописывать в него нельзя, укажите другой файл";
            return result;
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) {
        result.error = "не удалось открыть файл " + path + " для записи";
        return result;
    }
    result.sink = std::make_unique<FileSink>(file);
    // A last line cut short by someone else must not swallow our first row.
    const bool ok = existing.empty ? header.empty() || result.sink->write(header)
                                   : existing.endsWithNewline ||
                                         result.sink->write(header.ends_with("\r\n") ? "\r\n" : "\n");
    if (!ok) {
        result.sink.reset();
        result.error = "не удалось записать в файл " + path;
    }
    return result;
}

}  // namespace zorvane::cli
