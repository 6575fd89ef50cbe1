// The window moves by copying what it keeps to the front of its buffer and
// reading behind it up to the buffer's end, so reads are large and the
// buffer never grows past the window plus the stretch read ahead.
//
// The encoders address the stream by absolute position, as if it were in
// memory whole; they receive the buffer with the stream position of its
// first byte and index it by offset from there (StreamBytes).
#include "writer/input_window.h"

#include <algorithm>
#include <cstring>

void InputWindowInit(InputWindow &w, const FolderSource &source, size_t keep) {
    w.source = &source;
    w.keep = keep;
    w.origin = w.end = 0;
    // Room for the window, the furthest reach ahead and two units of
    // rounding, never more than the stream itself.
    const uint64_t room = uint64_t(keep) + INPUT_WINDOW_AHEAD + 2 * INPUT_UNIT;
    w.buffer.assign(size_t(std::min<uint64_t>(room, std::max<uint64_t>(source.size, 1))), 0);
}

namespace {

// End of what the buffer holds when it begins at `origin`: whole units, or
// the rest of the stream.
uint64_t Limit(const InputWindow &w, uint64_t origin) {
    const uint64_t size = w.source->size;
    if (origin + w.buffer.size() >= size) return size;
    return origin + w.buffer.size() / INPUT_UNIT * INPUT_UNIT;
}

}  // namespace

bool InputWindowReach(InputWindow &w, uint64_t from, uint64_t to, StreamBytes &data, std::string &error) {
    to = std::min(to, w.source->size);
    if (to > w.end) {
        if (to > Limit(w, w.origin)) {
            // Keep from the unit holding from - keep on, so that units stay
            // aligned to the stream.
            const uint64_t low = std::min(from > w.keep ? from - w.keep : 0, w.end);
            const uint64_t origin = std::max(w.origin, low / INPUT_UNIT * INPUT_UNIT);
            std::memmove(w.buffer.data(), w.buffer.data() + (origin - w.origin), size_t(w.end - origin));
            w.origin = origin;
        }
        const uint64_t upTo = Limit(w, w.origin);
        if (to > upTo) {   // a reach further than the window was made for
            error = "internal error: input window overrun";
            return false;
        }
        uint8_t *out = w.buffer.data() + (w.end - w.origin);
        if (!w.source->read(w.source->context, w.end, out, size_t(upTo - w.end), error)) return false;
        if (w.transform)
            for (uint64_t at = w.end; at < upTo; at += INPUT_UNIT)
                w.transform(w.transformContext, w.buffer.data() + (at - w.origin),
                            size_t(std::min<uint64_t>(INPUT_UNIT, upTo - at)), at);
        w.end = upTo;
    }
    data = {w.buffer.data(), w.origin};
    return true;
}
