#include "tools/service/listen_address.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <charconv>

#include "common/translate.h"

namespace zorvane::service {

std::variant<ListenAddress, std::string> parseListenAddress(const std::string& text) {
    const std::string expected = tr("ожидается адрес и порт, например «127.0.0.1:9726» или «[::1]:9726»");
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return expected;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    const bool bracketed = host.front() == '[';
    if (bracketed) {
        if (host.size() < 3 || host.back() != ']') return expected;
        host = host.substr(1, host.size() - 2);
    }
    unsigned char address[16];
    const bool v4 = !bracketed && inet_pton(AF_INET, host.c_str(), address) == 1;
    const bool v6 = bracketed && inet_pton(AF_INET6, host.c_str(), address) == 1;
    if (!v4 && !v6) return fill(tr("«{}» — не IP-адрес; {}"), {host, expected});
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value < 1 || value > 65535)
        return fill(tr("порт «{}» должен быть числом от 1 до 65535"), {port});
    return ListenAddress{host, static_cast<std::uint16_t>(value)};
}

}  // namespace zorvane::service
