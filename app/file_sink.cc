// Where the cabinet reader's output goes: the files the notification handler
// opened. The payload itself is read in place through the memory table, and
// this table stands behind it; it opens, reads and seeks nothing, so the
// reader can reach no cabinet but the payload.
#include <cerrno>

#include "app/sfx_app.h"
#include "app/sfx_globals.h"

namespace {

int SinkOpen(void *, const char *, int, int) { return -1; }
int32_t SinkRead(void *, int, void *, uint32_t) { return -1; }
// A cancel reaches the extraction within one data block: the write of the
// block fails, and the reader drops the file in progress. Short of space,
// the room files decoded ahead hold is given back and the rest written
// once more, as one thread alone would have had it.
int32_t SinkWrite(void *context, int handle, const void *buffer, uint32_t count) {
    if (g_sfx.cancelRequested.load(std::memory_order_relaxed)) return -1;
    int32_t done = CrtWrite(handle, buffer, count);
    const auto *x = static_cast<const SfxExtraction *>(context);
    if (done != int32_t(count) && x && x->tree && OutputRoomMade(x->tree->room, errno)) {
        const uint32_t before = done > 0 ? uint32_t(done) : 0;
        const int32_t rest = CrtWrite(handle, static_cast<const char *>(buffer) + before, count - before);
        if (rest > 0) done = int32_t(before + uint32_t(rest));
    }
    // Why a write failed (a full file system, say), for the message: the
    // reader only learns that it did.
    if (done != int32_t(count) && !g_sfx.writeError) g_sfx.writeError = GetLastError();
    return done;
}
int SinkClose(void *, int handle) { return CrtClose(handle); }
int32_t SinkSeek(void *, int, int32_t, int) { return -1; }

}  // namespace

const CabIo *SfxOutputIo(void) {
    static const CabIo io{nullptr, nullptr, SinkOpen, SinkRead, SinkWrite, SinkClose, SinkSeek};
    return &io;
}
