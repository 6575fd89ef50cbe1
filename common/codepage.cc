// windows-1252 <-> UTF-8. Only 0x80-0x9F differ from Latin-1.
#include "common/codepage.h"

#include <cstdint>

namespace {

// Byte 0x80 + k maps to entry k; the five undefined bytes hold their own value here. Every entry
// is below 0x800 or below 0x10000, so AppendUtf8's three-byte form always suffices.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes one to three bytes, so only code points below 0x10000 are encoded; callers pass bytes or
// table entries. Example: 0x20AC gives E2 82 AC.
void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 if malformed.
size_t DecodeUtf8(const unsigned char *s, size_t n, uint32_t &cp) {
    unsigned char c = s[0];
    size_t len;
    uint32_t min;
    if (c < 0x80) { cp = c; return 1; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    // A sequence that runs past the n bytes left is malformed, not truncated.
    if (len > n) return 0;
    for (size_t k = 1; k < len; k++) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below min), values above 0x10FFFF and
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string Cp1252ToUtf8(const char *text, size_t length) {
    std::string out;
    // Each input byte yields one to three output bytes, so length is a lower bound.
    out.reserve(length);
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Only 0x80-0x9F go through the table; every other byte equals its Latin-1 code point.
        if (c >= 0x80 && c < 0xA0)
            AppendUtf8(out, kHighControls[c - 0x80]);
        else
            AppendUtf8(out, c);
    }
    return out;
}

std::string Utf8ToCp1252(const std::string &text, bool *lossless) {
    std::string out;
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    if (lossless) *lossless = true;
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        size_t len = DecodeUtf8(s + i, n - i, cp);
        // A malformed byte is copied as it is and decoding resumes at the next byte; lossless
        // stays unchanged.
        if (len == 0) {
            // Not UTF-8: keep the byte, it is most likely already 1252.
            out += char(s[i++]);
            continue;
        }
        i += len;
        char mapped = 0;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            mapped = char(cp);
        } else {
            // Linear search: U+0081 is found at k = 1 and gives 0x81, while U+0080 is absent.
            for (int k = 0; k < 32; k++)
                if (kHighControls[k] == cp) mapped = char(0x80 + k);
        }
        if (!mapped) {
            mapped = '?';
            if (lossless) *lossless = false;
        }
        out += mapped;
    }
    return out;
}

// Empty input counts as valid.
bool IsValidUtf8(const char *text, size_t length) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < length;) {
        uint32_t cp;
        size_t len = DecodeUtf8(s + i, length - i, cp);
        if (!len) return false;
        i += len;
    }
    return true;
}
