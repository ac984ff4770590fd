// The English catalog as a platform has it: gettext's .mo files on Linux, a table compiled into the program
// on Windows. Both are made from the same po/en.po.
#pragma once

#include "tools/i18n/language.h"

namespace zorvane::i18n {

// Makes englishOf() answer from the catalog; once, before the threads start.
void openEnglishCatalog();
// The English of a Russian source text; the text itself when the catalog has none.
const char* englishOf(const char* russian);
// The language of the system's user interface when the environment says none: Russian on Linux.
Language systemLanguage();

}  // namespace zorvane::i18n
