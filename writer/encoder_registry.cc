// Maps a method to its folder encoder, and method names to options.
#include "writer/encoder.h"

#include "codecs/codec.h"

FolderEncodeFn EncoderForMethod(uint16_t method) {
    switch (method) {
    case CAB_COMP_NONE: return EncodeStoredFolder;
    case CAB_COMP_MSZIP: return EncodeMszipFolder;
    case CAB_COMP_QUANTUM: return EncodeQuantumFolder;
    case CAB_COMP_LZX: return EncodeLzxFolder;
    default: return nullptr;
    }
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
