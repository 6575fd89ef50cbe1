// Conversion of resource texts to the encoding of the user's locale.
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <string>

#include "common/codepage.h"
#include "app/platform/terminal_text.h"

namespace {

// Matches anywhere in the name and ignores case, so "en_US.UTF-8", "de_DE.utf8" and "C.UTF8" all
// count; a null name counts as not UTF-8.
bool IsUtf8Name(const char *name) {
    return name && (strcasestr(name, "UTF-8") || strcasestr(name, "utf8"));
}

bool IsUtf8Codeset(const char *codeset) {
    if (codeset && (!strcasecmp(codeset, "UTF-8") || !strcasecmp(codeset, "utf8"))) return true;
    // A codeset other than UTF-8 is taken as it stands; only a null codeset or the ASCII name
    // "ANSI_X3.4-1968" sends the decision to the environment.
    if (codeset && strcasecmp(codeset, "ANSI_X3.4-1968")) return false;
    // The first of these that is set and non-empty decides, and the later ones are not looked at:
    // LC_ALL="C" with LANG="en_US.UTF-8" gives false.
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value && *value) return IsUtf8Name(value);
    }
    return false;
}

void CopyCut(const std::string &text, char *out, size_t capacity) {
    if (!capacity) return;
    // Keeps one byte for the terminating NUL; then steps back over continuation bytes. With bytes
    // 'a' 'b' C3 A9 and capacity 4, n starts at 3; text[3] is A9, a continuation byte, so n
    // becomes 2 and the output is "ab".
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    // Never cut a UTF-8 sequence in half.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace

bool PlatformTerminalIsUtf8(void) { return IsUtf8Codeset(nl_langinfo(CODESET)); }

namespace {

// Text of `from` (an iconv name) in the locale's codeset `codeset`, with
// transliteration; what cannot be converted at all becomes '?'.
std::string ConvertForLocale(const char *text, size_t length, const char *from, const char *codeset) {
    // "//TRANSLIT" asks iconv for close substitutes; a null codeset converts to plain ASCII.
    std::string target = std::string(codeset ? codeset : "ASCII") + "//TRANSLIT";
    iconv_t cd = iconv_open(target.c_str(), from);
    std::string result;
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        char buffer[4096];
        char *in = const_cast<char *>(text);
        size_t inLeft = length;
        while (inLeft) {
            char *to = buffer;
            size_t toLeft = sizeof buffer;
            size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
            result.append(buffer, static_cast<size_t>(to - buffer));
            // iconv also returns -1 when the buffer fills (E2BIG), but then bytes were written and
            // the loop simply goes on. Only a call that wrote nothing skips one input byte, so the
            // loop always advances.
            if (r == static_cast<size_t>(-1) && to == buffer) {
                // Not convertible at all: a question mark, and on.
                result += '?';
                in++;
                inLeft--;
            }
        }
        iconv_close(cd);
    } else {
        // Without a converter, ASCII bytes pass and every byte from 0x80 up becomes '?'.
        for (size_t i = 0; i < length; i++) result += (static_cast<unsigned char>(text[i]) < 0x80) ? text[i] : '?';
    }
    return result;
}

}  // namespace

void PlatformTextForTerminal(const char *text, char *out, size_t capacity) {
    const char *codeset = nl_langinfo(CODESET);
    if (IsUtf8Codeset(codeset)) {
        // A UTF-8 locale is served by the code page table instead of iconv.
        CopyCut(Cp1252ToUtf8(text, std::strlen(text)), out, capacity);
        return;
    }
    CopyCut(ConvertForLocale(text, std::strlen(text), "WINDOWS-1252", codeset), out, capacity);
}

std::string PlatformUtf8ForTerminal(const char *text, size_t length) {
    const char *codeset = nl_langinfo(CODESET);
    if (IsUtf8Codeset(codeset)) return std::string(text, length);
    return ConvertForLocale(text, length, "UTF-8", codeset);
}

std::vector<std::string> PlatformTextLines(const char *text, size_t length) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < length) {
        const char *end = static_cast<const char *>(std::memchr(text + start, '\n', length - start));
        size_t stop = end ? size_t(end - text) : length;
        lines.emplace_back(text + start, stop - start);
        // With "a\r\nb\n" (length 5), the first line "a\r" becomes "a", start moves to 3, "b"
        // follows and start reaches 5, so no empty line is added. Empty text gives no lines, and
        // "a\n\nb" keeps its empty middle line.
        if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
        start = stop + 1;
    }
    return lines;
}

size_t PlatformTextCells(const char *text) {
    size_t cells = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if ((*p & 0xC0) != 0x80) cells++;
    return cells;
}
