// Base64 as minisign writes its keys and signatures. Written here rather
// than taken from libsodium so that a signature can be parsed, and its key
// id and comment shown, on a machine without libsodium.
#include "sign/sign_internal.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool SignBase64Decode(const char *text, size_t size, uint8_t *out, size_t expected) {
    // The only length that encodes `expected` bytes, padding included.
    if (size != (expected + 2) / 3 * 4) return false;
    const size_t padding = (3 - expected % 3) % 3;
    size_t written = 0;
    for (size_t at = 0; at < size; at += 4) {
        const bool last = at + 4 == size;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; k++) {
            const char c = text[at + k];
            int v;
            if (last && k >= 4 - padding) {
                if (c != '=') return false;
                v = 0;
            } else if ((v = Value(c)) < 0) {
                return false;
            }
            group = group << 6 | uint32_t(v);
        }
        const size_t bytes = last ? 3 - padding : 3;
        // Canonical: the bits the padding leaves over are zero.
        if (bytes < 3 && (group & ((1u << (8 * (3 - bytes))) - 1)) != 0) return false;
        for (size_t k = 0; k < bytes; k++) out[written++] = uint8_t(group >> (16 - 8 * k));
    }
    return written == expected;
}

std::string SignBase64Encode(const uint8_t *bytes, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t at = 0; at < size; at += 3) {
        const size_t n = size - at < 3 ? size - at : 3;
        uint32_t group = uint32_t(bytes[at]) << 16;
        if (n > 1) group |= uint32_t(bytes[at + 1]) << 8;
        if (n > 2) group |= bytes[at + 2];
        for (size_t k = 0; k < 4; k++) out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}
