// Folder encoders behind `cabin create -m METHOD`: each turns one folder's
// uncompressed stream into the payloads of its data blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cab/methods.h"
#include "codecs/codec.h"

// One CFDATA block as the encoder produced it.
struct EncodedBlock {
    std::vector<uint8_t> data;   // the block's compressed bytes (cbData of them)
    uint32_t uncompressedSize;   // cbUncomp, 1 to 32768
};

// Called now and then with the number of input bytes consumed so far.
typedef void (*EncoderProgressFn)(void *context, uint64_t done);

struct EncoderOptions {
    uint16_t method = 1;       // CAB_COMP_NONE, _MSZIP, _QUANTUM or _LZX
    int windowBits = 21;       // Quantum: 10 to 21; LZX: 15 to 21
    int level = 6;             // MSZIP: zlib level 0 to 9; LZX, Quantum: 1 to 9
    int e8 = -1;               // LZX call translation: -1 decide from the input, 0 off, 1 on
    EncoderProgressFn progress = nullptr;
    void *progressContext = nullptr;
};

// Where an encoder reads a folder's stream: `read` fills `out` with bytes
// [offset, offset + size) of it. An encoder reads forward in slices and
// keeps only what its window still needs, so a folder of any size costs
// the same memory; it reads the stream again from the start only when it
// starts the folder again.
struct FolderSource {
    uint64_t size;
    bool (*read)(void *context, uint64_t offset, uint8_t *out, size_t size, std::string &error);
    void *context;
};

// Where an encoder puts each block as soon as it is final. `restart` drops
// every block put so far, for an encoder that starts the folder again.
struct BlockSink {
    bool (*put)(void *context, EncodedBlock &&block, std::string &error);
    void (*restart)(void *context);
    void *context;
};

// Compresses a folder's stream. Block i covers input bytes
// [i * 32768, min(size, (i + 1) * 32768)); every block's data stays within
// the compressed bound of its method (32768 plus the codec's margin).
// Returns false with a message in `error` on failure (a source's or sink's
// failure passes its message on).
typedef bool (*FolderEncodeFn)(const FolderSource &input, const EncoderOptions &options, const BlockSink &output,
                               std::string &error);

bool EncodeStoredStream(const FolderSource &input, const EncoderOptions &options, const BlockSink &output,
                        std::string &error);
bool EncodeMszipStream(const FolderSource &input, const EncoderOptions &options, const BlockSink &output,
                       std::string &error);
bool EncodeQuantumStream(const FolderSource &input, const EncoderOptions &options, const BlockSink &output,
                         std::string &error);
bool EncodeLzxStream(const FolderSource &input, const EncoderOptions &options, const BlockSink &output,
                     std::string &error);

// A folder held in memory, encoded by `encode` into `blocks`.
bool EncodeFromMemory(FolderEncodeFn encode, const uint8_t *data, size_t size, const EncoderOptions &options,
                      std::vector<EncodedBlock> &blocks, std::string &error);

// The same for each method.
bool EncodeStoredFolder(const uint8_t *data, size_t size, const EncoderOptions &options,
                        std::vector<EncodedBlock> &blocks, std::string &error);
bool EncodeMszipFolder(const uint8_t *data, size_t size, const EncoderOptions &options,
                       std::vector<EncodedBlock> &blocks, std::string &error);
bool EncodeQuantumFolder(const uint8_t *data, size_t size, const EncoderOptions &options,
                         std::vector<EncodedBlock> &blocks, std::string &error);
bool EncodeLzxFolder(const uint8_t *data, size_t size, const EncoderOptions &options,
                     std::vector<EncodedBlock> &blocks, std::string &error);

// The encoder of a method, or null for an unknown one.
FolderEncodeFn EncoderForMethod(uint16_t method);

// The folder's typeCompress for these options (method plus window bits).
uint16_t EncoderTypeCompress(const EncoderOptions &options);

// Parses "none", "mszip", "quantum", "quantum:W", "lzx", "lzx:W" into
// options.method and options.windowBits, and sets options.level to the
// method's default; false with a message otherwise.
bool ParseMethod(const std::string &text, EncoderOptions &options, std::string &error);

// Parses a level for the method in `options` (its levels in kCabMethods;
// none takes MSZIP's and ignores them) into options.level; false with a
// message otherwise.
bool ParseLevel(const std::string &text, EncoderOptions &options, std::string &error);
