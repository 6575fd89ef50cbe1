// What the sign module's files share and nobody else needs: base64 in the
// form minisign writes it (standard alphabet, with padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes exactly `expected` bytes from `size` characters of canonical
// base64 (padding present, unused bits zero, nothing else in the text).
bool SignBase64Decode(const char *text, size_t size, uint8_t *out, size_t expected);
std::string SignBase64Encode(const uint8_t *bytes, size_t size);
