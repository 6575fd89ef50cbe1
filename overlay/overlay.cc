// Encoding and decoding of the self-extractor overlay's records and trailer.
#include <cstring>

#include "overlay/overlay.h"
#include "common/sha256.h"

namespace {

constexpr char kMagic[8] = {'C', 'A', 'B', 'I', 'N', 'S', 'F', 'X'};

// Little-endian readers and writers built from byte accesses, so every field is read and written
// the same way whatever the host's byte order or the field's alignment; the wider widths are
// composed from two of the narrower.
uint32_t Get16(const uint8_t *p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t *p) { return Get16(p) | (Get16(p + 2) << 16); }
uint64_t Get64(const uint8_t *p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }
void Put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}
void Put64(uint8_t *p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

bool OverlayParseTrailer(const uint8_t *trailer, uint64_t fileSize, uint64_t *overlayStart,
                         uint64_t *payloadSize, uint32_t *recordsSize) {
    // The trailer is the file's last 32 bytes; the size test comes first so a file shorter than a
    // trailer is refused before its bytes are compared, and both the version and the zero field at
    // offset 24 must match.
    if (fileSize < OVERLAY_TRAILER_SIZE || std::memcmp(trailer, kMagic, sizeof kMagic) != 0) return false;
    if (Get32(trailer + 8) != OVERLAY_VERSION || Get64(trailer + 24) != 0) return false;
    uint32_t records = Get32(trailer + 12);
    uint64_t payload = Get64(trailer + 16);
    // Room is what precedes the trailer; testing records against room, then payload against what
    // is left, keeps both subtractions from wrapping. Example: 1000 bytes, records 100, payload
    // 500 give room 968 and an overlay starting at 368, the stub's size.
    uint64_t room = fileSize - OVERLAY_TRAILER_SIZE;
    if (records > room || payload > room - records) return false;
    *overlayStart = room - records - payload;
    *payloadSize = payload;
    *recordsSize = records;
    return true;
}

bool OverlayParseRecords(const uint8_t *records, uint32_t size, SfxOverlay *overlay) {
    overlay->stringCount = 0;
    uint32_t at = 0;
    while (at < size) {
        // A partial header, a text running past the end or a record beyond OVERLAY_MAX_STRINGS
        // fails the whole parse, leaving stringCount at the records read so far; texts point into
        // `records`, which must outlive the overlay.
        if (size - at < OVERLAY_RECORD_HEADER || overlay->stringCount == OVERLAY_MAX_STRINGS) return false;
        OverlayString &s = overlay->strings[overlay->stringCount];
        s.id = static_cast<uint16_t>(Get16(records + at));
        s.language = static_cast<uint16_t>(Get16(records + at + 2));
        s.length = static_cast<uint16_t>(Get16(records + at + 4));
        at += OVERLAY_RECORD_HEADER;
        if (s.length > size - at) return false;
        s.text = reinterpret_cast<const char *>(records + at);
        at += s.length;
        overlay->stringCount++;
    }
    return true;
}

size_t OverlayEncodeRecords(const OverlayString *strings, uint32_t count, uint8_t *out) {
    size_t at = 0;
    // With out null only sizes are summed, so the same call first sizes the buffer, then fills it.
    // Example: texts of 3 and 0 bytes need 6 + 3 + 6 = 15 bytes.
    for (uint32_t i = 0; i < count; i++) {
        if (out) {
            Put16(out + at, strings[i].id);
            Put16(out + at + 2, strings[i].language);
            Put16(out + at + 4, strings[i].length);
            if (strings[i].length) std::memcpy(out + at + OVERLAY_RECORD_HEADER, strings[i].text, strings[i].length);
        }
        at += OVERLAY_RECORD_HEADER + strings[i].length;
    }
    return at;
}

void OverlayEncodeTrailer(uint32_t recordsSize, uint64_t payloadSize, uint8_t *out) {
    std::memcpy(out, kMagic, sizeof kMagic);
    Put32(out + 8, OVERLAY_VERSION);
    Put32(out + 12, recordsSize);
    Put64(out + 16, payloadSize);
    Put64(out + 24, 0);
}

bool OverlayRecordedDigest(const SfxOverlay *overlay, char out[OVERLAY_DIGEST_DIGITS + 1]) {
    // Only the first record with the digest id and exactly 64 characters is looked at: a bad digit
    // in it fails without trying a later one, and a null overlay gives false.
    for (uint32_t i = 0; overlay && i < overlay->stringCount; i++) {
        const OverlayString &s = overlay->strings[i];
        if (s.id != OVERLAY_DIGEST_ID || s.length != OVERLAY_DIGEST_DIGITS) continue;
        for (uint32_t k = 0; k < OVERLAY_DIGEST_DIGITS; k++) {
            char c = s.text[k];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
            out[k] = c;
        }
        out[OVERLAY_DIGEST_DIGITS] = 0;
        return true;
    }
    return false;
}

uint32_t OverlayJoinedText(const SfxOverlay *overlay, uint16_t id, char *out, uint32_t capacity) {
    uint32_t total = 0;
    for (uint32_t i = 0; overlay && i < overlay->stringCount; i++) {
        const OverlayString &s = overlay->strings[i];
        if (s.id != id) continue;
        // Records hold at most 65,535 bytes and there are at most
        // OVERLAY_MAX_STRINGS of them: the total cannot wrap.
        if (out && capacity > 1 && total < capacity - 1) {
            uint32_t room = capacity - 1 - total;
            uint32_t n = s.length < room ? s.length : room;
            std::memcpy(out + total, s.text, n);
        }
        total += s.length;
    }
    if (out && capacity) out[total < capacity - 1 ? total : capacity - 1] = 0;
    return total;
}

void OverlaySplitText(uint16_t id, const char *text, size_t length, OverlayString *out, uint32_t *count,
                      uint32_t capacity) {
    // Appends from *count on and stops silently when the array is full. Example: 70,000 bytes
    // become records of 65,535 and 4,465.
    for (size_t at = 0; at < length && *count < capacity; at += OVERLAY_MAX_RECORD_TEXT) {
        size_t n = length - at < OVERLAY_MAX_RECORD_TEXT ? length - at : OVERLAY_MAX_RECORD_TEXT;
        out[(*count)++] = {id, OVERLAY_ALL_LANGUAGES, uint16_t(n), text + at};
    }
}

void OverlayPayloadDigest(const uint8_t *payload, uint64_t size, char out[OVERLAY_DIGEST_DIGITS + 1]) {
    Sha256 hash;
    Sha256Init(&hash);
    Sha256Update(&hash, payload, size_t(size));
    uint8_t digest[SHA256_DIGEST_SIZE];
    Sha256Final(&hash, digest);
    Sha256Hex(digest, out);
}
