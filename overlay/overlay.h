// The overlay that `cabin sfx` appends to a copy of the stub: the payload
// cabinet and the configuration strings, found at run time at the end of the
// program's own file. Layout, all numbers little-endian:
//
//   [stub] [payload cabinet] [string records] [trailer, 32 bytes]
//   record:  u16 string id, u16 language (0: every language), u16 length,
//            the text (Western code page, no NUL; length 0 removes the string)
//   trailer: "CABINSFX", u32 format version (1), u32 size of the records,
//            u64 size of the payload, u64 zero
//
// Besides the configuration strings, records of the overlay's own ids
// (0xFF00 and up, every language):
//   0xFF00  the SHA-256 digest of the payload as 64 lowercase hexadecimal
//           digits, so that anybody can recompute it with `sha256sum` over
//           the bytes at the payload's offset and size (older
//           self-extractors have none);
//   0xFF01  the version of the Cabin that made it;
//   0xFF03  the embedded signature of a signed self-extractor, always the
//           last record: a minisign signature document (see sign/sign.h)
//           over every byte of the file before that record's header; the
//           trailer follows it as usual (overlay/signature_check.h);
//   0xFF04  the license the user accepts before anything is written, UTF-8;
//           a text longer than one record holds is stored as consecutive
//           records of this id, joined in their order when read;
//   0xFF05  the product's title, UTF-8, shown in place of the generic title.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t OVERLAY_TRAILER_SIZE = 32;
constexpr uint32_t OVERLAY_VERSION = 1;
// Records one overlay may hold: the configuration strings and the
// overlay's own, a license of OVERLAY_MAX_LICENSE bytes among them.
constexpr uint32_t OVERLAY_MAX_STRINGS = 128;
constexpr uint32_t OVERLAY_RECORD_HEADER = 6;
// Every language: a record for all languages.
constexpr uint16_t OVERLAY_ALL_LANGUAGES = 0;

constexpr uint16_t OVERLAY_DIGEST_ID = 0xFF00;
// The version of the Cabin that made the self-extractor (and its stub).
constexpr uint16_t OVERLAY_VERSION_ID = 0xFF01;
// The embedded signature, always the last record.
constexpr uint16_t OVERLAY_SIGNATURE_ID = 0xFF03;
constexpr uint32_t OVERLAY_DIGEST_DIGITS = 64;
// The license (UTF-8, possibly over several records) and the title (UTF-8).
constexpr uint16_t OVERLAY_LICENSE_ID = 0xFF04;
constexpr uint16_t OVERLAY_TITLE_ID = 0xFF05;
// The longest record text, and the longest license and title accepted.
constexpr uint32_t OVERLAY_MAX_RECORD_TEXT = 0xFFFF;
constexpr uint32_t OVERLAY_MAX_LICENSE = 1u << 20;
constexpr uint32_t OVERLAY_MAX_TITLE = 255;

struct OverlayString {
    uint16_t id;
    uint16_t language;
    uint16_t length;
    const char *text;   // not NUL-terminated
};

struct SfxOverlay {
    const uint8_t *payload;
    uint64_t payloadSize;
    uint64_t payloadOffset;   // where the payload begins in the file
    OverlayString strings[OVERLAY_MAX_STRINGS];
    uint32_t stringCount;
};

// Where the overlay of a file of `fileSize` bytes lies, from its last 32
// bytes. False when the trailer is not ours or its sizes do not fit.
bool OverlayParseTrailer(const uint8_t *trailer, uint64_t fileSize, uint64_t *overlayStart,
                         uint64_t *payloadSize, uint32_t *recordsSize);
// Reads the string records into `overlay` (texts point into `records`).
bool OverlayParseRecords(const uint8_t *records, uint32_t size, SfxOverlay *overlay);
// Encodes records; returns the size written (with out null: the size needed).
size_t OverlayEncodeRecords(const OverlayString *strings, uint32_t count, uint8_t *out);
void OverlayEncodeTrailer(uint32_t recordsSize, uint64_t payloadSize, uint8_t *out);
// The digest record's text (64 digits and a NUL) into `out`; false when the
// overlay has no well-formed one.
bool OverlayRecordedDigest(const SfxOverlay *overlay, char out[OVERLAY_DIGEST_DIGITS + 1]);
// The text of the records of `id` (every language) joined in their order:
// its length in bytes, copied into `out` (capacity `capacity`, cut there,
// NUL-terminated when capacity > 0); 0 when there is none. `out` may be
// null to learn the length.
uint32_t OverlayJoinedText(const SfxOverlay *overlay, uint16_t id, char *out, uint32_t capacity);
// Appends `text` as records of `id` for every language, as many as it
// takes (each at most OVERLAY_MAX_RECORD_TEXT bytes; the strings point into
// `text`). Nothing for an empty text.
void OverlaySplitText(uint16_t id, const char *text, size_t length, OverlayString *out, uint32_t *count,
                      uint32_t capacity);
// The SHA-256 digest of a payload as 64 lowercase digits and a NUL.
void OverlayPayloadDigest(const uint8_t *payload, uint64_t size, char out[OVERLAY_DIGEST_DIGITS + 1]);
