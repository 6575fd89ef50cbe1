// Maps a method to its folder encoder, and method names to options.
#include "writer/encoder.h"

#include <cstring>

namespace {

// Each method's encoder, in the order of kCabMethods.
constexpr FolderEncodeFn kEncoders[] = {EncodeStoredStream, EncodeMszipStream, EncodeQuantumStream, EncodeLzxStream};
// Keeps the table and the method list the same length.
static_assert(sizeof kEncoders / sizeof kEncoders[0] == CAB_METHOD_COUNT, "one encoder per method");

}  // namespace

// kEncoders is indexed by the method value itself, so this holds only while each method's type
// equals its position in kCabMethods.
FolderEncodeFn EncoderForMethod(uint16_t method) { return CabMethodOf(method) ? kEncoders[method] : nullptr; }

namespace {

// Copies straight from the buffer passed as context and never fails, so `error` is left untouched.
bool ReadMemory(void *context, uint64_t offset, uint8_t *out, size_t size, std::string &) {
    std::memcpy(out, static_cast<const uint8_t *>(context) + offset, size);
    return true;
}

// Never fails; blocks are appended in the order the encoder puts them.
bool PutBlock(void *context, EncodedBlock &&block, std::string &) {
    static_cast<std::vector<EncodedBlock> *>(context)->push_back(std::move(block));
    return true;
}

// An encoder's restart empties the vector, dropping every block put so far.
void DropBlocks(void *context) { static_cast<std::vector<EncodedBlock> *>(context)->clear(); }

}  // namespace

// The const_cast only fits the buffer into the void pointer of the context; ReadMemory only reads
// from it. `blocks` is not cleared first, so new blocks follow whatever it already holds unless
// the encoder restarts.
bool EncodeFromMemory(FolderEncodeFn encode, const uint8_t *data, size_t size, const EncoderOptions &options,
                      std::vector<EncodedBlock> &blocks, std::string &error) {
    const FolderSource input{size, ReadMemory, const_cast<uint8_t *>(data)};
    const BlockSink output{PutBlock, DropBlocks, &blocks};
    return encode(input, options, output, error);
}

bool EncodeStoredFolder(const uint8_t *data, size_t size, const EncoderOptions &options,
                        std::vector<EncodedBlock> &blocks, std::string &error) {
    return EncodeFromMemory(EncodeStoredStream, data, size, options, blocks, error);
}

bool EncodeMszipFolder(const uint8_t *data, size_t size, const EncoderOptions &options,
                       std::vector<EncodedBlock> &blocks, std::string &error) {
    return EncodeFromMemory(EncodeMszipStream, data, size, options, blocks, error);
}

bool EncodeQuantumFolder(const uint8_t *data, size_t size, const EncoderOptions &options,
                         std::vector<EncodedBlock> &blocks, std::string &error) {
    return EncodeFromMemory(EncodeQuantumStream, data, size, options, blocks, error);
}

bool EncodeLzxFolder(const uint8_t *data, size_t size, const EncoderOptions &options,
                     std::vector<EncodedBlock> &blocks, std::string &error) {
    return EncodeFromMemory(EncodeLzxStream, data, size, options, blocks, error);
}

// Windowed methods carry their window bits in the high byte: LZX (3) with 21 bits gives 3 | 21 <<
// 8 = 0x1503. An unknown method is returned unchanged.
uint16_t EncoderTypeCompress(const EncoderOptions &options) {
    const CabMethod *method = CabMethodOf(options.method);
    if (method && method->windowHighest) return static_cast<uint16_t>(options.method | (options.windowBits << 8));
    return options.method;
}

namespace {

// A decimal number of at most a few digits; -1 for anything else.
int SmallNumber(const std::string &text) {
    // Empty text gives -1; stopping once n passes 100 keeps it from overflowing, so "21" gives 21,
    // "1009" still parses, and "1234" gives -1.
    int n = text.empty() ? -1 : 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > 100) return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

// Splits at the first colon. "lzx:" leaves an empty window and so takes the default; a method
// without a window leaves options.windowBits as it was. The level is always reset to the method's
// preset.
bool ParseMethod(const std::string &text, EncoderOptions &options, std::string &error) {
    std::string name = text, window;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        name = text.substr(0, colon);
        window = text.substr(colon + 1);
    }
    const CabMethod *method = CabMethodNamed(name);
    if (!method) {
        std::string names;
        // Lists every method, with "[:W]" after each one that takes a window.
        for (const CabMethod &m : kCabMethods)
            names += std::string(names.empty() ? "" : ", ") + m.name + (m.windowHighest ? "[:W]" : "");
        error = "unknown method '" + text + "' (" + names + ")";
        return false;
    }
    if (!method->windowHighest && !window.empty()) {
        error = "method '" + name + "' takes no window size";
        return false;
    }
    options.method = method->type;
    options.level = method->levelPreset;
    if (!method->windowHighest) return true;
    // Without ":W" the window is the method's largest, 21 bits for LZX.
    options.windowBits = method->windowHighest;
    if (!window.empty()) {
        // The -1 that SmallNumber returns for a non-number is below every lowest window, so it
        // fails the range check.
        const int w = SmallNumber(window);
        if (w < method->windowLowest || w > method->windowHighest) {
            error = "window size of '" + name + "' must be " + std::to_string(method->windowLowest) + " to " +
                    std::to_string(method->windowHighest);
            return false;
        }
        options.windowBits = w;
    }
    return true;
}

// Reads the method already set in options; ParseMethod resets the level, so a level parsed before
// it would be lost.
bool ParseLevel(const std::string &text, EncoderOptions &options, std::string &error) {
    const CabMethod *method = CabMethodOf(options.method);
    if (!method) {
        error = "unknown compression method " + std::to_string(options.method);
        return false;
    }
    // Non-digits give -1 and fail unless the method's lowest level is below 0.
    const int level = SmallNumber(text);
    if (level < method->levelLowest || level > method->levelHighest) {
        error = "invalid level '" + text + "' (" + method->name + " takes " +
                std::to_string(method->levelLowest) + " to " + std::to_string(method->levelHighest) + ")";
        return false;
    }
    options.level = level;
    return true;
}
