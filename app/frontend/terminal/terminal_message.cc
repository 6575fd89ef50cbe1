// Message boxes on a terminal: over a dialog, a box in the middle of the
// alternate screen; otherwise the text printed where the cursor is. Either
// way the box waits for Enter (Escape and Ctrl-C also close it, as does the
// end of input or a signal, so that it can never hold the program forever).
#include <cstdio>
#include <cstring>

#include "app/frontend/terminal/terminal_internal.h"
#include "app/platform/terminal_text.h"

namespace {

constexpr int kMaxLines = 16;
constexpr int kMaxBoxWidth = 64;
constexpr char kOkButton[] = "[ OK ]";

struct MessageLines {
    char text[2048];
    size_t starts[kMaxLines];
    size_t lengths[kMaxLines];
    int count;
};

// Converts the message, keeps its line breaks, makes each paragraph
// harmless and wraps it to `cells`.
void Layout(const char *message, int cells, MessageLines *lines) {
    char converted[2048];
    PlatformTextForTerminal(message ? message : "", converted, sizeof converted);
    lines->count = 0;
    size_t used = 0;
    char *paragraph = converted;
    while (paragraph && lines->count < kMaxLines) {
        char *end = std::strchr(paragraph, '\n');
        if (end) *end = 0;
        size_t length = std::strlen(paragraph);
        if (length && paragraph[length - 1] == '\r') paragraph[length - 1] = 0;
        char clean[2048];
        TerminalSanitize(paragraph, clean, sizeof clean);
        size_t cleanLength = std::strlen(clean);
        if (used + cleanLength + 1 > sizeof lines->text) break;
        std::memcpy(lines->text + used, clean, cleanLength + 1);
        size_t starts[kMaxLines], lengths[kMaxLines];
        int got = TerminalWrap(clean, cells, starts, lengths, kMaxLines - lines->count);
        if (!got && (end || lines->count == 0)) {
            // An empty paragraph is an empty line.
            starts[0] = 0;
            lengths[0] = 0;
            got = 1;
        }
        for (int i = 0; i < got; i++) {
            lines->starts[lines->count] = used + starts[i];
            lines->lengths[lines->count] = lengths[i];
            lines->count++;
        }
        used += cleanLength + 1;
        paragraph = end ? end + 1 : nullptr;
    }
    // A trailing line break leaves no empty line behind.
    while (lines->count > 1 && lines->lengths[lines->count - 1] == 0) lines->count--;
}

void KeepForLater(const MessageLines &lines) {
    TerminalSession *session = TerminalGet();
    size_t used = 0;
    for (int i = 0; i < lines.count; i++) {
        int n = std::snprintf(session->lastMessage + used, sizeof session->lastMessage - used, "%s%.*s",
                              i ? "\n" : "", static_cast<int>(lines.lengths[i]), lines.text + lines.starts[i]);
        if (n < 0 || used + static_cast<size_t>(n) >= sizeof session->lastMessage) break;
        used += static_cast<size_t>(n);
    }
}

void WaitForEnter(void) {
    for (;;) {
        TerminalKey key;
        int got = TerminalReadKey(-1, -1, &key);
        if (got == TERMINAL_READ_NOTHING) continue;
        if (got != TERMINAL_READ_KEY) return;
        if (key.code == TERMINAL_KEY_ENTER || key.code == TERMINAL_KEY_ESCAPE) return;
        if (key.code == TERMINAL_KEY_CONTROL && key.text[0] == 'c') return;
    }
}

// A box over the dialog; the dialog repaints itself afterwards.
void ShowOverDialog(const char *text, const char *caption, bool error) {
    TerminalSession *session = TerminalGet();
    TerminalRefreshSize();
    int width = session->cols - 4;
    if (width > kMaxBoxWidth) width = kMaxBoxWidth;
    if (width < 12) width = session->cols > 2 ? session->cols : 12;
    int inner = width - 2;
    MessageLines lines;
    Layout(text, inner - 2, &lines);
    int height = lines.count + 5;
    // Below the dialog where it fits, so that the dialog stays readable;
    // else in the middle, over it.
    bool below = session->drawnRows + height <= session->rows;
    int top = below ? session->drawnRows : (session->rows - height) / 2;
    if (top < 0) top = 0;
    int left = below ? TerminalBoxMargin(session->cols) : (session->cols - width) / 2;
    if (left < 0) left = 0;

    static TerminalCanvas canvas;
    CanvasClear(&canvas, top + height);
    char title[PLATFORM_TEXT_CAPACITY * 2] = "";
    if (caption) TerminalConvert(caption, title, sizeof title);
    CanvasBoxTop(&canvas, top, left, width, title);
    int row = top + 1;
    CanvasBoxText(&canvas, row++, left, inner, "", nullptr);
    for (int i = 0; i < lines.count; i++) {
        char line[2048];
        std::snprintf(line, sizeof line, "%.*s", static_cast<int>(lines.lengths[i]), lines.text + lines.starts[i]);
        CanvasBoxText(&canvas, row++, left, inner, line, error ? "\x1b[1m" : nullptr);
    }
    CanvasBoxText(&canvas, row++, left, inner, "", nullptr);
    int okLeft = (inner - static_cast<int>(sizeof kOkButton - 1)) / 2;
    CanvasBoxOpen(&canvas, row, left);
    CanvasSpaces(&canvas, row, okLeft);
    CanvasText(&canvas, row, "\x1b[7m");
    CanvasText(&canvas, row, kOkButton);
    CanvasBoxClose(&canvas, row, inner, okLeft + static_cast<int>(sizeof kOkButton - 1));
    row++;
    CanvasBoxBottom(&canvas, row, left, width);

    // Only the box's rows are written; the dialog stays visible around it.
    for (int r = top; r < canvas.rows && r < session->rows; r++) {
        char move[32];
        int n = std::snprintf(move, sizeof move, "\x1b[%d;1H\x1b[0m\x1b[2K", r + 1);
        TerminalWrite(move, static_cast<size_t>(n));
        TerminalWrite(canvas.row[r], canvas.length[r]);
        TerminalWriteText("\x1b[0m");
    }
    TerminalWriteText("\x1b[?25l");
    KeepForLater(lines);
    WaitForEnter();
    session->repaint = 1;
}

// On the normal screen: the text where the cursor is, then the button.
void ShowInline(const char *text, const char *caption, bool error) {
    TerminalSession *session = TerminalGet();
    TerminalRefreshSize();
    MessageLines lines;
    Layout(text, session->cols - 1, &lines);
    TerminalWriteText("\r\n");
    if (caption && *caption) {
        char title[PLATFORM_TEXT_CAPACITY * 2];
        TerminalConvert(caption, title, sizeof title);
        title[TerminalFit(title, session->cols - 1)] = 0;
        TerminalWriteText("\x1b[1m");
        TerminalWriteText(title);
        TerminalWriteText("\x1b[0m\r\n");
    }
    for (int i = 0; i < lines.count; i++) {
        if (error) TerminalWriteText("\x1b[1m");
        TerminalWrite(lines.text + lines.starts[i], lines.lengths[i]);
        TerminalWriteText("\x1b[0m\r\n");
    }
    TerminalWriteText(kOkButton);
    WaitForEnter();
    TerminalWriteText("\r\n");
}

}  // namespace

int TerminalMessageBox(HWND, const char *text, const char *caption, UINT type) {
    TerminalSession *session = TerminalGet();
    bool error = (type & MB_ICONERROR) != 0;
    bool overDialog = session->depth > 0 && session->alternate;
    if (!session->depth) TerminalDetectEncoding();
    if (!TerminalEnter(false)) {
        // Not a terminal after all: the text alone.
        char converted[2048];
        TerminalConvert(text ? text : "", converted, sizeof converted);
        TerminalWriteText(converted);
        TerminalWriteText("\n");
        return IDOK;
    }
    if (overDialog) ShowOverDialog(text, caption, error);
    else ShowInline(text, caption, error);
    TerminalLeave();
    return IDOK;
}
