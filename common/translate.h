// Every text the tools print or serve passes tr(): the Russian source text itself until a program installs
// a translator (zorvane-cli and zorvaned install their message catalog's; the window never does, so its
// texts stay the documented Russian ones). tr("…") with a literal also marks the text for the catalog;
// translatable("…") only marks one that is translated where it is shown.
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zorvane {

using Translator = const char* (*)(const char* russian);

inline std::atomic<Translator> installedTranslator{nullptr};

// The translator of every tr() from now on; null for the Russian texts themselves.
inline void installTranslator(Translator translator) {
    installedTranslator = translator;
}

inline const char* tr(const char* russian) {
    const Translator translator = installedTranslator.load(std::memory_order_relaxed);
    return translator ? translator(russian) : russian;
}

constexpr const char* translatable(const char* russian) {
    return russian;
}

// `pattern` with each "{}" replaced by the next of `values`, in order; one left over stays "{}".
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = values.begin();
    std::size_t at = 0;
    for (std::size_t hole; next != values.end() && (hole = pattern.find("{}", at)) != std::string_view::npos;
         at = hole + 2)
        out.append(pattern.substr(at, hole - at)).append(*next++);
    return out.append(pattern.substr(at));
}

}  // namespace zorvane
