// Choice of the interface language: the user's language matched against the
// languages of a dialog resource, exactly, then by primary language, else
// English (United States).
#include <cstdlib>
#include <cstring>

#include "app/sfx_app.h"
#include "app/sfx_globals.h"

namespace {

constexpr LANGID kFallbackLanguage = 0x0409;
constexpr DWORD kRegistryDataSize = 16;
typedef LANGID (*UserUiLanguageFn)(void);

// A REG_SZ value holding a hexadecimal language, read into 16 bytes; the
// conversion stops at the bytes read.
void ReadRegistryLanguage(HKEY root, const char *subKey, const char *valueName, LANGID *result) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_READ, &key) != static_cast<LONG>(ERROR_SUCCESS)) return;
    BYTE data[kRegistryDataSize + 1];
    DWORD size = kRegistryDataSize;
    DWORD type = 0;
    if (RegQueryValueExA(key, valueName, nullptr, &type, data, &size) == static_cast<LONG>(ERROR_SUCCESS) &&
        type == REG_SZ) {
        data[size < kRegistryDataSize ? size : kRegistryDataSize] = 0;
        *result = static_cast<LANGID>(std::strtoul(reinterpret_cast<char *>(data), nullptr, 16) & 0xFFFF);
    }
    RegCloseKey(key);
}

}  // namespace

LANGID GetUserUiLanguage(void) {
    LANGID result = kFallbackLanguage;
    DWORD version = GetVersion();
    bool ntFamily = !(version & PLATFORM_VERSION_9X_BIT);
    DWORD major = version & 0xFF;
    if (ntFamily && major > 4) {
        HMODULE kernel = LoadLibraryA("kernel32.dll");
        if (!kernel) return result;
        UserUiLanguageFn query = reinterpret_cast<UserUiLanguageFn>(GetProcAddress(kernel, "GetUserDefaultUILanguage"));
        if (!query) {
            FreeLibrary(kernel);
            return result;
        }
        return query();
    }
    if (ntFamily) ReadRegistryLanguage(HKEY_USERS, ".DEFAULT\\Control Panel\\International", "Locale", &result);
    else ReadRegistryLanguage(HKEY_CURRENT_USER, "Control Panel\\Desktop\\ResourceLocale", nullptr, &result);
    return result;
}

// Appends one language and keeps the list ended by 0; at capacity it stops
// the enumeration instead of writing past the list.
BOOL AddLanguageProc(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR cursor) {
    LANGID **at = reinterpret_cast<LANGID **>(cursor);
    if (*at >= &g_sfx.dialogLanguages[SFX_MAX_LANGUAGES - 1]) return FALSE;
    **at = language;
    (*at)[1] = 0;
    (*at)++;
    return TRUE;
}

LANGID *EnumDialogLanguages(unsigned dialogId) {
    g_sfx.dialogLanguages[0] = 0;
    LANGID *cursor = g_sfx.dialogLanguages;
    EnumResourceLanguagesA(nullptr, RT_DIALOG(), MAKEINTRESOURCEA(dialogId), AddLanguageProc,
                           reinterpret_cast<LONG_PTR>(&cursor));
    return g_sfx.dialogLanguages;
}

LANGID ChooseUiLanguage(unsigned dialogId) {
    LANGID user = GetUserUiLanguage();
    const LANGID *list = EnumDialogLanguages(dialogId);
    for (const LANGID *p = list; *p; p++)
        if (*p == user) return *p;
    for (const LANGID *p = list; *p; p++)
        if (PRIMARYLANGID(*p) == PRIMARYLANGID(user)) return *p;
    return kFallbackLanguage;
}
