// Golden JSON of the service's outputs, read from tests/service/golden/ with "@VERSION@" standing for the
// program's version and "@HOMEPAGE@" for the project's, and compared as JSON values, so spacing and key order
// in the files do not matter.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "zorvane_version.h"

namespace zorvane::testing {

inline nlohmann::json goldenJson(const std::string& name) {
    std::ifstream file(std::string(ZORVANE_GOLDEN_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    std::string s = text.str();
    for (auto at = s.find("@VERSION@"); at != std::string::npos; at = s.find("@VERSION@"))
        s.replace(at, 9, zorvane::kVersion);
    for (auto at = s.find("@HOMEPAGE@"); at != std::string::npos; at = s.find("@HOMEPAGE@"))
        s.replace(at, 10, zorvane::kHomepage);
    return nlohmann::json::parse(s);
}

}  // namespace zorvane::testing
