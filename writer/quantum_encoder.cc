// Quantum folder encoder: cuts the folder into 32768-byte blocks, parses each
// into literals and matches with a cost-driven shortest path over the match
// finder's candidates, and codes the tokens with the shared adaptive models.
#include <algorithm>
#include <memory>

#include "codecs/codec.h"
#include "writer/input_window.h"
#include "writer/quantum_encoder.h"

namespace {

// Positions parsed per price snapshot; the models drift while a chunk is
// coded, so prices are refreshed this often.
constexpr uint32_t CHUNK = 4096;
// Marks positions of the chunk that no token reaches yet. Every real price compares below it, so
// the first path found to a position always replaces it.
constexpr uint32_t INFINITE_COST = 0xFFFFFFFF;

// Levels 1 to 9: hash chains with a lazy parse below the shortest path
// over the trees' matches, which searches deeper as the level rises.
constexpr QuantumLevel kQuantumLevels[9] = {
    // chain tree nice
    {4, 0, 32},
    {8, 0, 48},
    {16, 0, 64},
    {32, 0, 96},
    {0, 8, 32},
    {0, 12, 48},
    {0, 16, 64},
    {0, 24, 96},
    {0, 32, 96},
};

// Per-folder encoder state. The coder's models carry across blocks, and prices is a snapshot taken
// once per chunk. cost, length and offset hold a shortest path over one chunk: cost[j] is the
// cheapest price from the chunk start to position j, and length[j] and offset[j] give the token
// ending at j. They have CHUNK + 1 entries so that index n is the chunk's end.
struct Parser {
    QuantumLevel level;
    QuantumBlockCoder coder;
    QuantumMatchFinder finder;
    HashChains chains;
    QuantumPrices prices;
    uint32_t windowSize;
    uint32_t cost[CHUNK + 1];
    uint16_t length[CHUNK + 1];  // the token ending at each position
    uint32_t offset[CHUNK + 1];
    QuantumMatch tokens[CHUNK];
};

// Emits the cheapest path to `end` (relative to `start`).
void EmitPath(Parser &p, const StreamBytes &data, size_t start, uint32_t end) {
    uint32_t n = 0;
    // Walks backwards: length[j] steps from the end of a token to its start. The tokens are
    // collected in reverse, so end 7 with length[7] = 4 and length[3] = 3 yields tokens (4, 3),
    // which are coded as 3 then 4.
    for (uint32_t j = end; j > 0; j -= p.length[j]) p.tokens[n++] = {p.length[j], p.offset[j]};
    size_t pos = start;
    // Tokens must reach the coder in stream order, because each one updates the adaptive models
    // exactly as the decoder will.
    while (n-- > 0) {
        const QuantumMatch t = p.tokens[n];
        // Literals carry no offset, so the byte is read from the data at the running position.
        if (t.length == 1)
            QuantumCodeLiteral(p.coder, data[pos]);
        else
            QuantumCodeMatch(p.coder, t.length, t.offset);
        pos += t.length;
    }
}

// Codes data[start, end) into the coder's current block.
void ParseBlock(Parser &p, const StreamBytes &data, size_t start, size_t end) {
    QuantumMatch matches[QUANTUM_MAX_MATCHES];
    // Length 3 and 4 matches have their own offset limits, further capped by the window size.
    const uint32_t reach3 = std::min(p.windowSize, QUANTUM_MATCH3_REACH);
    const uint32_t reach4 = std::min(p.windowSize, QUANTUM_MATCH4_REACH);
    size_t pos = start;
    while (pos < end) {
        // Each chunk covers at most CHUNK positions and starts from prices recomputed from the
        // models as they stand after the previous chunk.
        const uint32_t n = uint32_t(std::min<size_t>(CHUNK, end - pos));
        QuantumComputePrices(p.coder, p.prices);
        p.cost[0] = 0;
        for (uint32_t j = 1; j <= n; j++) p.cost[j] = INFINITE_COST;
        // The whole chunk is emitted unless a nice-length match cuts the parse short at an earlier
        // position.
        uint32_t stop = n;
        QuantumMatch longMatch{0, 0};
        for (uint32_t i = 0; i < n; i++) {
            const size_t at = pos + i;
            const uint32_t maxLength = uint32_t(std::min<size_t>(QUANTUM_MAX_MATCH, end - at));
            const uint32_t count = QuantumFindMatches(p.finder, at, maxLength, matches);
            // Matches come by increasing length, so the last one is the longest. Once it reaches
            // niceLength, the path to i is emitted and this match is coded as is, without the path
            // search. It is not clipped to the chunk, so the next chunk starts after it.
            if (count != 0 && matches[count - 1].length >= p.level.niceLength) {
                stop = i;
                longMatch = matches[count - 1];
                break;
            }
            const uint32_t here = p.cost[i];
            // A literal edge is offered from every position, so each cost[i + 1] becomes finite
            // and the backward walk always finds a token.
            const uint32_t literal = here + p.prices.literal[data[at]];
            if (literal < p.cost[i + 1]) {
                p.cost[i + 1] = literal;
                p.length[i + 1] = 1;
            }
            // Every length up to a candidate's is available at its offset,
            // the smallest offset found for that length.
            uint32_t shortest = 3;
            // Each candidate covers the lengths from just above the previous candidate's length up
            // to its own. With (5, offset 10) then (9, offset 200), lengths 3 to 5 use offset 10
            // and lengths 6 to 9 use offset 200.
            for (uint32_t c = 0; c < count; c++) {
                const uint32_t off = matches[c].offset;
                const uint32_t slot = QuantumPositionSlot(off);
                // Clipping to n - i keeps every token ending inside the chunk, so cost is never
                // indexed past n.
                const uint32_t longest = std::min(matches[c].length, n - i);
                uint32_t len = shortest;
                shortest = matches[c].length + 1;
                // Lengths 3 and 4 are priced through their own selector and position models. When
                // the offset is beyond their reach, len still advances, so those lengths are not
                // offered as long matches.
                if (len == 3 && len <= longest) {
                    if (off <= reach3) {
                        const uint32_t total = here + p.prices.match3[slot];
                        if (total < p.cost[i + 3]) {
                            p.cost[i + 3] = total;
                            p.length[i + 3] = 3;
                            p.offset[i + 3] = off;
                        }
                    }
                    len = 4;
                }
                if (len == 4 && len <= longest) {
                    if (off <= reach4) {
                        const uint32_t total = here + p.prices.match4[slot];
                        if (total < p.cost[i + 4]) {
                            p.cost[i + 4] = total;
                            p.length[i + 4] = 4;
                            p.offset[i + 4] = off;
                        }
                    }
                    len = 5;
                }
                // The position price already includes the slot's extra bits. matchLength adds the
                // selector, the length slot and its extra bits, so the sum is the whole match.
                const uint32_t base = here + p.prices.matchPosition[slot];
                for (; len <= longest; len++) {
                    const uint32_t total = base + p.prices.matchLength[len];
                    if (total < p.cost[i + len]) {
                        p.cost[i + len] = total;
                        p.length[i + len] = uint16_t(len);
                        p.offset[i + len] = off;
                    }
                }
            }
        }
        EmitPath(p, data, pos, stop);
        // Any path the search found beyond stop is discarded; the next chunk starts from here or
        // after the long match.
        pos += stop;
        if (longMatch.length != 0) {
            QuantumCodeMatch(p.coder, longMatch.length, longMatch.offset);
            // QuantumFindMatches already entered pos itself. The remaining positions the match
            // covers must still be entered so that later searches can find them.
            for (uint32_t j = 1; j < longMatch.length; j++) QuantumSkipPosition(p.finder, pos + j);
            pos += longMatch.length;
        }
    }
}

}  // namespace

const QuantumLevel &QuantumLevelParameters(int level) {
    // Out-of-range levels are clamped: 0 gives level 1 and 12 gives level 9.
    return kQuantumLevels[std::clamp(level, 1, 9) - 1];
}

bool EncodeQuantumStreamWithRetry(const FolderSource &input, const EncoderOptions &options, uint32_t retryAbove,
                                  const BlockSink &output, std::string &error) {
    const uint64_t size = input.size;
    const int w = options.windowBits;
    if (w < int(QUANTUM_MIN_WINDOW_BITS) || w > int(QUANTUM_MAX_WINDOW_BITS)) {
        error = "Quantum window size must be " + std::to_string(QUANTUM_MIN_WINDOW_BITS) + " to " +
                std::to_string(QUANTUM_MAX_WINDOW_BITS) + " bits";
        return false;
    }
    const CabMethod &method = kCabMethods[CAB_COMP_QUANTUM];
    if (options.level < method.levelLowest || options.level > method.levelHighest) {
        error = "Quantum level must be " + std::to_string(method.levelLowest) + " to " +
                std::to_string(method.levelHighest);
        return false;
    }
    if (size > 0xFFFFFFF0u) {
        error = "folder too large for the Quantum encoder";
        return false;
    }
    // The Parser's fixed arrays are allocated on the heap and freed on every return.
    auto parser = std::make_unique<Parser>();
    Parser &p = *parser;
    p.windowSize = 1u << w;
    p.level = QuantumLevelParameters(options.level);
    QuantumCoderInit(p.coder, uint32_t(w));
    // The window behind a block, and a unit past its end for the match
    // finders' hashes of its last positions.
    InputWindow window;
    InputWindowInit(window, input, p.windowSize + INPUT_UNIT);
    StreamBytes data;
    // A nonzero chain depth selects the hash chains and the lazy parse; otherwise the binary-tree
    // finder and the shortest path are used. Only the chosen finder is initialised.
    if (p.level.chainDepth)
        HashChainsInit(p.chains, data, size_t(size), p.windowSize, std::min(p.windowSize, QUANTUM_MATCH3_REACH),
                       p.level.chainDepth, p.level.niceLength);
    else
        QuantumMatchFinderInit(p.finder, data, size_t(size), uint32_t(w), p.level.treeDepth);

    const uint32_t bound = CabMethodBlockBound(method);
    QuantumModel saved[QUANTUM_MODEL_COUNT], afterParse[QUANTUM_MODEL_COUNT];
    std::vector<uint8_t> literalOnly;
    for (size_t start = 0; start < size; start += CODEC_MAX_BLOCK_SIZE) {
        const size_t end = size_t(std::min<uint64_t>(size, start + CODEC_MAX_BLOCK_SIZE));
        if (!InputWindowReach(window, start, end + INPUT_UNIT, data, error)) return false;
        // The window's view can change from block to block, so the finder's copy is refreshed
        // before parsing.
        p.chains.data = p.finder.data = data;
        // The models are saved before coding so that a literal-only retry restarts from the same
        // state the decoder has at this block's start.
        std::copy(p.coder.models, p.coder.models + QUANTUM_MODEL_COUNT, saved);
        EncodedBlock block{{}, uint32_t(end - start)};
        QuantumCoderBegin(p.coder);
        if (p.level.chainDepth)
            QuantumLazyParseBlock(p.coder, p.chains, start, end);
        else
            ParseBlock(p, data, start, end);
        QuantumCoderFinish(p.coder, block.data);
        // In normal use retryAbove equals the block bound (see EncodeQuantumStream).
        if (block.data.size() > retryAbove) {
            // Cannot happen with real data, but a block must stay within
            // its bound: try plain literals from the same model state and
            // keep whichever is smaller.
            std::copy(p.coder.models, p.coder.models + QUANTUM_MODEL_COUNT, afterParse);
            std::copy(saved, saved + QUANTUM_MODEL_COUNT, p.coder.models);
            QuantumCoderBegin(p.coder);
            for (size_t i = start; i < end; i++) QuantumCodeLiteral(p.coder, data[i]);
            literalOnly.clear();
            QuantumCoderFinish(p.coder, literalOnly);
            // Whichever stream is kept, the coder's models must be the ones it leaves behind. The
            // literal pass's models are already in place; otherwise the models after the parse are
            // restored.
            if (literalOnly.size() < block.data.size())
                block.data.swap(literalOnly);
            else
                std::copy(afterParse, afterParse + QUANTUM_MODEL_COUNT, p.coder.models);
        }
        // A block still above the bound after the retry fails the whole folder.
        if (block.data.size() > bound) {
            error = "Quantum block at offset " + std::to_string(start) + " would exceed " +
                    std::to_string(bound) + " bytes";
            return false;
        }
        if (!output.put(output.context, std::move(block), error)) return false;
        if (options.progress) options.progress(options.progressContext, end);
    }
    return true;
}

bool EncodeQuantumStream(const FolderSource &input, const EncoderOptions &options, const BlockSink &output,
                         std::string &error) {
    return EncodeQuantumStreamWithRetry(input, options, CabMethodBlockBound(kCabMethods[CAB_COMP_QUANTUM]), output,
                                        error);
}

bool EncodeQuantumFolderWithRetry(const uint8_t *data, size_t size, const EncoderOptions &options,
                                  uint32_t retryAbove, std::vector<EncodedBlock> &blocks,
                                  std::string &error) {
    // EncodeFromMemory takes a plain function: the threshold reaches it
    // through this thread's copy.
    static thread_local uint32_t threshold;
    // Set on every call before EncodeFromMemory runs the encoder, so an earlier call's threshold
    // never leaks into this one.
    threshold = retryAbove;
    return EncodeFromMemory(
        [](const FolderSource &in, const EncoderOptions &o, const BlockSink &out, std::string &e) {
            return EncodeQuantumStreamWithRetry(in, o, threshold, out, e);
        },
        data, size, options, blocks, error);
}
