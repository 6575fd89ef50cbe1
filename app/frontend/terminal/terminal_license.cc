// The license page on a terminal: a box over the whole alternate screen
// with the title, the question, the license wrapped to the box and
// scrolled by lines and pages, and the keys on the last line. Accepting
// takes the key A (or Y); D, N, Escape, Ctrl-C, the end of input and a
// termination request decline. Enter does nothing, so that reading to the
// end and pressing it out of habit accepts nothing.
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frontend/terminal/terminal_internal.h"
#include "app/platform/terminal_text.h"

namespace {

constexpr int kResizeCheckMs = 250;
constexpr int kTabWidth = 8;
constexpr int kMaxPromptLines = 3;

struct LicenseView {
    const SfxLicensePage *page;
    std::vector<std::string> paragraphs;   // in the terminal's encoding, harmless
    std::vector<std::string> lines;        // wrapped to `wrappedTo` cells
    int wrappedTo = -1;
    int first = 0;                          // the first line shown
    int visible = 1;                        // lines the box shows
    TerminalCanvas canvas, shown;
};

// Paragraphs of the license as the terminal shows them: converted from
// UTF-8 where the terminal speaks something else, tabs to the next stop,
// every control character made harmless.
void Prepare(LicenseView &view) {
    const SfxLicensePage &page = *view.page;
    for (const std::string &line : PlatformTextLines(page.text, page.length)) {
        std::string expanded;
        for (char c : line) {
            if (c == '\t') expanded.append(size_t(kTabWidth - int(expanded.size() % kTabWidth)), ' ');
            else expanded += c;
        }
        std::string converted = PlatformUtf8ForTerminal(expanded.data(), expanded.size());
        std::vector<char> clean(converted.size() + 1);
        TerminalSanitize(converted.c_str(), clean.data(), clean.size());
        view.paragraphs.emplace_back(clean.data());
    }
}

void Wrap(LicenseView &view, int cells) {
    if (view.wrappedTo == cells) return;
    view.wrappedTo = cells;
    view.lines.clear();
    for (const std::string &paragraph : view.paragraphs) {
        // An indented paragraph keeps its indentation on every line, as
        // long as that leaves room for the text.
        size_t indent = paragraph.find_first_not_of(' ');
        if (indent == std::string::npos || int(indent) > cells / 2) indent = 0;
        const std::string margin(indent, ' ');
        // A line per byte at most: enough room for all.
        std::vector<size_t> starts(paragraph.size() + 1), lengths(paragraph.size() + 1);
        int count = TerminalWrap(paragraph.c_str() + indent, cells - int(indent), starts.data(), lengths.data(),
                                 int(starts.size()));
        if (!count) view.lines.emplace_back();
        for (int i = 0; i < count; i++)
            view.lines.push_back(margin + paragraph.substr(indent + starts[size_t(i)], lengths[size_t(i)]));
    }
}

int LastFirst(const LicenseView &view) {
    int last = int(view.lines.size()) - view.visible;
    return last > 0 ? last : 0;
}

void Draw(LicenseView &view) {
    TerminalSession *session = TerminalGet();
    const auto [left, width, inner] = TerminalPlaceBox(TERMINAL_MIN_COLS, session->cols);
    int rows = session->rows < TERMINAL_MAX_ROWS ? session->rows : TERMINAL_MAX_ROWS;
    char title[PLATFORM_TEXT_CAPACITY * 2], prompt[PLATFORM_TEXT_CAPACITY * 2], keys[PLATFORM_TEXT_CAPACITY * 2];
    TerminalConvert(view.page->title, title, sizeof title);
    TerminalConvert(view.page->prompt, prompt, sizeof prompt);
    TerminalConvert(view.page->keys, keys, sizeof keys);
    size_t promptStarts[kMaxPromptLines], promptLengths[kMaxPromptLines];
    int promptLines = TerminalWrap(prompt, inner - 2, promptStarts, promptLengths, kMaxPromptLines);
    // Top border, the question, a blank, the text, a blank, the keys and
    // their place in the text, the bottom border.
    view.visible = rows - 6 - promptLines;
    if (view.visible < 1) view.visible = 1;
    Wrap(view, inner - 2);
    if (view.first > LastFirst(view)) view.first = LastFirst(view);

    TerminalCanvas *canvas = &view.canvas;
    int row = 0;
    CanvasClear(canvas, rows);
    CanvasBoxTop(canvas, row++, left, width, title);
    for (int i = 0; i < promptLines; i++)
        CanvasBoxText(canvas, row++, left, inner, std::string(prompt + promptStarts[i], promptLengths[i]).c_str(),
                      "\x1b[1m");
    CanvasBoxText(canvas, row++, left, inner, "", nullptr);
    for (int i = 0; i < view.visible; i++) {
        size_t index = size_t(view.first + i);
        CanvasBoxText(canvas, row++, left, inner, index < view.lines.size() ? view.lines[index].c_str() : "", nullptr);
    }
    CanvasBoxText(canvas, row++, left, inner, "", nullptr);
    // "keys ... 37%": how far the text has been read.
    int total = int(view.lines.size());
    int seen = view.first + view.visible < total ? view.first + view.visible : total;
    char place[32];
    std::snprintf(place, sizeof place, "%3d%%", total ? seen * 100 / total : 100);
    std::string line = keys;
    int gap = inner - 2 - TerminalCells(keys) - TerminalCells(place);
    line += gap > 1 ? std::string(size_t(gap), ' ') + place : std::string();
    CanvasBoxText(canvas, row++, left, inner, line.c_str(), "\x1b[7m");
    CanvasBoxBottom(canvas, row, left, width);
    canvas->rows = row + 1;
    TerminalWriteText("\x1b[?25l");
    CanvasPresent(canvas, &view.shown);
}

bool Readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return fd >= 0 && poll(&p, 1, 0) > 0;
}

int Run(LicenseView &view, int wakeFd) {
    for (;;) {
        Draw(view);
        TerminalKey key;
        int got = TerminalReadKey(wakeFd, kResizeCheckMs, &key);
        if (got == TERMINAL_READ_CLOSED) return IDCANCEL;
        if (got != TERMINAL_READ_KEY) {
            // A termination request or interrupt declines; otherwise only
            // the window's size is looked at again.
            if (got == TERMINAL_READ_INTERRUPTED || Readable(wakeFd)) return IDCANCEL;
            continue;
        }
        int page = view.visible > 1 ? view.visible - 1 : 1;
        switch (key.code) {
        case TERMINAL_KEY_UP: view.first--; break;
        case TERMINAL_KEY_DOWN: view.first++; break;
        case TERMINAL_KEY_PAGE_UP: view.first -= page; break;
        case TERMINAL_KEY_PAGE_DOWN: view.first += page; break;
        case TERMINAL_KEY_HOME: view.first = 0; break;
        case TERMINAL_KEY_END: view.first = LastFirst(view); break;
        case TERMINAL_KEY_ESCAPE: return IDCANCEL;
        case TERMINAL_KEY_CONTROL:
            if (key.text[0] == 'c') return IDCANCEL;
            break;
        case TERMINAL_KEY_TEXT:
            switch (key.text[0]) {
            case ' ': view.first += page; break;
            case 'b': case 'B': view.first -= page; break;
            case 'a': case 'A': case 'y': case 'Y': return IDOK;
            case 'd': case 'D': case 'n': case 'N': case 'q': case 'Q': return IDCANCEL;
            default: break;
            }
            break;
        default: break;   // Enter among them: it accepts nothing
        }
        if (view.first > LastFirst(view)) view.first = LastFirst(view);
        if (view.first < 0) view.first = 0;
    }
}

}  // namespace

int TerminalLicensePage(const SfxLicensePage *page, int wakeFd) {
    if (!page || !TerminalEnter(true)) return -1;
    LicenseView *view = new LicenseView();
    view->page = page;
    Prepare(*view);
    TerminalGet()->repaint = 1;
    int answer = Run(*view, wakeFd);
    delete view;
    TerminalGet()->repaint = 1;
    TerminalLeave();
    return answer;
}
