// The catalog through glibc's gettext: the domain "zorvane" under the installed locale directory, or the
// build tree's when the program runs from there.
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/build_tree.h"
#include "tools/i18n/catalog.h"

namespace zorvane::i18n {
namespace {

constexpr const char* kDomain = "zorvane";

}  // namespace

void openEnglishCatalog() {
    static const std::string directory = tools::dataDir(ZORVANE_BUILD_LOCALE_DIR, ZORVANE_LOCALE_DIR);
    bindtextdomain(kDomain, directory.c_str());
    // The catalog's UTF-8 whatever the locale's character set, as the Russian texts are.
    bind_textdomain_codeset(kDomain, "UTF-8");
    // gettext answers from LANGUAGE, which it reads only outside the C locale. Only LC_MESSAGES is taken
    // from the environment: the numbers the programs print and parse stay in the C locale's form. Where the
    // user's locale is not installed, C.UTF-8 (always there) lets LANGUAGE speak.
    setenv("LANGUAGE", "en", 1);
    const char* messages = std::setlocale(LC_MESSAGES, "");
    if (!messages || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
}

const char* englishOf(const char* russian) {
    return dgettext(kDomain, russian);
}

Language systemLanguage() {
    return Language::russian;
}

}  // namespace zorvane::i18n
