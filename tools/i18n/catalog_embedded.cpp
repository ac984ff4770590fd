// The catalog compiled into the program, for a platform without libintl (the Windows build): the pairs of
// po/en.po, sorted by their Russian text.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "tools/i18n/catalog.h"

namespace zorvane::i18n {
namespace {

struct Entry {
    const char* russian;
    const char* english;
};

constexpr Entry kEnglish[] = {
#include "catalog_en.inc"
};

}  // namespace

void openEnglishCatalog() {}

const char* englishOf(const char* russian) {
    const auto* at =
        std::lower_bound(std::begin(kEnglish), std::end(kEnglish), russian,
                         [](const Entry& e, const char* key) { return std::strcmp(e.russian, key) < 0; });
    return at != std::end(kEnglish) && std::strcmp(at->russian, russian) == 0 ? at->english : russian;
}

// GetUserDefaultUILanguage gives the language Windows shows its own texts in; it cannot fail.
Language systemLanguage() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_ENGLISH ? Language::english : Language::russian;
}

}  // namespace zorvane::i18n
