// The user's interface language on POSIX: the locale environment mapped to
// language identifiers, and back to locale names for system error texts.
#include <cstdlib>
#include <cstring>

#include "app/platform/posix_internal.h"

namespace {

// The fallback identifier. It is used for a null or empty name, for the C and POSIX locales, for a
// name found neither whole nor by its language, and when no locale variable is set.
constexpr LANGID kEnglishUs = 0x0409;

// Both tables use this entry type and are searched in order, so the first entry that matches wins.
struct LocaleLanguage {
    const char *name;   // "ll" or "ll_CC"
    LANGID language;
};

// Language and territory first; a language alone gives its main country.
constexpr LocaleLanguage kLocales[] = {
    {"da_DK", 0x0406}, {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de_DE", 0x0407},
    {"de_LI", 0x1407}, {"de_LU", 0x1007}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_GB", 0x0809}, {"en_IE", 0x1809}, {"en_NZ", 0x1409}, {"en_US", 0x0409},
    {"es_AR", 0x2C0A}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"fi_FI", 0x040B},
    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_FR", 0x040C},
    {"fr_LU", 0x140C}, {"it_CH", 0x0810}, {"it_IT", 0x0410}, {"ja_JP", 0x0411},
    {"nb_NO", 0x0414}, {"nl_BE", 0x0813}, {"nl_NL", 0x0413}, {"nn_NO", 0x0814},
    {"no_NO", 0x0414}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"sv_FI", 0x081D},
    {"sv_SE", 0x041D}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
    {"cs", 0x0405}, {"da", 0x0406}, {"de", 0x0407}, {"el", 0x0408}, {"en", 0x0409},
    {"es", 0x0C0A}, {"fi", 0x040B}, {"fr", 0x040C}, {"hu", 0x040E}, {"it", 0x0410},
    {"ja", 0x0411}, {"ko", 0x0412}, {"nb", 0x0414}, {"nl", 0x0413}, {"nn", 0x0814},
    {"no", 0x0414}, {"pl", 0x0415}, {"pt", 0x0416}, {"ru", 0x0419}, {"sv", 0x041D},
    {"tr", 0x041F}, {"zh", 0x0804},
};

// Locale names for system error texts, by language identifier.
constexpr LocaleLanguage kLocaleNames[] = {
    {"es_ES", 0x000A}, {"da_DK", 0x0406}, {"de_DE", 0x0407}, {"en_US", 0x0409},
    {"fi_FI", 0x040B}, {"fr_FR", 0x040C}, {"it_IT", 0x0410}, {"nl_NL", 0x0413},
    {"nb_NO", 0x0414}, {"de_CH", 0x0807}, {"nn_NO", 0x0814}, {"fr_CA", 0x0C0C},
    {"es_ES", 0x0C0A}, {"ja_JP", 0x0411}, {"sv_SE", 0x041D}, {"pt_BR", 0x0416},
};

}  // namespace

LANGID PosixLanguageFromLocaleName(const char *name) {
    if (!name || !*name) return kEnglishUs;
    // "ll_CC.codeset@modifier": keep "ll_CC".
    char base[16];
    // Worked example: for "de_CH.UTF-8" the copy stops at '.', leaving "de_CH", which matches its
    // own entry. For "de_XX" the first search fails, the name is cut to "de", and it gets the same
    // identifier as "de_DE".
    size_t n = 0;
    // The copy stops at the end, at '.' or '@', or after 15 characters, so the NUL always fits. A
    // longer name is cut short and usually matches nothing.
    while (name[n] && name[n] != '.' && name[n] != '@' && n + 1 < sizeof base) {
        base[n] = name[n];
        n++;
    }
    base[n] = 0;
    if (!std::strcmp(base, "C") || !std::strcmp(base, "POSIX")) return kEnglishUs;
    // Names with a territory come before bare languages in kLocales, so "fr_CA" finds its own
    // entry and not the one for "fr".
    for (const LocaleLanguage &entry : kLocales)
        if (!std::strcmp(entry.name, base)) return entry.language;
    // An unknown territory: the language's main country.
    char *underscore = std::strchr(base, '_');
    // Example: "pt_AO" is cut to "pt" and gets the identifier of the "pt" entry. A name without
    // '_' has already had its only search.
    if (underscore) {
        *underscore = 0;
        for (const LocaleLanguage &entry : kLocales)
            if (!std::strcmp(entry.name, base)) return entry.language;
    }
    return kEnglishUs;
}

namespace {
// A nonzero value overrides the locale environment. Zero means no override, so identifier 0 cannot
// be forced.
LANGID g_forcedLanguage = 0;
}  // namespace

// Passing 0 clears the override.
void PlatformSetUserLanguage(LANGID language) { g_forcedLanguage = language; }

LANGID PosixUserUiLanguage(void) {
    if (g_forcedLanguage) return g_forcedLanguage;
    // LC_ALL takes precedence over LC_MESSAGES, and LC_MESSAGES over LANG. A variable set to the
    // empty string is skipped like an unset one.
    static const char *const kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char *variable : kVariables) {
        const char *value = std::getenv(variable);
        // The first variable set decides, even when its name is unknown. LC_ALL=xx_YY gives the
        // fallback without LANG being looked at.
        if (value && *value) return PosixLanguageFromLocaleName(value);
    }
    return kEnglishUs;
}

// kLocaleNames is searched first, then any kLocales entry that has a territory. Example: 0x0C07 is
// absent from the first table and gives "de_AT". 0x040E only matches the bare "hu", so the result
// is null.
const char *PosixLocaleNameForLanguage(LANGID language) {
    for (const LocaleLanguage &entry : kLocaleNames)
        if (entry.language == language) return entry.name;
    for (const LocaleLanguage &entry : kLocales)
        if (entry.language == language && std::strchr(entry.name, '_')) return entry.name;
    return nullptr;
}
