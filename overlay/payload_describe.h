// What a self-extractor carries, told without extracting it: shared by
// `cabin sfx --show` and the self-extractor's own --info, --list and
// --check, so that both say the same.
#pragma once

#include <cstdint>

#include "overlay/overlay.h"

// Prints the configuration, the payload's offset, size and SHA-256 digest,
// the version that made it, and its files. `name` names the self-extractor
// in the output and in messages. 0, or 1 after a message on standard error.
int DescribeSelfExtractor(const char *name, const SfxOverlay *overlay);
// Prints the payload's files as `cabin list` does. 0, or 1 after a message.
int ListPayloadFiles(const char *name, const SfxOverlay *overlay);
// What extracting the payload asks of a file system whose blocks are
// `blockSize` bytes: every file's size rounded up to whole blocks, and one
// file entry (inode) for each file, link and directory (those the stored
// names imply and those stored as entries). From the cabinet's file table
// alone; false when it cannot be read (the extraction then says why).
struct PayloadNeeds {
    uint64_t blocks = 0;
    uint64_t inodes = 0;
};
bool MeasurePayloadNeeds(const SfxOverlay *overlay, uint64_t blockSize, PayloadNeeds &needs);
// Compares the payload with its recorded digest: 1 when they agree, 0 when
// they do not, -1 when no digest was recorded.
int CheckPayloadDigest(const SfxOverlay *overlay);
// Verifies the digest (when recorded) and decodes every file, writing
// nothing. 0 when the payload is intact, else 1 after a message.
int CheckPayload(const char *name, const SfxOverlay *overlay);
