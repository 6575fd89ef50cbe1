// The progress window on a terminal: a box near the top-left corner with
// the title, the animation (half-block pictures, or a spinner where the
// terminal is too small or cannot show them), the status line and a bar
// with its Cancel button. Escape and Ctrl-C are Cancel; the end of input
// (a hang-up) is the close box. Redrawing is limited to 25 pictures a
// second, however fast the messages come, and writes only changed rows;
// the bar reaching its end (the last file) is drawn at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>

#include "app/frontend/terminal/terminal_internal.h"

namespace {

constexpr int kMaxBoxWidth = 72;
constexpr int64_t kMinDrawIntervalMicros = 40000;
constexpr char kSpinner[] = "-\\|/";

struct ProgressState {
    TerminalCanvas canvas;
    TerminalCanvas shown;
    TerminalAnimation *animation;
    int animationTried;
    int cancelPressed;
    int closeSent;
    int dirty;
    int64_t lastDraw;
    int endDrawn;   // the bar was drawn at its end
};

int64_t NowMicros(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

PlatformControl *FindClass(PlatformDialog *dialog, PlatformControlClass controlClass) {
    for (int i = 0; i < dialog->controlCount; i++)
        if (dialog->controls[i].controlClass == controlClass) return &dialog->controls[i];
    return nullptr;
}

// The status line: the status control, else the first static text.
PlatformControl *StatusControl(PlatformDialog *dialog) {
    PlatformControl *status = TerminalFindControl(dialog, IDC_STATUS_TEXT);
    return status ? status : FindClass(dialog, PLATFORM_CONTROL_STATIC);
}

// "[#####.....]  37%  [ Cancel ]"
void DrawBarRow(PlatformDialog *dialog, ProgressState *state, TerminalCanvas *canvas, int row, int left,
                int inner) {
    bool utf8 = TerminalGet()->utf8;
    char button[PLATFORM_TEXT_CAPACITY * 2 + 8] = "";
    PlatformControl *cancel = TerminalFindControl(dialog, IDCANCEL);
    if (cancel) {
        char stripped[PLATFORM_TEXT_CAPACITY];
        TerminalStripMnemonic(cancel->text, stripped, sizeof stripped);
        char converted[PLATFORM_TEXT_CAPACITY * 2];
        TerminalConvert(stripped, converted, sizeof converted);
        std::snprintf(button, sizeof button, "[ %s ]", converted);
    }
    int buttonCells = button[0] ? TerminalCells(button) : 0;
    PlatformControl *bar = FindClass(dialog, PLATFORM_CONTROL_PROGRESS);
    CanvasBoxOpen(canvas, row, left);
    CanvasText(canvas, row, " ");
    int used = 1;
    // The row is the box's inner width less a cell at each edge, and less the button with two
    // cells around it. With inner 70 and "[ Cancel ]" at 10 cells, room is 70 - 2 - 12 = 56.
    int room = inner - 2 - (buttonCells ? buttonCells + 2 : 0);
    if (bar && room >= 8) {
        // Range and position are widened to 64 bits, so the difference and the product done *
        // cells below cannot overflow int.
        int64_t span = static_cast<int64_t>(bar->rangeMax) - bar->rangeMin;
        int64_t done = static_cast<int64_t>(bar->position) - bar->rangeMin;
        if (done < 0) done = 0;
        // Done is held between 0 and span. With an empty or reversed range (span 0 or less), the
        // bar stays unfilled and shows 0%.
        if (span > 0 && done > span) done = span;
        bool percent = room >= 16;
        // Two cells go to the brackets and five to " 100%" when it is shown. With room 56, cells
        // is 49, and position 30 in 0..100 fills 30 * 49 / 100 = 14 cells.
        int cells = room - 2 - (percent ? 5 : 0);
        int filled = span > 0 ? static_cast<int>(done * cells / span) : 0;
        CanvasText(canvas, row, "[");
        CanvasRepeat(canvas, row, utf8 ? "\u2588" : "#", filled);
        CanvasText(canvas, row, "\x1b[2m");
        CanvasRepeat(canvas, row, utf8 ? "\u2591" : ".", cells - filled);
        CanvasText(canvas, row, "\x1b[0m]");
        used += cells + 2;
        if (percent) {
            char text[8];
            std::snprintf(text, sizeof text, " %3d%%", span > 0 ? static_cast<int>(done * 100 / span) : 0);
            CanvasText(canvas, row, text);
            used += 5;
        }
    }
    // The button is drawn only when it fits. The gap pushes it right, leaving one cell before the
    // border.
    if (buttonCells && used + 1 + buttonCells <= inner) {
        int gap = inner - 1 - used - buttonCells;
        CanvasSpaces(canvas, row, gap);
        // A pressed Cancel stays shown pressed until the worker stops.
        if (state->cancelPressed) CanvasText(canvas, row, "\x1b[7m");
        CanvasText(canvas, row, button);
        CanvasText(canvas, row, "\x1b[0m");
        used += gap + buttonCells;
    }
    CanvasBoxClose(canvas, row, inner, used);
}

void Draw(PlatformDialog *dialog, ProgressState *state) {
    const auto [left, width, inner] = TerminalPlaceBox(4, kMaxBoxWidth);
    TerminalSession *session = TerminalGet();

    PlatformControl *animationControl = FindClass(dialog, PLATFORM_CONTROL_ANIMATION);
    // AnimationCreate is tried only once, even when it gives no animation, so a failure is not
    // retried on every picture.
    if (!state->animationTried && animationControl && animationControl->avi) {
        state->animationTried = 1;
        state->animation = AnimationCreate(animationControl);
    }
    // Half-block pictures where they fit and the terminal can show them,
    // else a one-cell spinner.
    bool pictures = state->animation && session->utf8 && inner - 2 >= TERMINAL_ANIMATION_COLS &&
                    session->rows >= 13;
    int animationRows = pictures ? TERMINAL_ANIMATION_ROWS : 1;

    TerminalCanvas *canvas = &state->canvas;
    int top = 1;
    // Counting from the top border, the rows are a blank, the animation rows, a blank, the status,
    // a blank and the bar. That puts the bottom border at top + 6 + animationRows. With the
    // spinner this is row 8, so nine rows are cleared.
    int bottom = top + 6 + animationRows;
    CanvasClear(canvas, bottom + 1);
    char title[PLATFORM_TEXT_CAPACITY * 2];
    TerminalConvert(dialog->title, title, sizeof title);
    CanvasBoxTop(canvas, top, left, width, title);

    int row = top + 1;
    CanvasBoxText(canvas, row++, left, inner, "", nullptr);
    // Every animation row is opened before AnimationDraw writes into them.
    for (int i = 0; i < animationRows; i++) {
        CanvasBoxOpen(canvas, row + i, left);
    }
    bool drawn = false;
    if (animationControl && animationControl->playing && pictures) {
        int offset = (inner - TERMINAL_ANIMATION_COLS) / 2;
        drawn = AnimationDraw(state->animation, animationControl->frame, canvas, row, offset,
                              TERMINAL_ANIMATION_COLS, TERMINAL_ANIMATION_ROWS);
        // When AnimationDraw fails, the rows are closed as empty.
        for (int i = 0; i < animationRows; i++)
            CanvasBoxClose(canvas, row + i, inner, drawn ? offset + TERMINAL_ANIMATION_COLS : 0);
    } else {
        int used = 0;
        if (animationControl && animationControl->playing) {
            // The spinner is a space and one of four characters, chosen by the frame number modulo
            // 4.
            char spin[4] = {' ', kSpinner[animationControl->frame % 4], 0, 0};
            CanvasText(canvas, row, spin);
            used = 2;
        }
        for (int i = 0; i < animationRows; i++) CanvasBoxClose(canvas, row + i, inner, i == 0 ? used : 0);
    }
    row += animationRows;
    CanvasBoxText(canvas, row++, left, inner, "", nullptr);
    PlatformControl *status = StatusControl(dialog);
    char line[PLATFORM_TEXT_CAPACITY * 2] = "";
    if (status) TerminalConvert(status->text, line, sizeof line);
    CanvasBoxText(canvas, row++, left, inner, line, nullptr);
    CanvasBoxText(canvas, row++, left, inner, "", nullptr);
    DrawBarRow(dialog, state, canvas, row++, left, inner);
    CanvasBoxBottom(canvas, row, left, width);

    TerminalWriteText("\x1b[?25l");
    CanvasPresent(canvas, &state->shown);
    // Clearing dirty and stamping the time start the next 40 ms interval for ProgressUpdate and
    // ProgressWait.
    state->dirty = 0;
    state->lastDraw = NowMicros();
}

// Calloc leaves every flag 0 and the animation null. Returning 0 reports that allocation failed.
// Dirty is set so the first wait draws the window.
int ProgressCreate(PlatformDialog *dialog) {
    ProgressState *state = static_cast<ProgressState *>(std::calloc(1, sizeof(ProgressState)));
    if (!state) return 0;
    dialog->frontEndData = state;
    state->dirty = 1;
    return 1;
}

// The bar stands at its end: the last file, shown whatever the time.
bool AtTheEnd(PlatformDialog *dialog) {
    const PlatformControl *bar = FindClass(dialog, PLATFORM_CONTROL_PROGRESS);
    return bar && bar->rangeMax > bar->rangeMin && bar->position >= bar->rangeMax;
}

void ProgressUpdate(PlatformDialog *dialog) {
    ProgressState *state = static_cast<ProgressState *>(dialog->frontEndData);
    state->dirty = 1;
    // The end of the bar skips the interval only once, because endDrawn remembers it. Later
    // updates at the end are limited like the rest.
    const bool end = !state->endDrawn && AtTheEnd(dialog);
    // A message within 40 ms of the last picture only marks the state dirty. ProgressWait draws it
    // when the interval has passed.
    if (end || NowMicros() - state->lastDraw >= kMinDrawIntervalMicros) {
        Draw(dialog, state);
        if (end) state->endDrawn = 1;
    }
}

void ProgressWait(PlatformDialog *dialog, int wakeFd, int timeoutMs) {
    ProgressState *state = static_cast<ProgressState *>(dialog->frontEndData);
    // A changed window size forces a full repaint as well as a new picture.
    if (TerminalRefreshSize()) {
        TerminalGet()->repaint = 1;
        state->dirty = 1;
    }
    if (TerminalGet()->repaint) state->dirty = 1;
    int64_t sinceDraw = NowMicros() - state->lastDraw;
    if (state->dirty && sinceDraw >= kMinDrawIntervalMicros) Draw(dialog, state);
    if (state->dirty) {
        // Come back in time for the postponed picture.
        int due = static_cast<int>((kMinDrawIntervalMicros - sinceDraw) / 1000) + 1;
        if (timeoutMs < 0 || due < timeoutMs) timeoutMs = due;
    }
    TerminalKey key;
    int got = TerminalReadKey(wakeFd, timeoutMs, &key);
    // Every key already read is handled. Only the first read waits. Later reads use no wake-up
    // descriptor and a zero timeout, so they take only input that is already there, and the loop
    // stops once a command ends the dialog.
    while (got == TERMINAL_READ_KEY && !dialog->ended) {
        bool cancel = key.code == TERMINAL_KEY_ESCAPE || (key.code == TERMINAL_KEY_CONTROL && key.text[0] == 'c');
        if (cancel) {
            state->cancelPressed = 1;
            state->dirty = 1;
            // The pressed state is set before the command, so the next picture shows Cancel
            // pressed.
            PlatformDialogCommand(dialog, IDCANCEL);
        }
        if (dialog->ended) break;
        got = TerminalReadKey(-1, 0, &key);
    }
    // The end of input sends the close request only once, because closeSent stays set across later
    // waits. Cancel is also shown pressed.
    if (got == TERMINAL_READ_CLOSED && !state->closeSent && !dialog->ended) {
        state->closeSent = 1;
        state->cancelPressed = 1;
        PlatformDialogClose(dialog);
    }
    // Keys may have changed the state, so the window is drawn again here, still within the
    // interval limit.
    if (!dialog->ended && state->dirty && NowMicros() - state->lastDraw >= kMinDrawIntervalMicros)
        Draw(dialog, state);
}

void ProgressDestroy(PlatformDialog *dialog) {
    ProgressState *state = static_cast<ProgressState *>(dialog->frontEndData);
    // The animation is released before the state that holds its pointer is freed.
    AnimationDestroy(state->animation);
    std::free(state);
}

}  // namespace

// The dialog calls these in this order: create once, update on each message, wait in its loop,
// destroy at the end.
const TerminalDialogOps kTerminalProgressDialog = {ProgressCreate, ProgressUpdate, ProgressWait, ProgressDestroy};
