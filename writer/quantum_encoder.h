// Internals of the Quantum folder encoder: the arithmetic block coder that
// mirrors the decoder, the match finder and the price tables the parser uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/quantum/quantum_model.h"
#include "writer/encoder.h"
#include "writer/hash_chains.h"

// Codes tokens into one data block. The models carry over from block to
// block; low, high and the bits belong to the block being built.
//
// The decoder's code register holds 16 bits beyond the ones its
// renormalisations have consumed, and it reads extra bits straight from the
// input at that point. So extra bits go into the block after code bit
// 16 + shifts, where shifts counts the renormalisation shifts so far; the
// code bits before that point may still be undecided (pending) when the
// extra bits are produced, which is why both are kept apart until Finish.
struct QuantumBlockCoder {
    QuantumModel models[QUANTUM_MODEL_COUNT];
    uint32_t positionBase[QUANTUM_POSITION_SLOTS];
    uint32_t lengthBase[QUANTUM_LENGTH_SYMBOLS];
    uint32_t low, high;
    uint32_t pending;  // straddle steps whose bits are not yet known
    uint32_t shifts;
    std::vector<uint64_t> code;  // code bits, most significant first in each word
    uint64_t codeBits;           // number of code bits in `code`
    struct Extra {
        uint64_t at;     // number of code bits that precede these bits
        uint32_t value;
        uint32_t count;
    };
    std::vector<Extra> extras;
};

void QuantumCoderInit(QuantumBlockCoder &c, uint32_t windowBits);
void QuantumCoderBegin(QuantumBlockCoder &c);
void QuantumCodeLiteral(QuantumBlockCoder &c, uint8_t byte);
// length 3 (offset <= 4096 and within the window), 4 (offset <= 262144 and
// within the window) or 5 to 259; offset 1 to 2^w.
void QuantumCodeMatch(QuantumBlockCoder &c, uint32_t length, uint32_t offset);
// Flushes the arithmetic coder so that the decoder finds every bit it takes
// inside the block, and appends the block's bytes to `out`.
void QuantumCoderFinish(QuantumBlockCoder &c, std::vector<uint8_t> &out);

// Slot of a match offset (1 to 2^21) and of a long match length (5 to 259).
inline uint32_t QuantumPositionSlot(uint32_t offset) {
    uint32_t v = offset - 1;
    if (v < 4) return v;
    uint32_t top = 31 - __builtin_clz(v);
    return 2 * top + ((v >> (top - 1)) & 1);
}
uint32_t QuantumLengthSlot(uint32_t length);

// Cost estimates in 1/64 bit, taken from a snapshot of the models.
constexpr uint32_t QUANTUM_PRICE_SCALE = 64;
struct QuantumPrices {
    uint32_t literal[256];
    uint32_t match3[QUANTUM_POSITION_SLOTS];  // selector + slot + extra bits
    uint32_t match4[QUANTUM_POSITION_SLOTS];
    uint32_t matchPosition[QUANTUM_POSITION_SLOTS];
    uint32_t matchLength[QUANTUM_MAX_MATCH + 1];  // selector + slot + extra bits
};
void QuantumComputePrices(const QuantumBlockCoder &c, QuantumPrices &p);

// Binary-tree match finder over the whole folder: for every 4-byte hash a
// tree of the window's positions ordered by the bytes that follow them, and
// the latest position of each 3-byte hash for the short matches.
struct QuantumMatch {
    uint32_t length;
    uint32_t offset;
};
struct QuantumMatchFinder {
    StreamBytes data;
    size_t size;
    uint32_t windowSize;
    uint32_t depth;       // tree nodes visited per position at most
    uint32_t cyclicSize;  // tree slots: one per position of the window and the current one
    std::vector<uint32_t> head4;  // position + 1, 0 for none
    std::vector<uint32_t> head3;
    std::vector<uint32_t> tree;   // smaller and larger child of each slot, position + 1
};
void QuantumMatchFinderInit(QuantumMatchFinder &mf, const StreamBytes &data, size_t size,
                            uint32_t windowBits, uint32_t depth);
// Matches at `pos` of at most maxLength bytes, by increasing length, each
// with the smallest offset found for it; then enters `pos`. Returns the count.
uint32_t QuantumFindMatches(QuantumMatchFinder &mf, size_t pos, uint32_t maxLength,
                            QuantumMatch *matches);
void QuantumSkipPosition(QuantumMatchFinder &mf, size_t pos);
constexpr uint32_t QUANTUM_MAX_MATCHES = 64;

// What each level spends on finding matches and parsing: levels with a
// chain depth use hash chains and a lazy parse, the others the binary
// trees and the cost-driven shortest path.
struct QuantumLevel {
    uint32_t chainDepth;   // hash-chain links per search; 0 for the trees
    uint32_t treeDepth;    // tree nodes per position
    uint32_t niceLength;   // a match this long is taken at once
};
// The parameters of levels 1 to 9 (others are clamped).
const QuantumLevel &QuantumLevelParameters(int level);

// Codes data[start, end) of the chains' input into the coder's current
// block with a lazy parse; blocks must come in order.
void QuantumLazyParseBlock(QuantumBlockCoder &coder, HashChains &hc, size_t start, size_t end);

// EncodeQuantumFolder with a chosen threshold above which a block is coded
// again with literals only (the smaller of both is kept). Tests lower it to
// exercise that path; the real bound is still enforced.
bool EncodeQuantumStreamWithRetry(const FolderSource &input, const EncoderOptions &options, uint32_t retryAbove,
                                  const BlockSink &output, std::string &error);
bool EncodeQuantumFolderWithRetry(const uint8_t *data, size_t size, const EncoderOptions &options,
                                  uint32_t retryAbove, std::vector<EncodedBlock> &blocks,
                                  std::string &error);
