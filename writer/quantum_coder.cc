// Quantum's arithmetic encoder: the exact mirror of the decoder's interval
// arithmetic, with extra bits placed where the decoder will read them.
#include <cmath>

#include "writer/quantum_encoder.h"

namespace {

void PutCodeBit(QuantumBlockCoder &c, uint32_t bit) {
    if ((c.codeBits & 63) == 0) c.code.push_back(0);
    if (bit) c.code.back() |= uint64_t(1) << (63 - (c.codeBits & 63));
    c.codeBits++;
}

// A resolved bit, followed by the pending straddle bits, which are its
// opposite.
void PutResolved(QuantumBlockCoder &c, uint32_t bit) {
    PutCodeBit(c, bit);
    for (; c.pending > 0; c.pending--) PutCodeBit(c, bit ^ 1);
}

void PutExtra(QuantumBlockCoder &c, uint32_t value, uint32_t count) {
    if (count != 0) c.extras.push_back({uint64_t(16) + c.shifts, value, count});
}

// Codes the symbol `symbol` of model m, updating the model exactly as the
// decoder will.
void CodeSymbol(QuantumBlockCoder &c, int m, uint32_t symbol) {
    QuantumModel *model = &c.models[m];
    // The symbol is always in the model; the bound only keeps a broken
    // caller from running past its entries.
    uint32_t i = 0;
    while (i + 1 < model->symbolCount && model->symbol[i] != symbol) i++;
    const uint32_t total = model->cum[0];
    const uint32_t range = c.high - c.low + 1;
    const QuantumStep step = QuantumModelStep(model, 1, model->cum[i + 1] + 1u);
    QuantumNarrow(c.low, c.high, range, total, step);
    for (;;) {
        if (((c.low ^ c.high) & 0x8000) == 0) {
            PutResolved(c, c.low >> 15);
        } else if ((c.low & 0x4000) && !(c.high & 0x4000)) {
            c.pending++;
            c.low &= 0x3FFF;
            c.high |= 0x4000;
        } else {
            break;
        }
        c.low = (c.low << 1) & 0xFFFF;
        c.high = ((c.high << 1) | 1) & 0xFFFF;
        c.shifts++;
    }
}

}  // namespace

void QuantumCoderInit(QuantumBlockCoder &c, uint32_t windowBits) {
    QuantumModelsInit(c.models, windowBits);
    QuantumComputeBases(c.positionBase, c.lengthBase);
    QuantumCoderBegin(c);
}

void QuantumCoderBegin(QuantumBlockCoder &c) {
    c.low = 0;
    c.high = 0xFFFF;
    c.pending = 0;
    c.shifts = 0;
    c.code.clear();
    c.codeBits = 0;
    c.extras.clear();
}

void QuantumCodeLiteral(QuantumBlockCoder &c, uint8_t byte) {
    CodeSymbol(c, QUANTUM_MODEL_SELECTOR, byte >> 6);
    CodeSymbol(c, QUANTUM_MODEL_LITERAL0 + (byte >> 6), byte & 63);
}

uint32_t QuantumLengthSlot(uint32_t length) {
    static const auto table = [] {
        struct {
            uint8_t slot[QUANTUM_MAX_MATCH + 1];
        } t{};
        uint32_t base = 0;
        for (uint32_t m = 0; m < QUANTUM_LENGTH_SYMBOLS; m++) {
            uint32_t next = base + (1u << QUANTUM_LENGTH_EXTRA[m]);
            for (uint32_t v = base; v < next && v + QUANTUM_MIN_MATCH_LONG <= QUANTUM_MAX_MATCH; v++)
                t.slot[v + QUANTUM_MIN_MATCH_LONG] = uint8_t(m);
            base = next;
        }
        return t;
    }();
    return table.slot[length];
}

void QuantumCodeMatch(QuantumBlockCoder &c, uint32_t length, uint32_t offset) {
    const uint32_t slot = QuantumPositionSlot(offset);
    int positionModel;
    if (length == 3) {
        CodeSymbol(c, QUANTUM_MODEL_SELECTOR, QUANTUM_SELECT_MATCH3);
        positionModel = QUANTUM_MODEL_POSITION3;
    } else if (length == 4) {
        CodeSymbol(c, QUANTUM_MODEL_SELECTOR, QUANTUM_SELECT_MATCH4);
        positionModel = QUANTUM_MODEL_POSITION4;
    } else {
        const uint32_t m = QuantumLengthSlot(length);
        CodeSymbol(c, QUANTUM_MODEL_SELECTOR, QUANTUM_SELECT_MATCH);
        CodeSymbol(c, QUANTUM_MODEL_LENGTH, m);
        PutExtra(c, length - QUANTUM_MIN_MATCH_LONG - c.lengthBase[m], QUANTUM_LENGTH_EXTRA[m]);
        positionModel = QUANTUM_MODEL_POSITION;
    }
    CodeSymbol(c, positionModel, slot);
    PutExtra(c, offset - 1 - c.positionBase[slot], QUANTUM_POSITION_EXTRA[slot]);
}

void QuantumCoderFinish(QuantumBlockCoder &c, std::vector<uint8_t> &out) {
    // The decoder ends up having taken 16 + shifts code bits. Choosing the
    // final code value equal to low keeps it inside every interval: its top
    // bit resolves the pending bits, the other 15 follow as they are.
    PutResolved(c, c.low >> 15);
    for (int b = 14; b >= 0; b--) PutCodeBit(c, (c.low >> b) & 1);

    // Interleave code bits and extra bits into bytes, most significant first.
    uint32_t acc = 0, filled = 0;
    auto put = [&](uint32_t bit) {
        acc = (acc << 1) | bit;
        if (++filled == 8) {
            out.push_back(uint8_t(acc));
            acc = filled = 0;
        }
    };
    uint64_t next = 0;
    auto copyCode = [&](uint64_t upTo) {
        for (; next < upTo; next++) put(uint32_t(c.code[next >> 6] >> (63 - (next & 63))) & 1);
    };
    for (const auto &e : c.extras) {
        copyCode(e.at);
        for (uint32_t b = e.count; b-- > 0;) put((e.value >> b) & 1);
    }
    copyCode(c.codeBits);
    if (filled) out.push_back(uint8_t(acc << (8 - filled)));
}

void QuantumComputePrices(const QuantumBlockCoder &c, QuantumPrices &p) {
    // log2 in 1/64 bit of every value a frequency or total can take.
    static const auto logTable = [] {
        struct {
            uint32_t v[QUANTUM_TOTAL_LIMIT + QUANTUM_INCREMENT + 1];
        } t{};
        for (uint32_t x = 1; x <= QUANTUM_TOTAL_LIMIT + QUANTUM_INCREMENT; x++)
            t.v[x] = uint32_t(std::lround(std::log2(double(x)) * QUANTUM_PRICE_SCALE));
        return t;
    }();
    // Price of every symbol value of a model.
    auto modelPrices = [&](const QuantumModel &m, uint32_t *prices) {
        const uint32_t total = logTable.v[m.cum[0]];
        for (uint32_t i = 0; i < m.symbolCount; i++)
            prices[m.symbol[i]] = total - logTable.v[m.cum[i] - m.cum[i + 1]];
    };
    uint32_t sel[QUANTUM_SELECTOR_SYMBOLS], lit[QUANTUM_LITERAL_SYMBOLS];
    modelPrices(c.models[QUANTUM_MODEL_SELECTOR], sel);
    for (uint32_t s = 0; s < 4; s++) {
        modelPrices(c.models[QUANTUM_MODEL_LITERAL0 + s], lit);
        for (uint32_t v = 0; v < 64; v++) p.literal[s * 64 + v] = sel[s] + lit[v];
    }
    uint32_t pos[QUANTUM_POSITION_SLOTS];
    constexpr uint32_t unreachable = 1u << 24;
    auto positionPrices = [&](int model, uint32_t selector, uint32_t *out) {
        const QuantumModel &m = c.models[model];
        modelPrices(m, pos);
        for (uint32_t k = 0; k < QUANTUM_POSITION_SLOTS; k++)
            out[k] = k < m.symbolCount
                         ? sel[selector] + pos[k] + QUANTUM_POSITION_EXTRA[k] * QUANTUM_PRICE_SCALE
                         : unreachable;
    };
    positionPrices(QUANTUM_MODEL_POSITION3, QUANTUM_SELECT_MATCH3, p.match3);
    positionPrices(QUANTUM_MODEL_POSITION4, QUANTUM_SELECT_MATCH4, p.match4);
    {
        const QuantumModel &m = c.models[QUANTUM_MODEL_POSITION];
        modelPrices(m, pos);
        for (uint32_t k = 0; k < QUANTUM_POSITION_SLOTS; k++)
            p.matchPosition[k] =
                k < m.symbolCount ? pos[k] + QUANTUM_POSITION_EXTRA[k] * QUANTUM_PRICE_SCALE : unreachable;
    }
    uint32_t len[QUANTUM_LENGTH_SYMBOLS];
    modelPrices(c.models[QUANTUM_MODEL_LENGTH], len);
    for (uint32_t l = 0; l < QUANTUM_MIN_MATCH_LONG; l++) p.matchLength[l] = unreachable;
    for (uint32_t l = QUANTUM_MIN_MATCH_LONG; l <= QUANTUM_MAX_MATCH; l++) {
        const uint32_t m = QuantumLengthSlot(l);
        p.matchLength[l] = sel[QUANTUM_SELECT_MATCH] + len[m] + QUANTUM_LENGTH_EXTRA[m] * QUANTUM_PRICE_SCALE;
    }
}
