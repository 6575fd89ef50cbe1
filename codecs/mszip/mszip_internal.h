// MSZIP decoder internals shared by its source files: the decoding-table
// entry format, the table sizes, the handle record and the decoder record.
//
// The tables are not the classic two-level `MszipCodeEntry` layout (any
// layout will do as long as every result is the same):
// they are 32-bit entries with wider roots (see below), built only for codes
// that the classic builder accepts. Which codes it accepts, and in
// particular when its 900- and 200-slot table areas would overflow (which
// happens for some complete codes), is decided by CheckCode, which bounds
// the classic table allocation from the code's length counts and, where the
// bound leaves it open, replays it without writing any entry.
#pragma once

#include <cstdint>

#include "codecs/codec.h"

namespace mszip {

// Entry layout (32 bits):
//   bits 0-7    bits to drop for this entry: the code's bits at this level,
//               plus the extra bits for a length or distance
//   bits 8-11   the code's bits at this level (without extra bits); for a
//               sub-table link, the sub-table's index width
//   bit 12      link to a sub-table (value = its first slot)
//   bit 13      end of block
//   bit 14      invalid code (a data error when met)
//   bit 15      code-length code 16 (repeat the previous length)
//   bits 16-30  value: base length or distance, or sub-table slot; for
//               the code-length codes 16 to 18, the base repeat count
//   bit 31      literal; bits 16-23 hold the byte (for a code-length
//               code, the length 0 to 15)
constexpr uint32_t ENTRY_BITS = 0xFF;
constexpr uint32_t ENTRY_SUBTABLE = 1u << 12;
constexpr uint32_t ENTRY_END = 1u << 13;
constexpr uint32_t ENTRY_INVALID = 1u << 14;
constexpr uint32_t ENTRY_REPEAT_PREVIOUS = 1u << 15;
constexpr uint32_t ENTRY_LITERAL = 1u << 31;

// Root index widths of our tables. A code no longer than the root is one
// lookup; longer ones go through one sub-table.
constexpr unsigned LITLEN_ROOT = 11;
constexpr unsigned DIST_ROOT = 8;
constexpr unsigned PRECODE_ROOT = 7;   // code-length codes are at most 7 bits

// Slots enough for any code the builder is given (complete codes, an empty
// code, or a single one-bit code): the root, plus one sub-table per root
// prefix that holds codes longer than the root. Such a prefix holds at least
// two codes (one longer code cannot fill the prefix's share of a complete
// code) and its sub-table has at most 2^(15 - root) entries. So 286
// literal/length symbols give at most 143 sub-tables of 16 entries, and 30
// distance symbols at most 15 sub-tables of 128 entries. (The tight bounds
// are smaller; these are simple and certain.)
constexpr unsigned LITLEN_ENOUGH = (1u << LITLEN_ROOT) + 143 * (1u << (15 - LITLEN_ROOT));
constexpr unsigned DIST_ENOUGH = (1u << DIST_ROOT) + 15 * (1u << (15 - DIST_ROOT));
constexpr unsigned PRECODE_ENOUGH = 1u << PRECODE_ROOT;

constexpr unsigned MAX_CODE_BITS = 15;
constexpr uint32_t WINDOW_SIZE = 32768;

// Capacity of the classic builder's table areas and its requested root widths.
constexpr unsigned AREA_LITLEN_SLOTS = 900;
constexpr unsigned AREA_DIST_SLOTS = 200;
constexpr unsigned AREA_LITLEN_ROOT = 9;
constexpr unsigned AREA_DIST_ROOT = 6;

// The two tables a Huffman block is decoded with, side by side, so that
// the decoding loop reaches both from one address.
struct DecodeTables {
    uint32_t litlen[LITLEN_ENOUGH];
    uint32_t dist[DIST_ENOUGH];
};

// Builds of the block decoder, each chosen at run time where the processor
// has what it needs: plain code, and BMI2 shifts.
constexpr uint8_t MSZIP_BUILD_PORTABLE = 0;
constexpr uint8_t MSZIP_BUILD_BMI2 = 1;

struct MszipDecoder {
    DecodeTables tables;
    uint32_t precode[PRECODE_ENOUGH];
    // The code lengths of a dynamic block, with room for the 16-byte
    // stores that lay down runs to write up to 15 bytes past the last.
    uint8_t lengths[288 + 32 + 16];
    // The most of the processor the block decoder may use (MSZIP_BUILD_*):
    // the top from MszipCreate, lowered to compare the builds.
    uint8_t maxBuild;
    // The window bytes ahead of the cursor (the previous block) while the
    // fast loop runs over the block's own window.
    uint8_t history[WINDOW_SIZE];
};

// The handle record: tag, free operation, block size, decoder.
struct MszipHandleRecord {
    uint32_t tag;
    CodecFreeFn free;
    uint32_t blockSize;
    MszipDecoder *decoder;
};

// What the classic table builder would say about a code, for the
// cases that matter to a decoder.
enum CodeCheck {
    CODE_OK,          // complete and fits the classic table area
    CODE_EMPTY,       // every length is 0 (builder result 0, but no symbol decodes)
    CODE_SINGLE,      // one code of length 1 (accepted; its other pattern is invalid)
    CODE_BAD,         // over-subscribed, incomplete, or out of table space
};

// How many codes a code has of each length (count[0]: unused symbols), and
// its shortest and longest non-zero length (0 for an empty code). Counted
// once per code and shared by the check and the builder.
struct CodeCounts {
    unsigned count[MAX_CODE_BITS + 1];
    unsigned shortest, longest;
};

void CountLengths(const uint8_t *lengths, unsigned n, CodeCounts *counts);
// Sets `counts` from a histogram of the lengths (histogram[0]: unused
// symbols).
void SettleCounts(const unsigned histogram[MAX_CODE_BITS + 1], CodeCounts *counts);

// Classifies the code with lengths[0..n) as the classic builder
// would with the given requested root width and table capacity.
CodeCheck CheckCode(const uint8_t *lengths, unsigned n, unsigned areaRoot, unsigned areaSlots);
// The same from the code's counts.
CodeCheck CheckCounts(const CodeCounts &counts, unsigned areaRoot, unsigned areaSlots);

// Builds one of our tables for a code that CheckCode did not reject.
// `symbolEntry[s]` is the entry template of symbol s (flags, value, extra
// bits in bits 0-7); the builder adds the code bits. Returns false only if
// the table would not fit `capacity` (never for a code CheckCode accepted).
bool BuildTable(uint32_t *table, unsigned capacity, unsigned root, const uint8_t *lengths,
                unsigned n, const uint32_t *symbolEntry);
// The same with the counts of lengths[0..n) already made.
bool BuildTableCounted(uint32_t *table, unsigned capacity, unsigned root, const uint8_t *lengths,
                       unsigned n, const CodeCounts &counts, const uint32_t *symbolEntry);

// The tables of the standard's fixed codes, built once per process
// (thread-safe); returns them.
const DecodeTables &GetFixedTables();

// Entry templates of the literal/length and distance symbols.
extern const uint32_t *const kLitlenSymbols;   // 288 entries
extern const uint32_t *const kDistSymbols;     // 32 entries
extern const uint32_t *const kPrecodeSymbols;  // 19 entries

// Decodes one block (the bytes after "CK") into output[0..limit), the
// window before the block being `previous`: either `output` itself (the
// block is decoded over its own window) or another 32768-byte buffer, left
// unread past what the block refers to and never written. Returns CODEC_OK
// or CODEC_ERR_DATA, and in `produced` the number of bytes decoded (up to
// the failure, on failure). Over its own window the bytes past them are
// still the previous window's; in another buffer they are not defined.
CodecStatus DecodeBlock(MszipDecoder *decoder, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                        const uint8_t *previous, uint32_t limit, uint32_t *produced);

// The same, built for any processor of the architecture; DecodeBlock uses
// it where no build for the processor's own instructions applies.
CodecStatus DecodeBlockPortable(MszipDecoder *decoder, const uint8_t *input, uint32_t inputLength,
                                uint8_t *output, const uint8_t *previous, uint32_t limit,
                                uint32_t *produced);

}  // namespace mszip
