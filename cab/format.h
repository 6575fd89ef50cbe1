// Byte layout of the cabinet structures: field offsets and little-endian
// access. Everything the reader takes from a file, and everything the
// writer puts in one, goes through these.
#pragma once

#include <cstdint>

namespace cabfmt {

constexpr uint32_t SIGNATURE = 0x4643534D;   // "MSCF"
constexpr uint16_t VERSION = 0x0103;

// CFHEADER
constexpr uint32_t HDR_SIGNATURE = 0;
constexpr uint32_t HDR_CB_CABINET = 8;
constexpr uint32_t HDR_COFF_FILES = 16;
constexpr uint32_t HDR_VERSION = 24;
constexpr uint32_t HDR_C_FOLDERS = 26;
constexpr uint32_t HDR_C_FILES = 28;
constexpr uint32_t HDR_FLAGS = 30;
constexpr uint32_t HDR_SET_ID = 32;
constexpr uint32_t HDR_I_CABINET = 34;

// Reserve sizes that follow the header when the reserve flag is set.
constexpr uint32_t RESERVE_SIZES = 4;

// CFFOLDER
constexpr uint32_t FOLDER_FIXED = 8;
constexpr uint32_t FOLDER_COFF_CAB_START = 0;
constexpr uint32_t FOLDER_C_CF_DATA = 4;
constexpr uint32_t FOLDER_TYPE_COMPRESS = 6;

// CFFILE
constexpr uint32_t FILE_FIXED = 16;
constexpr uint32_t FILE_CB_FILE = 0;
constexpr uint32_t FILE_UOFF_FOLDER_START = 4;
constexpr uint32_t FILE_I_FOLDER = 8;
constexpr uint32_t FILE_DATE = 10;
constexpr uint32_t FILE_TIME = 12;
constexpr uint32_t FILE_ATTRIBS = 14;

// CFDATA
constexpr uint32_t DATA_FIXED = 8;
constexpr uint32_t DATA_CSUM = 0;
constexpr uint32_t DATA_CB_DATA = 4;
constexpr uint32_t DATA_CB_UNCOMP = 6;

// Longest header string or file name, without its NUL.
constexpr uint32_t MAX_STRING = 255;

// Largest value of the 16-bit counts: folders and files of a cabinet, data
// blocks of a folder in one cabinet, and the index of a cabinet in its set.
constexpr uint32_t MAX_COUNT = 65535;

inline uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t *p, uint32_t v) {
    Put16(p, uint16_t(v));
    Put16(p + 2, uint16_t(v >> 16));
}

}  // namespace cabfmt

// Compression type of a folder (typeCompress): method in bits 0-3, window in
// bits 8-12.
constexpr uint16_t CAB_COMP_NONE = 0;
constexpr uint16_t CAB_COMP_MSZIP = 1;
constexpr uint16_t CAB_COMP_QUANTUM = 2;
constexpr uint16_t CAB_COMP_LZX = 3;
constexpr uint16_t CAB_COMP_UNSET = 15;

constexpr uint16_t CabCompMethod(uint16_t typeCompress) { return typeCompress & 15; }
constexpr uint32_t CabCompWindow(uint16_t typeCompress) { return (typeCompress >> 8) & 31; }
