// Text and screen for the terminal front-end: making outside text harmless,
// measuring and cutting it in character cells, wrapping, and the row canvas
// that writes only the rows that changed since the last picture.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "app/frontend/terminal/terminal_internal.h"

namespace {

// Strings for the six pieces of a box frame; the drawing code below counts each piece as one cell
// when it sizes a frame.
struct BoxCharacters {
    const char *topLeft, *horizontal, *topRight, *vertical, *bottomLeft, *bottomRight;
};
constexpr BoxCharacters kUnicodeBox = {"\u250C", "\u2500", "\u2510", "\u2502", "\u2514", "\u2518"};
constexpr BoxCharacters kAsciiBox = {"+", "-", "+", "|", "+", "+"};

// The set is chosen again at every call from the session's utf8 flag, so a terminal that is not in
// UTF-8 gets the ASCII frame.
const BoxCharacters &Box(void) { return TerminalGet()->utf8 ? kUnicodeBox : kAsciiBox; }

// A well-formed UTF-8 character at `p` (not overlong, no surrogate, at most
// U+10FFFF): its length and code point; 0 when malformed.
size_t DecodeUtf8(const unsigned char *p, size_t available, uint32_t *codePoint) {
    unsigned char lead = p[0];
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t need;
    uint32_t value, minimum;
    // Lead bytes 0xC0, 0xC1, 0xF5 and above, and stray continuation bytes, fall to the final else.
    // `minimum` rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (lead >= 0xC2 && lead <= 0xDF) need = 2, value = lead & 0x1F, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) need = 3, value = lead & 0x0F, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) need = 4, value = lead & 0x07, minimum = 0x10000;
    else return 0;
    // A character cut short by the end of the text counts as malformed.
    if (available < need) return 0;
    for (size_t i = 1; i < need; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // F4 90 80 80 decodes to 0x110000 and is refused; ED A0 80 decodes to the surrogate 0xD800 and
    // is refused too.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return need;
}

// wcwidth answers -1 for what it cannot print, and that counts as one cell, so measuring and
// cutting agree. A zero-width character stays at 0.
int CellsOf(uint32_t codePoint) {
    int width = wcwidth(static_cast<wchar_t>(codePoint));
    return width < 0 ? 1 : width;
}

}  // namespace

// Copies text into `out`, replacing each control character (C0, DEL and C1) with '?', and in UTF-8
// mode each malformed byte as well. Null text is taken as empty. Whenever capacity is nonzero the
// result ends with a NUL.
void TerminalSanitize(const char *text, char *out, size_t capacity) {
    if (!capacity) return;
    bool utf8 = TerminalGet()->utf8;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    size_t remaining = std::strlen(reinterpret_cast<const char *>(p));
    size_t used = 0;
    while (remaining) {
        size_t take = 1;
        bool harmless;
        if (utf8) {
            uint32_t codePoint = 0;
            size_t length = DecodeUtf8(p, remaining, &codePoint);
            // In UTF-8 mode C1 is tested on code points, otherwise on raw bytes. A malformed
            // sequence gives length 0, so only one byte is consumed and it becomes '?'.
            harmless = length && codePoint >= 0x20 && codePoint != 0x7F && !(codePoint >= 0x80 && codePoint < 0xA0);
            if (length) take = length;
        } else {
            harmless = p[0] >= 0x20 && p[0] != 0x7F && !(p[0] >= 0x80 && p[0] < 0xA0);
        }
        size_t produce = harmless ? take : 1;
        // Stops before a character that would not fit together with the NUL, so no character is
        // split: with capacity 4, "ab€" gives "ab", since 2 + 3 + 1 > 4.
        if (used + produce + 1 > capacity) break;
        if (harmless) std::memcpy(out + used, p, take);
        else out[used] = '?';
        used += produce;
        p += take;
        remaining -= take;
    }
    out[used] = 0;
}

// Byte length of the character at `text`. It is 1 for a malformed byte or a terminal that is not
// UTF-8, so callers always advance, and 0 only when nothing is available.
size_t TerminalCharLength(const char *text, size_t available) {
    if (!available) return 0;
    if (!TerminalGet()->utf8) return 1;
    uint32_t codePoint;
    size_t length = DecodeUtf8(reinterpret_cast<const unsigned char *>(text), available, &codePoint);
    return length ? length : 1;
}

// Each malformed byte counts as one cell, like the '?' that TerminalSanitize puts in its place;
// without UTF-8 each byte is one cell.
int TerminalCells(const char *text) {
    size_t length = std::strlen(text);
    if (!TerminalGet()->utf8) return static_cast<int>(length);
    int cells = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (length) {
        uint32_t codePoint;
        size_t take = DecodeUtf8(p, length, &codePoint);
        cells += take ? CellsOf(codePoint) : 1;
        if (!take) take = 1;
        p += take;
        length -= take;
    }
    return cells;
}

// Returns the byte length of the longest prefix that fits in `cells`, never splitting a character.
// For example, "漢字" with 3 cells gives 3 bytes: the first character takes 2 cells, and the second
// would make 4.
size_t TerminalFit(const char *text, int cells) {
    size_t length = std::strlen(text);
    if (cells <= 0) return 0;
    if (!TerminalGet()->utf8) return length < static_cast<size_t>(cells) ? length : static_cast<size_t>(cells);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t at = 0;
    int used = 0;
    while (at < length) {
        uint32_t codePoint;
        size_t take = DecodeUtf8(p + at, length - at, &codePoint);
        int width = take ? CellsOf(codePoint) : 1;
        if (!take) take = 1;
        // A wide character that would straddle the limit is left out, so the prefix can use fewer
        // cells than allowed.
        if (used + width > cells) break;
        used += width;
        at += take;
    }
    return at;
}

// "&&" yields a literal '&', and "&X" drops the '&' but keeps X. The first such X is returned, or
// 0 when there is none, and a trailing lone '&' is dropped. "Save &As && Quit" gives "Save As &
// Quit" and returns 'A'. The output holds at most capacity - 1 bytes.
char TerminalStripMnemonic(const char *text, char *out, size_t capacity) {
    char mnemonic = 0;
    size_t used = 0;
    for (const char *p = text ? text : ""; *p; p++) {
        if (*p == '&') {
            if (p[1] == '&') {
                p++;
            } else {
                if (p[1] && !mnemonic) mnemonic = p[1];
                continue;
            }
        }
        if (used + 1 < capacity) out[used++] = *p;
    }
    if (capacity) out[used < capacity ? used : capacity - 1] = 0;
    return mnemonic;
}

// Fills `starts` and `lengths` (both need maxLines entries) with the byte offsets and lengths of
// up to maxLines lines of at most `cells` cells. Blanks at the start of each line are skipped and
// blanks at its end are trimmed. Returns the line count.
int TerminalWrap(const char *text, int cells, size_t *starts, size_t *lengths, int maxLines) {
    size_t total = std::strlen(text);
    size_t at = 0;
    int lines = 0;
    if (cells < 1) cells = 1;
    while (at < total && lines < maxLines) {
        while (at < total && text[at] == ' ') at++;
        if (at >= total) break;
        size_t fit = TerminalFit(text + at, cells);
        size_t length = fit;
        // Only when the cut falls inside a word; if the next byte is a blank or the end of the
        // text, the fitted piece already ends on a word boundary.
        if (at + fit < total && text[at + fit] != ' ') {
            // Break at the last blank that fits; a word longer than the
            // line is cut.
            size_t blank = fit;
            while (blank > 0 && text[at + blank - 1] != ' ') blank--;
            // `blank` is one past the last blank inside the fit, so the line ends just before that
            // blank. With "hello world" and 8 cells, fit is 8, blank backs up to 6, and length
            // becomes 5 ("hello").
            if (blank > 0) length = blank - 1;
        }
        // Leading blanks were skipped, so length is 0 only when fit is 0, that is, when the first
        // character is wider than the line. It is then taken whole so that `at` always moves
        // forward.
        if (!length) length = fit ? fit : TerminalCharLength(text + at, total - at);
        while (length > 0 && text[at + length - 1] == ' ') length--;
        starts[lines] = at;
        lengths[lines] = length;
        lines++;
        at += length;
    }
    return lines;
}

// Begins a new picture with every row empty and the row count clamped to 0..TERMINAL_MAX_ROWS. It
// comes before the Canvas writes of a frame.
void CanvasClear(TerminalCanvas *canvas, int rows) {
    if (rows > TERMINAL_MAX_ROWS) rows = TERMINAL_MAX_ROWS;
    if (rows < 0) rows = 0;
    canvas->rows = rows;
    for (int i = 0; i < rows; i++) canvas->length[i] = 0;
}

// A row outside the canvas is ignored, and a piece that would overflow TERMINAL_ROW_BYTES is
// dropped whole rather than cut.
void CanvasPut(TerminalCanvas *canvas, int row, const char *bytes, size_t length) {
    if (row < 0 || row >= canvas->rows) return;
    size_t used = canvas->length[row];
    if (used + length > TERMINAL_ROW_BYTES) return;
    std::memcpy(canvas->row[row] + used, bytes, length);
    canvas->length[row] = static_cast<uint16_t>(used + length);
}

void CanvasText(TerminalCanvas *canvas, int row, const char *text) { CanvasPut(canvas, row, text, std::strlen(text)); }

// Writes 32 blanks at a time; a count of zero or less writes nothing.
void CanvasSpaces(TerminalCanvas *canvas, int row, int count) {
    static const char kSpaces[] = "                                ";
    while (count > 0) {
        int piece = count < 32 ? count : 32;
        CanvasPut(canvas, row, kSpaces, static_cast<size_t>(piece));
        count -= piece;
    }
}

void CanvasRepeat(TerminalCanvas *canvas, int row, const char *character, int count) {
    size_t length = std::strlen(character);
    for (int i = 0; i < count; i++) CanvasPut(canvas, row, character, length);
}

int TerminalBoxMargin(int cols) { return cols >= 40 ? 2 : 0; }

// Re-reads the terminal size, and a change forces a full repaint at the next CanvasPresent. The
// width is the columns less both margins, clamped to maxWidth and then minWidth, so minWidth can
// exceed the screen. With 100 columns and a maximum of 60, the box is at 2, 60 wide, with 58
// inside.
TerminalBox TerminalPlaceBox(int minWidth, int maxWidth) {
    TerminalSession *session = TerminalGet();
    if (TerminalRefreshSize()) session->repaint = 1;
    const int left = TerminalBoxMargin(session->cols);
    int width = session->cols - 2 * left;
    if (width > maxWidth) width = maxWidth;
    if (width < minWidth) width = minWidth;
    return {left, width, width - 2};
}

void CanvasBoxTop(TerminalCanvas *canvas, int row, int left, int width, const char *title) {
    const BoxCharacters &box = Box();
    CanvasSpaces(canvas, row, left);
    CanvasText(canvas, row, box.topLeft);
    int inner = width - 2;
    int used = 0;
    // "─ Title ─": the title only where it fits with its frame.
    if (title && *title && inner >= 6) {
        char cut[PLATFORM_TEXT_CAPACITY * 2];
        std::snprintf(cut, sizeof cut, "%s", title);
        cut[TerminalFit(cut, inner - 4)] = 0;
        CanvasText(canvas, row, box.horizontal);
        CanvasText(canvas, row, " \x1b[1m");
        CanvasText(canvas, row, cut);
        CanvasText(canvas, row, "\x1b[0m ");
        used = 3 + TerminalCells(cut);
    }
    CanvasRepeat(canvas, row, box.horizontal, inner - used);
    CanvasText(canvas, row, box.topRight);
}

void CanvasBoxBottom(TerminalCanvas *canvas, int row, int left, int width) {
    const BoxCharacters &box = Box();
    CanvasSpaces(canvas, row, left);
    CanvasText(canvas, row, box.bottomLeft);
    CanvasRepeat(canvas, row, box.horizontal, width - 2);
    CanvasText(canvas, row, box.bottomRight);
}

void CanvasBoxOpen(TerminalCanvas *canvas, int row, int left) {
    CanvasSpaces(canvas, row, left);
    CanvasText(canvas, row, Box().vertical);
}

// `used` is the number of cells already written after the opening vertical. Attributes are reset
// first so the padding and the frame are drawn plain.
void CanvasBoxClose(TerminalCanvas *canvas, int row, int innerWidth, int used) {
    CanvasText(canvas, row, "\x1b[0m");
    CanvasSpaces(canvas, row, innerWidth - used);
    CanvasText(canvas, row, Box().vertical);
}

void CanvasBoxText(TerminalCanvas *canvas, int row, int left, int innerWidth, const char *text,
                   const char *attributes) {
    char cut[PLATFORM_TEXT_CAPACITY * 2];
    std::snprintf(cut, sizeof cut, "%s", text ? text : "");
    // One blank of padding on either side.
    cut[TerminalFit(cut, innerWidth - 2)] = 0;
    CanvasBoxOpen(canvas, row, left);
    CanvasText(canvas, row, " ");
    if (attributes) CanvasText(canvas, row, attributes);
    CanvasText(canvas, row, cut);
    CanvasBoxClose(canvas, row, innerWidth, 1 + TerminalCells(cut));
}

// Writes only the rows that differ from `shown`, through a static buffer, then copies the canvas
// into `shown` so the next call compares against the screen. On repaint it clears the screen and
// writes every canvas row. Rows past the terminal's height are never written.
void CanvasPresent(TerminalCanvas *canvas, TerminalCanvas *shown) {
    TerminalSession *session = TerminalGet();
    static char out[16384];
    size_t used = 0;
    auto flush = [&]() {
        TerminalWrite(out, used);
        used = 0;
    };
    auto put = [&](const char *bytes, size_t length) {
        if (used + length > sizeof out) flush();
        // A piece larger than the whole buffer goes straight out after what came before it has
        // been flushed, so the order of output is kept.
        if (length > sizeof out) {
            TerminalWrite(bytes, length);
            return;
        }
        std::memcpy(out + used, bytes, length);
        used += length;
    };
    bool all = session->repaint;
    static const char kClearScreen[] = "\x1b[0m\x1b[H\x1b[2J";
    if (all) put(kClearScreen, sizeof kClearScreen - 1);
    int rows = canvas->rows > shown->rows ? canvas->rows : shown->rows;
    // After the clear, rows past the canvas are already blank.
    if (all) rows = canvas->rows;
    for (int r = 0; r < rows && r < session->rows; r++) {
        bool inCanvas = r < canvas->rows;
        bool inShown = !all && r < shown->rows;
        if (inCanvas && inShown && canvas->length[r] == shown->length[r] &&
            !std::memcmp(canvas->row[r], shown->row[r], canvas->length[r]))
            continue;
        // A row that has left the canvas is blanked only if it showed something.
        if (!inCanvas && (!inShown || shown->length[r] == 0)) continue;
        // The row is cleared before it is written: clearing after it would
        // take its last cell with it on a row as wide as the terminal.
        char move[32];
        int n = std::snprintf(move, sizeof move, "\x1b[%d;1H\x1b[0m\x1b[2K", r + 1);
        put(move, static_cast<size_t>(n));
        if (inCanvas) put(canvas->row[r], canvas->length[r]);
        static const char kEndRow[] = "\x1b[0m";
        put(kEndRow, sizeof kEndRow - 1);
    }
    flush();
    shown->rows = canvas->rows;
    for (int r = 0; r < canvas->rows; r++) {
        shown->length[r] = canvas->length[r];
        std::memcpy(shown->row[r], canvas->row[r], canvas->length[r]);
    }
    session->repaint = 0;
    session->drawnRows = canvas->rows;
}
