// The LZX folder encoder behind `cabin create -m lzx[:W]`: call translation
// for x86 code, a parse of each 32768-byte frame, and blocks grown frame by
// frame while sharing trees is cheaper than starting new ones, each block
// sent in the cheapest of the verbatim, aligned offset and uncompressed
// kinds.
#include <algorithm>
#include <cstring>
#include <memory>

#include "writer/input_window.h"
#include "writer/lzx_encoder.h"

namespace {

// Most records (frames or parts of them) the encoder grows one block by
// before starting a new one; tree updates cost little, and shorter blocks
// follow changes in the data.
constexpr uint32_t LZX_MAX_BLOCK_RECORDS = 32;
// Largest folder the 32-bit positions of the parser can address.
constexpr size_t LZX_MAX_FOLDER = 0xFFFF0000u;
// Largest translation size: every stream position of a translated frame
// (below 2^30) plus this stays below 2^32, which keeps the mapping
// between relative and absolute call targets one to one.
constexpr uint32_t LZX_MAX_TRANSLATION_SIZE = 1u << 30;

// Literal runs at least this long that a Huffman code cannot shrink by
// more than 1/LZX_RAW_GAIN_SHARE go out as uncompressed blocks: the same
// size within a few bytes, and copied rather than decoded symbol by symbol.
constexpr uint32_t LZX_MIN_RAW_RUN = 4096;
constexpr uint32_t LZX_RAW_GAIN_SHARE = 64;

// Levels 1 to 9. The hash-chain levels run at several times the speed of
// the tree levels; the top level searches deepest and parses each frame
// twice.
constexpr LzxLevel kLzxLevels[9] = {
    // chain tree nice passes
    {4, 0, 32, 1},
    {8, 0, 48, 1},
    {16, 0, 64, 1},
    {32, 0, 128, 1},
    {0, 8, 32, 1},
    {0, 12, 48, 1},
    {0, 16, 64, 2},
    {0, 20, 96, 2},
    {0, 24, 128, 2},
};

// A parsed stretch of the stream: a frame, or part of one.
struct LzxFrameRecord {
    std::vector<LzxItem> items;
    LzxStats stats;
    uint32_t R[LZX_NUM_REPEATS] = {1, 1, 1};  // repeated offsets at its end
    uint32_t length = 0;
    bool raw = false;             // goes out uncompressed whatever the costs
};

struct LzxChoice {
    uint64_t bits = 0;
    uint32_t type = LZX_BLOCK_VERBATIM;
    LzxTrees trees;
};

LzxChoice LzxBestCompressed(const LzxStats &stats, const LzxTrees &base, uint32_t slots) {
    LzxChoice verbatim;
    LzxMakeTrees(stats, slots, false, verbatim.trees);
    verbatim.bits = LzxCompressedBlockBits(stats, verbatim.trees, base, slots, LZX_BLOCK_VERBATIM);
    uint32_t alignedCount = 0;
    for (uint32_t c : stats.aligned) alignedCount += c;
    if (alignedCount == 0) return verbatim;
    LzxChoice aligned;
    aligned.type = LZX_BLOCK_ALIGNED;
    LzxMakeTrees(stats, slots, true, aligned.trees);
    aligned.bits = LzxCompressedBlockBits(stats, aligned.trees, base, slots, LZX_BLOCK_ALIGNED);
    return aligned.bits < verbatim.bits ? aligned : verbatim;
}

// Header, pad word, repeated offsets, bytes and pad byte.
uint64_t LzxRawBits(uint64_t bytes) { return 3 + 24 + 16 + 8 * (12 + bytes + (bytes & 1)); }

struct LzxEncoder {
    InputWindow window;
    uint32_t translationSize = 0;
    const BlockSink *output = nullptr;
    size_t handedOver = 0;   // frames put to the output so far
    uint32_t slots;
    LzxParser parser;
    LzxWriter writer;
    std::vector<EncodedBlock> *frames;
    uint32_t R[LZX_NUM_REPEATS] = {1, 1, 1};
    LzxStats lastStats;
    bool haveStats = false;
    // Every record a block of its own, never split: each frame then costs
    // at most its uncompressed size plus a header.
    bool safe = false;
    // The block being grown.
    std::vector<LzxFrameRecord> open;
    bool openRaw = false;
    LzxStats openStats;
    LzxChoice openChoice;
};

bool LzxFramesFit(const std::vector<EncodedBlock> &frames, size_t from) {
    for (size_t i = from; i < frames.size(); i++)
        if (frames[i].data.size() > CabMethodBlockBound(kCabMethods[CAB_COMP_LZX])) return false;
    return true;
}

void LzxWriteRecords(LzxEncoder &e, const LzxFrameRecord *records, size_t count, bool raw,
                     const LzxChoice &choice) {
    LzxBlock block;
    for (size_t i = 0; i < count; i++) block.length += records[i].length;
    if (raw) {
        block.type = LZX_BLOCK_UNCOMPRESSED;
        // The offsets the following frames were parsed with.
        std::copy(records[count - 1].R, records[count - 1].R + 3, block.R);
    } else {
        block.type = choice.type;
        block.trees = choice.trees;
        for (size_t i = 0; i < count; i++)
            block.items.insert(block.items.end(), records[i].items.begin(), records[i].items.end());
    }
    LzxWriteBlock(e.writer, block);
}

// Writes the open block; `last` also closes the stream's final frame.
void LzxCloseBlock(LzxEncoder &e, bool last) {
    if (e.open.empty()) {
        if (last) LzxFinishStream(e.writer);
        return;
    }
    LzxWriter saved = e.writer;
    size_t before = e.frames->size();
    LzxWriteRecords(e, e.open.data(), e.open.size(), e.openRaw, e.openChoice);
    if (last) LzxFinishStream(e.writer);
    if (!LzxFramesFit(*e.frames, before)) {
        // Trees shared with very different frames can make one frame too
        // large; then every frame gets the cheapest block of its own, which
        // is never larger than its uncompressed form.
        e.frames->resize(before);
        e.writer = saved;
        for (const LzxFrameRecord &rec : e.open) {
            LzxChoice choice = LzxBestCompressed(rec.stats, e.writer.previous, e.slots);
            LzxWriteRecords(e, &rec, 1, LzxRawBits(rec.length) <= choice.bits, choice);
        }
        if (last) LzxFinishStream(e.writer);
    }
    e.open.clear();
}

void LzxStartBlock(LzxEncoder &e, LzxFrameRecord &&rec) {
    e.openChoice = LzxBestCompressed(rec.stats, e.writer.previous, e.slots);
    e.openRaw = rec.raw || LzxRawBits(rec.length) <= e.openChoice.bits;
    e.openStats = rec.stats;
    e.open.push_back(std::move(rec));
}

void LzxAddFrame(LzxEncoder &e, LzxFrameRecord &&rec) {
    if (e.open.size() >= LZX_MAX_BLOCK_RECORDS || e.safe) LzxCloseBlock(e, false);
    if (e.open.empty()) return LzxStartBlock(e, std::move(rec));
    const uint64_t rawBits = LzxRawBits(rec.length);
    if (rec.raw && !e.openRaw) {
        LzxCloseBlock(e, false);
        return LzxStartBlock(e, std::move(rec));
    }
    if (e.openRaw) {
        if (rec.raw || rawBits <= LzxBestCompressed(rec.stats, e.writer.previous, e.slots).bits) {
            e.openStats.Add(rec.stats);
            e.open.push_back(std::move(rec));
            return;
        }
    } else {
        LzxStats merged = e.openStats;
        merged.Add(rec.stats);
        LzxChoice together = LzxBestCompressed(merged, e.writer.previous, e.slots);
        LzxChoice alone = LzxBestCompressed(rec.stats, e.openChoice.trees, e.slots);
        if (together.bits <= e.openChoice.bits + std::min(alone.bits, rawBits)) {
            e.openStats = merged;
            e.openChoice = together;
            e.open.push_back(std::move(rec));
            return;
        }
    }
    LzxCloseBlock(e, false);
    LzxStartBlock(e, std::move(rec));
}

// Parses data[start, end) with the tree: first with the costs of what came
// before, then, at levels with two passes, again with the costs of the
// first parse.
void LzxParseWithTree(LzxEncoder &e, uint32_t start, uint32_t end, std::vector<LzxItem> &items) {
    LzxCostModel model;
    if (e.haveStats) LzxCostsFromStats(e.lastStats, e.slots, model);
    else LzxDefaultCosts(model);
    if (e.parser.level.passes > 1) {
        uint32_t R[LZX_NUM_REPEATS] = {e.R[0], e.R[1], e.R[2]};
        std::vector<LzxItem> first;
        LzxParseSegment(e.parser, start, end, model, R, first);
        LzxStats stats;
        LzxCountItems(first.data(), first.size(), stats);
        LzxCostsFromStats(stats, e.slots, model);
    }
    LzxParseSegment(e.parser, start, end, model, e.R, items);
    e.lastStats = LzxStats();
    LzxCountItems(items.data(), items.size(), e.lastStats);
    e.haveStats = true;
}

// Parses one segment (a frame, or the part of one inside a block) in the
// way the level asks.
void LzxParseFrame(LzxEncoder &e, uint32_t start, uint32_t end, std::vector<LzxItem> &items) {
    if (e.parser.level.chainDepth) return LzxLazyParseSegment(e.parser, start, end, e.R, items);
    LzxFindSegmentMatches(e.parser, start, end);
    LzxParseWithTree(e, start, end, items);
}

// Whether call translation pays for the stream, read once in slices.
bool LzxDecideTranslation(const FolderSource &input, bool &e8, std::string &error) {
    constexpr size_t kSlice = 1 << 20;
    std::vector<uint8_t> slice(size_t(std::min<uint64_t>(kSlice, input.size)));
    LzxCallCount count;
    for (uint64_t at = 0; at + 5 <= input.size;) {
        const size_t n = size_t(std::min<uint64_t>(kSlice, input.size - at));
        if (!input.read(input.context, at, slice.data(), n, error)) return false;
        LzxCountCalls(count, slice.data(), at, n, input.size);
        if (count.next <= at) break;
        at = std::min(count.next, at + n);
    }
    e8 = LzxCallsPay(count);
    return true;
}

void TranslateUnit(void *context, uint8_t *bytes, size_t size, uint64_t at) {
    LzxTranslateFrame(bytes, uint32_t(size), at, static_cast<LzxEncoder *>(context)->translationSize);
}

bool LzxSetUp(LzxEncoder &e, const FolderSource &input, const EncoderOptions &options, int level,
              std::vector<EncodedBlock> &blocks, std::string &error) {
    const CabMethod &method = kCabMethods[CAB_COMP_LZX];
    if (level < method.levelLowest || level > method.levelHighest) {
        error = "LZX level must be " + std::to_string(method.levelLowest) + " to " +
                std::to_string(method.levelHighest);
        return false;
    }
    if (options.windowBits < static_cast<int>(LZX_MIN_WINDOW_BITS) ||
        options.windowBits > static_cast<int>(LZX_MAX_WINDOW_BITS)) {
        error = "LZX window size must be " + std::to_string(LZX_MIN_WINDOW_BITS) + " to " +
                std::to_string(LZX_MAX_WINDOW_BITS);
        return false;
    }
    if (input.size > LZX_MAX_FOLDER) {
        error = "folder too large for LZX";
        return false;
    }
    const size_t size = size_t(input.size);
    bool e8 = options.e8 > 0;
    if (options.e8 < 0 && !LzxDecideTranslation(input, e8, error)) return false;
    // The window, and the open block's records: an uncompressed block copies
    // its bytes from the stream when it is written.
    InputWindowInit(e.window, input, (size_t(1) << options.windowBits) + (LZX_MAX_BLOCK_RECORDS + 1) * LZX_FRAME_SIZE);
    if (e8) {
        e.translationSize = static_cast<uint32_t>(
            std::clamp<size_t>(size, LZX_FRAME_SIZE, LZX_MAX_TRANSLATION_SIZE));
        e.window.transform = TranslateUnit;
        e.window.transformContext = &e;
    }
    e.frames = &blocks;
    LzxParserInit(e.parser, {}, static_cast<uint32_t>(size),
                  static_cast<uint32_t>(options.windowBits), LzxLevelParameters(level));
    e.slots = e.parser.slotCount;
    e.writer.slotCount = e.slots;
    e.writer.translationSize = e.translationSize;
    e.writer.frames = &blocks;
    return true;
}

// Makes stream bytes [start, end) and the window behind them readable, with
// a frame beyond for the match finders' hashes of the last positions, and
// points the parser and the writer at them.
bool LzxReach(LzxEncoder &e, uint64_t start, uint64_t end, std::string &error) {
    StreamBytes data;
    if (!InputWindowReach(e.window, start, end + LZX_FRAME_SIZE, data, error)) return false;
    e.parser.finder.data = e.parser.chains.data = e.writer.data = data;
    return true;
}

// Hands the frames finished so far to the output. False with `oversized`
// set when one of them exceeds the bound the reader's buffer allows.
bool LzxHandOver(LzxEncoder &e, bool &oversized, std::string &error) {
    if (!LzxFramesFit(*e.frames, e.handedOver)) {
        oversized = true;
        return false;
    }
    for (; e.handedOver < e.frames->size(); e.handedOver++)
        if (!e.output->put(e.output->context, std::move((*e.frames)[e.handedOver]), error)) return false;
    e.frames->clear();
    e.handedOver = 0;
    return true;
}

// Cuts a parsed frame at long literal runs that do not compress, which
// become uncompressed records of their own. `R` holds the repeated offsets
// at the frame start.
void LzxAddParsedFrame(LzxEncoder &e, LzxFrameRecord &&frame, const uint32_t R[LZX_NUM_REPEATS]) {
    uint8_t lengths[LZX_MAX_MAIN_SYMBOLS];
    LzxMakeLengths(frame.stats.main, LZX_NUM_CHARS + 8 * e.slots, LZX_MAX_CODE_LENGTH, lengths);
    uint32_t repeats[LZX_NUM_REPEATS] = {R[0], R[1], R[2]};
    const std::vector<LzxItem> &items = frame.items;
    size_t segmentStart = 0;
    auto emit = [&](size_t from, size_t to, bool raw) {
        LzxFrameRecord rec;
        rec.raw = raw;
        for (size_t i = from; i < to; i++) rec.length += items[i].length ? items[i].length : 1;
        if (rec.length == 0) return;
        if (!raw) rec.items.assign(items.begin() + from, items.begin() + to);
        LzxCountItems(rec.items.data(), rec.items.size(), rec.stats);
        std::copy(repeats, repeats + 3, rec.R);
        LzxAddFrame(e, std::move(rec));
    };
    size_t i = 0;
    while (i < items.size() && !e.safe) {
        if (items[i].length != 0) {
            LzxUpdateRepeats(repeats, items[i++].offset);
            continue;
        }
        size_t run = i;
        uint64_t bits = 0;
        while (i < items.size() && items[i].length == 0) bits += lengths[items[i++].literal];
        uint64_t bytes = i - run;
        if (bytes >= LZX_MIN_RAW_RUN && bits * LZX_RAW_GAIN_SHARE >= 8 * bytes * (LZX_RAW_GAIN_SHARE - 1)) {
            emit(segmentStart, run, false);
            emit(run, i, true);
            segmentStart = i;
        }
    }
    if (segmentStart == 0) {
        LzxAddFrame(e, std::move(frame));
        return;
    }
    std::copy(frame.R, frame.R + 3, repeats);
    emit(segmentStart, items.size(), false);
}

bool LzxEncodeFolder(const FolderSource &input, const EncoderOptions &options, bool safe, const BlockSink &output,
                     bool &oversized, std::string &error) {
    auto e = std::make_unique<LzxEncoder>();
    e->safe = safe;
    e->output = &output;
    std::vector<EncodedBlock> frames;
    if (!LzxSetUp(*e, input, options, options.level, frames, error)) return false;
    const uint64_t size = input.size;
    for (uint64_t start = 0; start < size; start += LZX_FRAME_SIZE) {
        uint32_t s = static_cast<uint32_t>(start);
        uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(size, start + LZX_FRAME_SIZE));
        if (!LzxReach(*e, s, end, error)) return false;
        LzxFrameRecord rec;
        rec.length = end - s;
        uint32_t R[LZX_NUM_REPEATS] = {e->R[0], e->R[1], e->R[2]};
        LzxParseFrame(*e, s, end, rec.items);
        LzxCountItems(rec.items.data(), rec.items.size(), rec.stats);
        std::copy(e->R, e->R + 3, rec.R);
        LzxAddParsedFrame(*e, std::move(rec), R);
        if (!LzxHandOver(*e, oversized, error)) return false;
        if (options.progress) options.progress(options.progressContext, end);
    }
    LzxCloseBlock(*e, true);
    return LzxHandOver(*e, oversized, error);
}

}  // namespace

const LzxLevel &LzxLevelParameters(int level) { return kLzxLevels[std::clamp(level, 1, 9) - 1]; }

bool EncodeLzxStream(const FolderSource &input, const EncoderOptions &options, const BlockSink &output,
                     std::string &error) {
    bool oversized = false;
    if (LzxEncodeFolder(input, options, false, output, oversized, error)) return true;
    if (!oversized) return false;
    // Blocks that share trees across frames, or end inside them, can in
    // rare cases leave a frame above the bound the reader's buffer allows;
    // a second pass without either is always within it.
    output.restart(output.context);
    return LzxEncodeFolder(input, options, true, output, oversized, error);
}

bool EncodeLzxFolderWithPlan(const uint8_t *data, size_t size, const EncoderOptions &options,
                             const std::vector<LzxPlannedBlock> &plan,
                             std::vector<EncodedBlock> &blocks, std::string &error) {
    blocks.clear();
    uint64_t total = 0;
    for (const auto &b : plan) {
        if (b.type < LZX_BLOCK_VERBATIM || b.type > LZX_BLOCK_UNCOMPRESSED || b.length >= 1u << 24) {
            error = "bad planned block";
            return false;
        }
        total += b.length;
    }
    if (total != size) {
        error = "planned blocks do not cover the input";
        return false;
    }
    auto e = std::make_unique<LzxEncoder>();
    const FolderSource input{size, [](void *context, uint64_t offset, uint8_t *out, size_t n, std::string &) {
                                 std::copy_n(static_cast<const uint8_t *>(context) + offset, n, out);
                                 return true;
                             },
                             const_cast<uint8_t *>(data)};
    // Plans exercise the block kinds; the parse is the top level's, over
    // the stream in memory whole.
    if (!LzxSetUp(*e, input, options, 9, blocks, error)) return false;
    InputWindowInit(e->window, input, size);
    if (!LzxReach(*e, 0, size, error)) return false;
    uint32_t pos = 0;
    for (const auto &planned : plan) {
        LzxBlock block;
        block.type = planned.type;
        block.length = planned.length;
        const uint32_t blockEnd = pos + planned.length;
        // Segments end at block and frame ends, which no match may cross.
        while (pos < blockEnd) {
            uint32_t frameEnd = (pos / LZX_FRAME_SIZE + 1) * LZX_FRAME_SIZE;
            uint32_t end = std::min(blockEnd, frameEnd);
            if (planned.type != LZX_BLOCK_UNCOMPRESSED) {
                LzxParseFrame(*e, pos, end, block.items);
            } else {
                LzxFindSegmentMatches(e->parser, pos, end);
            }
            pos = end;
        }
        if (planned.type == LZX_BLOCK_UNCOMPRESSED) {
            std::copy(e->R, e->R + 3, block.R);
        } else {
            LzxStats stats;
            LzxCountItems(block.items.data(), block.items.size(), stats);
            LzxMakeTrees(stats, e->slots, planned.type == LZX_BLOCK_ALIGNED, block.trees);
        }
        LzxWriteBlock(e->writer, block);
    }
    LzxFinishStream(e->writer);
    return true;
}
