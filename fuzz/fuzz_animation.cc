// Fuzz target for the progress animation's reader: the input as an AVI file,
// opened and every frame decoded in order into a picture of exactly its
// size; and the input's tail as raw RLE8 data for a small picture whose
// width and height come from its first two bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resources/animation.h"

namespace {

constexpr uint32_t kMaxRawDimension = 64;

void Check(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_animation: %s\n", what);
    std::abort();
}

void FuzzAvi(const uint8_t *data, uint32_t size) {
    static AviInfo info;
    if (!AviOpen(data, size, &info)) return;
    Check(info.data == data && info.size == size, "file not recorded");
    Check(info.width >= 1 && info.width <= AVI_MAX_DIMENSION, "width out of range");
    Check(info.height >= 1 && info.height <= AVI_MAX_DIMENSION, "height out of range");
    Check(info.frameCount >= 1 && info.microSecPerFrame >= 1, "no frames or no rate");
    Check(info.paletteSize >= 1 && info.paletteSize <= AVI_PALETTE_SIZE, "palette size");
    Check(info.moviStart <= info.moviEnd && info.moviEnd <= size, "frame list outside the file");
    for (uint32_t i = info.paletteSize; i < AVI_PALETTE_SIZE; i++) Check(info.palette[i] == 0, "palette tail");

    // Exactly the picture's size, so that any write past it is seen.
    size_t pixelCount = size_t(info.width) * info.height;
    uint8_t *pixels = static_cast<uint8_t *>(std::malloc(pixelCount));
    Check(pixels != nullptr, "out of memory");
    std::memset(pixels, 0, pixelCount);
    for (uint32_t frame = 0; frame < info.frameCount; frame++) AviDecodeFrame(&info, frame, pixels);
    Check(!AviDecodeFrame(&info, info.frameCount, pixels), "frame past the end decoded");
    std::free(pixels);
}

void FuzzRaw(const uint8_t *data, uint32_t size) {
    if (size < 2) return;
    uint32_t width = 1 + data[0] % kMaxRawDimension;
    uint32_t height = 1 + data[1] % kMaxRawDimension;
    // The data in a buffer of its own size, so that reads past it are seen.
    uint32_t rawSize = size - 2;
    uint8_t *raw = static_cast<uint8_t *>(std::malloc(rawSize ? rawSize : 1));
    std::memcpy(raw, data + 2, rawSize);
    uint8_t *pixels = static_cast<uint8_t *>(std::malloc(size_t(width) * height));
    std::memset(pixels, 0xAA, size_t(width) * height);
    AviDecodeRle8(raw, rawSize, width, height, pixels);
    std::free(pixels);
    std::free(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    FuzzAvi(data, uint32_t(size));
    FuzzRaw(data, uint32_t(size));
    return 0;
}
