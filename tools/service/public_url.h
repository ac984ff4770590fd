// [http] public_url: the address people open the page at (behind a proxy, or the machine's name), given to
// Home Assistant as the device's configuration_url. An http or https URL with a host; credentials in it are
// refused, since Home Assistant shows the link to everyone who sees the device.
#pragma once

#include <optional>
#include <string>

namespace zorvane::service {

// The Russian reason `text` is no such URL, or none when it is one.
std::optional<std::string> publicUrlProblem(const std::string& text);

}  // namespace zorvane::service
