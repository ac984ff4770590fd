// The language zorvane-cli and zorvaned speak, chosen once at start (and by zorvaned's configuration): the
// Russian of the sources, or English from the message catalog, installed as the translator of tr().
#pragma once

#include "tools/i18n/language.h"

namespace zorvane::i18n {

// The language of every text from now on; called before the program starts its threads.
void setLanguage(Language language);
// The language the environment asks for, else the system's (Russian on Linux); and it is set.
Language useEnvironmentLanguage();
Language currentLanguage();

}  // namespace zorvane::i18n
