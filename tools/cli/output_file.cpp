#include "tools/cli/output_file.h"

#include "common/translate.h"
#include "tools/cli/append_file.h"

namespace zorvane::cli {

namespace {

// Enough for any header of ours; a longer first line is not one.
constexpr std::size_t kFirstLineLimit = 4096;
// The file's end is searched backwards for its last line end in steps this long.
constexpr std::size_t kTailStep = 4096;

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Where the file's last whole line ends: just after its last '\n', 0 when it has none.
std::uint64_t endOfLastLine(const AppendFile& file) {
    std::uint64_t end = file.size();
    while (end > 0) {
        const std::uint64_t from = end > kTailStep ? end - kTailStep : 0;
        const std::string tail = file.readAt(from, static_cast<std::size_t>(end - from));
        const auto newline = tail.rfind('\n');
        if (newline != std::string::npos) return from + newline + 1;
        end = from;
    }
    return 0;
}

class FileRows : public LineSink {
  public:
    explicit FileRows(std::unique_ptr<AppendFile> file) : file_(std::move(file)) {}
    bool write(const std::string& line) override { return file_->append(line); }

  private:
    std::unique_ptr<AppendFile> file_;
};

}  // namespace

OutputOpen openOutput(const std::string& path, const std::string& header, bool create) {
    OutputOpen result;
    std::unique_ptr<AppendFile> file = AppendFile::open(path, create, result.error);
    if (!file) return result;
    const std::string expected = header.empty() ? std::string("{...}") : withoutLineEnd(header);
    if (file->size() > 0) {
        const std::string head = file->readAt(0, kFirstLineLimit);
        const auto firstEnd = head.find('\n');
        const std::string first = withoutLineEnd(head.substr(0, firstEnd));
        // A file that is one line without its end may be this log's header or first row, cut short.
        const bool torn = firstEnd == std::string::npos && file->size() == head.size();
        const bool ours = header.empty() ? first.starts_with("{")
                          : torn         ? expected.starts_with(first)
                                         : first == expected;
        if (!ours) {
            result.error =
                fill(tr("файл {} начинается не с заголовка этого журнала («{}»); дописывать в него нельзя, "
                        "укажите другой файл"),
                     {path, expected});
            return result;
        }
        const std::uint64_t whole = endOfLastLine(*file);
        if (whole < file->size()) {
            const std::uint64_t cut = file->size() - whole;
            if (!file->cutTo(whole)) {
                result.error = fill(tr("не удалось отрезать оборванную последнюю строку файла {}"), {path});
                return result;
            }
            result.notice = fill(tr("В файле {} последняя строка оборвана ({} байт без конца строки): она не "
                                    "запись журнала и отрезана"),
                                 {path, std::to_string(cut)});
        }
    }
    if (file->size() == 0 && !header.empty() && !file->append(header)) {
        result.error = fill(tr("не удалось записать в файл {}"), {path});
        return result;
    }
    result.sink = std::make_unique<FileRows>(std::move(file));
    return result;
}

}  // namespace zorvane::cli
