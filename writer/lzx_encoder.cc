// Placeholder until the lzx encoder lands.
#include "writer/encoder.h"

bool EncodeLzxFolder(const uint8_t *, size_t, const EncoderOptions &, std::vector<EncodedBlock> &,
                       std::string &error) {
    error = "method not available yet";
    return false;
}
