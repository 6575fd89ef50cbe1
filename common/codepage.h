// Conversion between the Western code page (windows-1252) that cabinet names
// and resource texts are stored in and UTF-8.
#pragma once

#include <cstddef>
#include <string>

// Converts windows-1252 bytes to UTF-8. The five undefined bytes (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value.
std::string Cp1252ToUtf8(const char *text, size_t length);
inline std::string Cp1252ToUtf8(const std::string &text) {
    return Cp1252ToUtf8(text.data(), text.size());
}

// Converts UTF-8 to windows-1252; characters the code page lacks become '?'
// and *lossless (if given) is set to false.
std::string Utf8ToCp1252(const std::string &text, bool *lossless = nullptr);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(const char *text, size_t length);
