// Lazy Quantum parsing for the fast levels: the hash chains' longest
// codable match at each position, weighed by a rough gain (four units a
// byte covered, less the bits of the offset); the next position is tried
// too, and a literal goes first when the match found there gains clearly
// more. Tokens go straight to the block coder.
#include <algorithm>

#include "writer/quantum_encoder.h"

namespace {

struct QuantumCandidate {
    uint32_t length;  // 0: none
    uint32_t offset;
    int32_t gain;
};

// The longest match at `pos` that the coder can send: 3-byte matches only
// reach QUANTUM_MATCH3_REACH back (the chains report no others) and 4-byte
// ones QUANTUM_MATCH4_REACH.
QuantumCandidate QuantumBestAt(HashChains &hc, size_t pos, size_t end) {
    const uint32_t maxLength = uint32_t(std::min<size_t>(QUANTUM_MAX_MATCH, end - pos));
    ChainMatch found[HASH_CHAINS_MAX_MATCHES];
    uint32_t count = HashChainsFind(hc, pos, maxLength, found);
    while (count != 0) {
        const ChainMatch m = found[--count];
        if (m.length == 4 && m.distance > QUANTUM_MATCH4_REACH) continue;
        const int32_t bits = 32 - __builtin_clz(m.distance);
        return {m.length, m.distance, int32_t(4 * m.length) - bits};
    }
    return {0, 0, 0};
}

}  // namespace

void QuantumLazyParseBlock(QuantumBlockCoder &coder, HashChains &hc, size_t start, size_t end) {
    const StreamBytes &data = hc.data;
    size_t pos = start;
    while (pos < end) {
        QuantumCandidate match = QuantumBestAt(hc, pos, end);
        if (match.length == 0) {
            QuantumCodeLiteral(coder, data[pos++]);
            continue;
        }
        while (match.length < hc.niceLength && pos + 1 < end) {
            QuantumCandidate next = QuantumBestAt(hc, pos + 1, end);
            if (next.gain <= match.gain + 4) break;
            QuantumCodeLiteral(coder, data[pos++]);
            match = next;
        }
        QuantumCodeMatch(coder, match.length, match.offset);
        pos += match.length;
    }
    HashChainsSkip(hc, end);
}
