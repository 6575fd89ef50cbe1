// Keys from a terminal in raw mode: the bytes of xterm-style sequences
// (CSI and SS3), Alt as an Escape prefix, control letters, and UTF-8
// characters kept whole. A lone Escape is told from the start of a
// sequence by waiting a moment for the rest.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "app/frontend/terminal/terminal_internal.h"

namespace {

constexpr unsigned char kEscape = 0x1B;
// How long the rest of an escape sequence may take to arrive.
constexpr int kEscapeWaitMs = 50;

void Set(TerminalKey *key, TerminalKeyCode code) {
    key->code = code;
    key->length = 0;
    key->text[0] = 0;
}

void SetText(TerminalKey *key, TerminalKeyCode code, const unsigned char *bytes, size_t length) {
    key->code = code;
    key->length = static_cast<unsigned>(length);
    std::memcpy(key->text, bytes, length);
    key->text[length] = 0;
}

// Length of the UTF-8 character announced by `lead`; 1 for a byte that
// cannot start one (it is kept as a byte of its own).
size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// One character at `bytes`: 0 when more bytes are needed and may come.
size_t CharacterLength(const unsigned char *bytes, size_t length, bool final) {
    size_t need = Utf8Length(bytes[0]);
    if (need == 1) return 1;
    for (size_t i = 1; i < need; i++) {
        if (i >= length) return final ? i : 0;
        if ((bytes[i] & 0xC0) != 0x80) return i;   // broken: take what belongs to it
    }
    return need;
}

// The key of a CSI sequence by its final byte and first parameter.
TerminalKeyCode CsiKey(unsigned char final, int parameter) {
    switch (final) {
    case 'A': return TERMINAL_KEY_UP;
    case 'B': return TERMINAL_KEY_DOWN;
    case 'C': return TERMINAL_KEY_RIGHT;
    case 'D': return TERMINAL_KEY_LEFT;
    case 'H': return TERMINAL_KEY_HOME;
    case 'F': return TERMINAL_KEY_END;
    case '~':
        switch (parameter) {
        case 1: case 7: return TERMINAL_KEY_HOME;
        case 4: case 8: return TERMINAL_KEY_END;
        case 3: return TERMINAL_KEY_DELETE;
        case 5: return TERMINAL_KEY_PAGE_UP;
        case 6: return TERMINAL_KEY_PAGE_DOWN;
        default: return TERMINAL_KEY_OTHER;
        }
    default: return TERMINAL_KEY_OTHER;
    }
}

// The byte after ESC decides: '[' starts CSI, 'O' starts SS3, anything
// else is Alt with that character.
size_t DecodeEscape(const unsigned char *bytes, size_t length, bool final, TerminalKey *key) {
    if (length < 2) {
        if (!final) return 0;
        Set(key, TERMINAL_KEY_ESCAPE);
        return 1;
    }
    unsigned char next = bytes[1];
    if (next == '[') {
        // Parameters and intermediates up to the final byte 0x40..0x7E.
        int parameter = 0;
        bool firstDone = false;
        for (size_t i = 2; i < length; i++) {
            unsigned char c = bytes[i];
            if (c >= 0x40 && c <= 0x7E) {
                Set(key, CsiKey(c, parameter));
                return i + 1;
            }
            if (c < 0x20 || c > 0x3F) {
                // Not a sequence after all: Escape, and the rest as keys.
                Set(key, TERMINAL_KEY_ESCAPE);
                return 1;
            }
            if (c == ';') firstDone = true;
            else if (!firstDone && c >= '0' && c <= '9' && parameter < 1000) parameter = parameter * 10 + (c - '0');
        }
        if (!final) return 0;
        Set(key, TERMINAL_KEY_OTHER);
        return length;
    }
    if (next == 'O') {
        if (length < 3) {
            if (!final) return 0;
            SetText(key, TERMINAL_KEY_ALT, bytes + 1, 1);
            return 2;
        }
        Set(key, CsiKey(bytes[2], 0));
        return 3;
    }
    if (next == kEscape) {
        Set(key, TERMINAL_KEY_ESCAPE);
        return 1;
    }
    if (next < 0x20 || next == 0x7F) {
        // Alt with a control key: Escape first, the control key next.
        Set(key, TERMINAL_KEY_ESCAPE);
        return 1;
    }
    size_t character = CharacterLength(bytes + 1, length - 1, final);
    if (!character) return 0;
    SetText(key, TERMINAL_KEY_ALT, bytes + 1, character);
    return 1 + character;
}

}  // namespace

size_t TerminalDecodeKey(const unsigned char *bytes, size_t length, bool final, TerminalKey *key) {
    Set(key, TERMINAL_KEY_NONE);
    if (!length) return 0;
    unsigned char c = bytes[0];
    if (c == kEscape) return DecodeEscape(bytes, length, final, key);
    if (c == '\r' || c == '\n') {
        Set(key, TERMINAL_KEY_ENTER);
        // A CR LF pair is one Enter.
        return (c == '\r' && length > 1 && bytes[1] == '\n') ? 2 : 1;
    }
    if (c == 0x7F || c == 0x08) {
        Set(key, TERMINAL_KEY_BACKSPACE);
        return 1;
    }
    if (c == '\t') {
        Set(key, TERMINAL_KEY_TAB);
        return 1;
    }
    if (c < 0x20) {
        if (c == 0) {
            Set(key, TERMINAL_KEY_OTHER);
            return 1;
        }
        unsigned char letter = static_cast<unsigned char>('a' + c - 1);
        SetText(key, TERMINAL_KEY_CONTROL, &letter, 1);
        return 1;
    }
    size_t character = CharacterLength(bytes, length, final);
    if (!character) return 0;
    SetText(key, TERMINAL_KEY_TEXT, bytes, character);
    return character;
}

int TerminalReadKey(int wakeFd, int timeoutMs, TerminalKey *key) {
    TerminalSession *session = TerminalGet();
    Set(key, TERMINAL_KEY_NONE);
    bool waited = false;
    for (;;) {
        if (session->pendingCount) {
            bool full = session->pendingCount == sizeof session->pending;
            size_t used = TerminalDecodeKey(session->pending, session->pendingCount, waited || full, key);
            if (used) {
                std::memmove(session->pending, session->pending + used, session->pendingCount - used);
                session->pendingCount -= used;
                return TERMINAL_READ_KEY;
            }
        }
        if (session->inputClosed) {
            // Nothing more will come; still honour the wake-up and the timeout
            // so that the caller's loop does not spin.
            if (session->pendingCount) {
                TerminalDecodeKey(session->pending, session->pendingCount, true, key);
                session->pendingCount = 0;
                return TERMINAL_READ_KEY;
            }
            struct pollfd wake = {wakeFd, POLLIN, 0};
            if (wakeFd >= 0 || timeoutMs > 0) poll(&wake, wakeFd >= 0 ? 1 : 0, timeoutMs);
            return TERMINAL_READ_CLOSED;
        }
        // The start of a sequence is waiting for its rest: wait briefly,
        // then take what there is.
        bool partial = session->pendingCount > 0;
        struct pollfd fds[2] = {{session->inFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int count = (!partial && wakeFd >= 0) ? 2 : 1;
        int ready = poll(fds, static_cast<nfds_t>(count), partial ? kEscapeWaitMs : timeoutMs);
        if (ready < 0) {
            if (errno == EINTR && partial) continue;
            return errno == EINTR ? TERMINAL_READ_INTERRUPTED : TERMINAL_READ_NOTHING;
        }
        if (ready == 0) {
            if (partial) {
                waited = true;
                continue;
            }
            return TERMINAL_READ_NOTHING;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            size_t room = sizeof session->pending - session->pendingCount;
            ssize_t got = (fds[0].revents & POLLNVAL) ? -1 : read(session->inFd, session->pending + session->pendingCount, room);
            if (got > 0) {
                session->pendingCount += static_cast<size_t>(got);
                continue;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            session->inputClosed = 1;
            continue;
        }
        // Only the wake-up descriptor: a message for the dialog.
        return TERMINAL_READ_NOTHING;
    }
}
