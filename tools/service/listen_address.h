// The HTTP listen address as the configuration writes it: "127.0.0.1:9726" or "[::1]:9726", an IP
// literal (no name to resolve, so the address bound is exactly the one written) and a port 1..65535.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace zorvane::service {

struct ListenAddress {
    std::string host;  // the IP literal, without brackets
    std::uint16_t port = 0;
};

// The address, or the Russian reason it is refused.
std::variant<ListenAddress, std::string> parseListenAddress(const std::string& text);

}  // namespace zorvane::service
