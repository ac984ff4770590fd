#include "tools/service/public_url.h"

#include <string_view>

#include "common/translate.h"

namespace zorvane::service {
namespace {

// Longer than any address a person types; browsers and proxies refuse far longer ones.
constexpr std::size_t kMaxLength = 2048;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> publicUrlProblem(const std::string& text) {
    if (text.size() > kMaxLength) return fill(tr("адрес длиннее {} знаков"), {std::to_string(kMaxLength)});
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7F) return tr("в адресе пробел или управляющий символ");
    std::string_view rest = text;
    if (startsWithNoCase(rest, "https://"))
        rest.remove_prefix(8);
    else if (startsWithNoCase(rest, "http://"))
        rest.remove_prefix(7);
    else
        return tr("ожидается адрес http:// или https://");
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return tr("имя и пароль в адресе увидит каждый, кто видит устройство в Home Assistant: уберите их");
    if (authority.empty()) return tr("в адресе нет имени или адреса машины");
    // An IPv6 address stands in brackets, so a colon outside them starts the port.
    const bool bracketed = authority.front() == '[';
    const std::size_t hostEnd = bracketed ? authority.find(']') : authority.find(':');
    if (bracketed && hostEnd == std::string_view::npos) return tr("в адресе нет закрывающей «]»");
    const std::string_view host = authority.substr(0, bracketed ? hostEnd + 1 : hostEnd);
    if (host.empty() || host == "[]") return tr("в адресе нет имени или адреса машины");
    if (host.size() < authority.size()) {
        const std::string_view port = authority.substr(host.size());
        if (port.size() < 2 || port[0] != ':' || port.size() > 6) return tr("неверный порт в адресе");
        unsigned value = 0;
        for (char c : port.substr(1)) {
            if (c < '0' || c > '9') return tr("неверный порт в адресе");
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return tr("неверный порт в адресе");
    }
    return std::nullopt;
}

}  // namespace zorvane::service
