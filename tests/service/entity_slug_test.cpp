// Names as Home Assistant slugifies them into entity ids: Russian (and the other Cyrillic letters) the way
// its transliteration spells them after decomposing the text, Latin letters without their marks, the signs
// it spells, and none for a text it would spell in ways not known here.
#include "tools/service/entity_slug.h"

#include <gtest/gtest.h>

namespace zorvane::service {
namespace {

TEST(EntitySlug, NamesAsHomeAssistantSlugsThem) {
    // Each checked against Home Assistant's slugify (python-slugify over Unidecode, NFKD first).
    const struct {
        const char* name;
        const char* slug;
    } cases[] = {
        {"Морозильник 1", "morozilnik_1"},
        {"Холодильник", "kholodilnik"},
        {"ЖЦЧШЩ", "zhtschshshch"},
        {"Съёмный", "semnyi"},  // ё decomposes to е and a diaeresis; ъ goes
        {"Ильич", "ilich"},     // ь goes
        {"Йогурт, юла, яма", "iogurt_iula_iama"},
        {"Эхо Ы", "ekho_y"},
        {"Камера №2 (мясо)", "kamera_no2_miaso"},
        {"Тёплый — склад", "teplyi_sklad"},
        {"Їжак ґанок є", "izhak_ganok_ie"},  // Ukrainian
        {"Café Straße", "cafe_strasse"},
        {"Über-Kühlung", "uber_kuhlung"},
        {"Freezer_1", "freezer_1"},
        {"  --Freezer--  ", "freezer"},
        {"1,5 м", "15_m"},       // a comma between digits goes
        {"O'Brien", "o_brien"},  // a typed apostrophe separates
        {"O’Brien", "obrien"},   // a typographic one goes, as Unidecode's does
        {"20 °C", "20_degc"},
        {"А\u0301рка", "arka"},  // a combining accent on its own
        {"Склад\u00a0№\u00a03", "sklad_no_3"},
    };
    for (const auto& c : cases) EXPECT_EQ(entitySlug(c.name), std::optional<std::string>(c.slug)) << c.name;
}

TEST(EntitySlug, NoneWhereHomeAssistantWouldSpellItOtherwiseOrNotAtAll) {
    for (const char* name : {"冷凍庫", "Freezer ❄", "Ψυγείο", "", "!!!", "ъь", "\xff\xfe", "\xd0"})
        EXPECT_EQ(entitySlug(name), std::nullopt) << name;
}

}  // namespace
}  // namespace zorvane::service
