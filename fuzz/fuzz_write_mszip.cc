// Encode-and-decode fuzzing of the writer with MSZIP folders (fuzz/fuzz_write.h
// says what the input chooses).
#include "fuzz/fuzz_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzwrite::FuzzWriteOneInput(CAB_COMP_MSZIP, data, size);
}
