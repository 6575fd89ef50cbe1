// RLE8 encoding of 8-bit indexed pictures, for the build-time generators and
// the tests: runs of equal pixels as count/value pairs, other stretches in
// absolute mode, an end-of-line after every line and end-of-bitmap at the end.
#pragma once

#include <cstdint>
#include <vector>

// pixels: width * height palette indices, top row first. The encoded lines
// go bottom row first, as bitmaps store them. Every pixel is drawn, so a
// frame decodes completely on its own.
std::vector<uint8_t> Rle8Encode(const uint8_t *pixels, uint32_t width, uint32_t height);
