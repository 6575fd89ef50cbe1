// Placeholder until the quantum encoder lands.
#include "writer/encoder.h"

bool EncodeQuantumFolder(const uint8_t *, size_t, const EncoderOptions &, std::vector<EncodedBlock> &,
                       std::string &error) {
    error = "method not available yet";
    return false;
}
