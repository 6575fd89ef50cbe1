// Reading an icon image as the icon resources keep it: a bitmap header that
// counts the colour picture and the transparency mask in its height, a
// palette, the picture at 1, 4 or 8 bits per pixel and the 1-bit mask,
// rows bottom first, each padded to 32 bits. The data is never trusted:
// every size is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t ICON_MAX_DIMENSION = 256;

// Decodes the image into RGBA bytes (top row first, 4 bytes a pixel,
// transparent pixels with alpha 0). False when the data is not such an
// image, is cut short, or the picture needs more than `capacity` bytes.
bool IconDecode(const uint8_t *data, uint32_t size, uint8_t *rgba, size_t capacity, uint32_t *width,
                uint32_t *height);
