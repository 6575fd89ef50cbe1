// Maps a method to its folder encoder, and method names to options.
#include "writer/encoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/codec.h"

// For LZX and Quantum the default is the smallest output within about 1.5
// times the time MSZIP takes at level 9.
EncoderLevels LevelsOfMethod(uint16_t method) {
    switch (method) {
    case CAB_COMP_QUANTUM: return {"quantum", 1, 9, 3};
    case CAB_COMP_LZX: return {"lzx", 1, 9, 3};
    case CAB_COMP_NONE: return {"none", 0, 9, 6};
    default: return {"mszip", 0, 9, 6};
    }
}

FolderEncodeFn EncoderForMethod(uint16_t method) {
    switch (method) {
    case CAB_COMP_NONE: return EncodeStoredStream;
    case CAB_COMP_MSZIP: return EncodeMszipStream;
    case CAB_COMP_QUANTUM: return EncodeQuantumStream;
    case CAB_COMP_LZX: return EncodeLzxStream;
    default: return nullptr;
    }
}

namespace {

bool ReadMemory(void *context, uint64_t offset, uint8_t *out, size_t size, std::string &) {
    std::memcpy(out, static_cast<const uint8_t *>(context) + offset, size);
    return true;
}

bool PutBlock(void *context, EncodedBlock &&block, std::string &) {
    static_cast<std::vector<EncodedBlock> *>(context)->push_back(std::move(block));
    return true;
}

void DropBlocks(void *context) { static_cast<std::vector<EncodedBlock> *>(context)->clear(); }

}  // namespace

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

uint16_t EncoderTypeCompress(const EncoderOptions &options) {
    if (options.method == CAB_COMP_QUANTUM || options.method == CAB_COMP_LZX)
        return static_cast<uint16_t>(options.method | (options.windowBits << 8));
    return options.method;
}

bool ParseMethod(const std::string &text, EncoderOptions &options, std::string &error) {
    std::string name = text, window;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        name = text.substr(0, colon);
        window = text.substr(colon + 1);
    }
    int lo = 0, hi = 0;
    if (name == "none" || name == "mszip") {
        if (!window.empty()) {
            error = "method '" + name + "' takes no window size";
            return false;
        }
        options.method = name == "none" ? CAB_COMP_NONE : CAB_COMP_MSZIP;
        options.level = LevelsOfMethod(options.method).preset;
        return true;
    }
    if (name == "quantum") {
        options.method = CAB_COMP_QUANTUM;
        lo = 10, hi = 21;
    } else if (name == "lzx") {
        options.method = CAB_COMP_LZX;
        lo = 15, hi = 21;
    } else {
        error = "unknown method '" + text + "' (none, mszip, quantum[:W], lzx[:W])";
        return false;
    }
    options.windowBits = 21;
    options.level = LevelsOfMethod(options.method).preset;
    if (!window.empty()) {
        int w = 0;
        for (char c : window) {
            if (c < '0' || c > '9' || w > 100) {
                w = -1;
                break;
            }
            w = w * 10 + (c - '0');
        }
        if (w < lo || w > hi) {
            error = "window size of '" + name + "' must be " + std::to_string(lo) + " to " +
                    std::to_string(hi);
            return false;
        }
        options.windowBits = w;
    }
    return true;
}

bool ParseLevel(const std::string &text, EncoderOptions &options, std::string &error) {
    const EncoderLevels levels = LevelsOfMethod(options.method);
    int level = text.empty() ? -1 : 0;
    for (char c : text) {
        if (c < '0' || c > '9' || level > 100) {
            level = -1;
            break;
        }
        level = level * 10 + (c - '0');
    }
    if (level < levels.lowest || level > levels.highest) {
        error = "invalid level '" + text + "' (" + levels.method + " takes " +
                std::to_string(levels.lowest) + " to " + std::to_string(levels.highest) + ")";
        return false;
    }
    options.level = level;
    return true;
}
