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
// Besides the configuration strings, one record with id OVERLAY_DIGEST_ID
// holds the SHA-256 digest of the payload as 64 lowercase hexadecimal
// digits, so that anybody can recompute it with `sha256sum` over the bytes
// at the payload's offset and size. Self-extractors made before it have
// none.
//
// A signed self-extractor ends its records with one with id
// OVERLAY_SIGNATURE_ID whose text is a minisign signature document (see
// sign/sign.h) over every byte of the file before that record's header;
// the trailer follows it as usual (overlay/signature_check.h).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t OVERLAY_TRAILER_SIZE = 32;
constexpr uint32_t OVERLAY_VERSION = 1;
constexpr uint32_t OVERLAY_MAX_STRINGS = 64;
constexpr uint32_t OVERLAY_RECORD_HEADER = 6;
// Every language: a record for all languages.
constexpr uint16_t OVERLAY_ALL_LANGUAGES = 0;

constexpr uint16_t OVERLAY_DIGEST_ID = 0xFF00;
// The version of the Cabin that made the self-extractor (and its stub).
constexpr uint16_t OVERLAY_VERSION_ID = 0xFF01;
// The embedded signature, always the last record.
constexpr uint16_t OVERLAY_SIGNATURE_ID = 0xFF03;
constexpr uint32_t OVERLAY_DIGEST_DIGITS = 64;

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
// The SHA-256 digest of a payload as 64 lowercase digits and a NUL.
void OverlayPayloadDigest(const uint8_t *payload, uint64_t size, char out[OVERLAY_DIGEST_DIGITS + 1]);
