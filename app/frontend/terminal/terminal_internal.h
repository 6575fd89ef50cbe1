// Inside the terminal front-end: the terminal session (raw mode and its
// restoration), key decoding, the row canvas that repaints only what
// changed, text fitting, and the pieces each dialog's renderer uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <termios.h>

#include "app/frontend/frontends.h"

// ---------------------------------------------------------------------------
// Session: one terminal, entered by the first user (a dialog, a message box,
// the folder picker) and left by the last. Entering switches to raw input
// and, when asked, the alternate screen; leaving, exit and the fatal signals
// restore the saved settings and show the cursor again.

constexpr int TERMINAL_MIN_COLS = 20;
constexpr int TERMINAL_DEFAULT_COLS = 80;
constexpr int TERMINAL_DEFAULT_ROWS = 24;

struct TerminalSession {
    int inFd, outFd;
    int depth;            // nested users of the session
    int raw;              // termios changed, `saved` holds the original
    int alternate;        // the alternate screen is on
    struct termios saved;
    int utf8;             // the terminal's encoding is UTF-8
    int trueColor;        // 24-bit colour escapes are understood
    int rows, cols;
    int inputClosed;      // end of input or hang-up seen
    int outputDead;       // writing failed for good
    int repaint;          // the screen was drawn over: repaint everything
    int drawnRows;        // rows the last picture on the screen took
    // Input read but not yet decoded.
    unsigned char pending[64];
    size_t pendingCount;
    // The text of the last message box shown on the alternate screen, so
    // that it stays readable after the screen is left.
    char lastMessage[1024];
};

TerminalSession *TerminalGet(void);
// Tests run the front-end on a pseudo-terminal instead of standard input
// and standard error.
void TerminalUseDescriptors(int inFd, int outFd);
// Raw input (and the alternate screen when `alternate`); false when input
// is not a terminal. Nested calls only count.
bool TerminalEnter(bool alternate);
void TerminalLeave(void);
// Puts the saved settings back and shows the cursor; async-signal-safe.
void TerminalRestoreNow(void);
// Decides from the locale whether the terminal speaks UTF-8 and has 24-bit
// colour; entering does it too.
void TerminalDetectEncoding(void);
// Reads the window size; true when it changed since the last call.
bool TerminalRefreshSize(void);
// Writes all bytes (or gives up on a dead terminal).
void TerminalWrite(const char *bytes, size_t length);
void TerminalWriteText(const char *text);

// ---------------------------------------------------------------------------
// Keys.

enum TerminalKeyCode : int {
    TERMINAL_KEY_NONE = 0,
    TERMINAL_KEY_TEXT,        // one character: `text` holds its bytes
    TERMINAL_KEY_ENTER,
    TERMINAL_KEY_ESCAPE,
    TERMINAL_KEY_BACKSPACE,
    TERMINAL_KEY_DELETE,
    TERMINAL_KEY_LEFT,
    TERMINAL_KEY_RIGHT,
    TERMINAL_KEY_UP,
    TERMINAL_KEY_DOWN,
    TERMINAL_KEY_HOME,
    TERMINAL_KEY_END,
    TERMINAL_KEY_PAGE_UP,
    TERMINAL_KEY_PAGE_DOWN,
    TERMINAL_KEY_TAB,
    TERMINAL_KEY_CONTROL,     // Ctrl+letter: `text[0]` is the lower-case letter
    TERMINAL_KEY_ALT,         // Alt+character: `text` holds the character's bytes
    TERMINAL_KEY_OTHER,       // a sequence nobody handles
};

struct TerminalKey {
    TerminalKeyCode code;
    char text[8];
    unsigned length;
};

// Decodes the key at the start of `bytes`. Returns the bytes it takes, or 0
// when the bytes may be the beginning of a longer sequence and `final` is
// false. With `final` true (no more input is coming soon) it always takes
// at least one byte of a non-empty input.
size_t TerminalDecodeKey(const unsigned char *bytes, size_t length, bool final, TerminalKey *key);

enum : int {
    TERMINAL_READ_CLOSED = -1,   // input ended or hung up
    TERMINAL_READ_NOTHING = 0,   // timeout, wake-up or signal
    TERMINAL_READ_KEY = 1,
    TERMINAL_READ_INTERRUPTED = 2,   // a signal arrived while waiting
};
// Waits at most `timeoutMs` (-1: without end) for a key on the session's
// input or for `wakeFd` (-1: none) to become readable, never reading it.
int TerminalReadKey(int wakeFd, int timeoutMs, TerminalKey *key);

// ---------------------------------------------------------------------------
// Text.

// Resource text (Western code page) for the terminal, with control
// characters made harmless.
void TerminalConvert(const char *text, char *out, size_t capacity);
// Bytes in the terminal's encoding with every control character (C0, DEL,
// C1) and every malformed UTF-8 byte replaced by '?'. Texts such as stored
// file names come from outside and must not steer the terminal.
void TerminalSanitize(const char *text, char *out, size_t capacity);
// Character cells of sanitized text.
int TerminalCells(const char *text);
// Bytes of the longest start of `text` that fits in `cells` cells.
size_t TerminalFit(const char *text, int cells);
// Length in bytes of the character starting at `text` (1 for a stray byte).
size_t TerminalCharLength(const char *text, size_t available);
// Removes the mnemonic marks ('&' before a letter, "&&" for '&') and gives
// the mnemonic letter in the Western code page, 0 if none.
char TerminalStripMnemonic(const char *text, char *out, size_t capacity);
// Splits text into lines of at most `cells` cells at blanks (words longer
// than a line are cut). Fills `starts` and `lengths` with at most
// `maxLines` lines; returns their number.
int TerminalWrap(const char *text, int cells, size_t *starts, size_t *lengths, int maxLines);

// ---------------------------------------------------------------------------
// Canvas: the rows of what should be on the screen, each a byte string
// with its escapes, compared with what is there to write only the rows
// that changed.

constexpr int TERMINAL_MAX_ROWS = 64;
constexpr size_t TERMINAL_ROW_BYTES = 4096;

struct TerminalCanvas {
    int rows;
    uint16_t length[TERMINAL_MAX_ROWS];
    char row[TERMINAL_MAX_ROWS][TERMINAL_ROW_BYTES];
};

void CanvasClear(TerminalCanvas *canvas, int rows);
// Appends bytes to a row; a piece that does not fit is dropped whole, so
// that an escape sequence is never cut.
void CanvasPut(TerminalCanvas *canvas, int row, const char *bytes, size_t length);
void CanvasText(TerminalCanvas *canvas, int row, const char *text);
void CanvasSpaces(TerminalCanvas *canvas, int row, int count);
// Repeats a character (its bytes) `count` times.
void CanvasRepeat(TerminalCanvas *canvas, int row, const char *character, int count);
// Where a dialog's box stands on the screen: `left` cells of margin,
// `width` cells wide with its borders, `inner` cells between them.
struct TerminalBox {
    int left, width, inner;
};
// The margin left of a box: 2 cells on a terminal of 40 columns or more.
int TerminalBoxMargin(int cols);
// Reads the terminal's size (a change asks for a repaint) and places a box
// with the margin on both sides, from `minWidth` to `maxWidth` cells wide.
TerminalBox TerminalPlaceBox(int minWidth, int maxWidth);
// A box of `width` cells starting at `left`: the top border with the title
// on `top`, the sides of rows top+1 .. bottom-1 are left to the caller
// (CanvasBoxLine), the bottom border on `bottom`.
void CanvasBoxTop(TerminalCanvas *canvas, int row, int left, int width, const char *title);
void CanvasBoxBottom(TerminalCanvas *canvas, int row, int left, int width);
// Opens a box row: margin and left border; CanvasBoxClose pads to the
// inner width from `used` cells and closes it.
void CanvasBoxOpen(TerminalCanvas *canvas, int row, int left);
void CanvasBoxClose(TerminalCanvas *canvas, int row, int innerWidth, int used);
// A whole box row holding sanitized text cut to the inner width.
void CanvasBoxText(TerminalCanvas *canvas, int row, int left, int innerWidth, const char *text,
                   const char *attributes);
// Writes the rows that differ from `shown` (all when the session needs a
// repaint) and copies them there.
void CanvasPresent(TerminalCanvas *canvas, TerminalCanvas *shown);

// ---------------------------------------------------------------------------
// The animation control drawn with coloured half blocks.

constexpr int TERMINAL_ANIMATION_COLS = 34;
constexpr int TERMINAL_ANIMATION_ROWS = 4;

struct TerminalAnimation;
// Null when the control has no usable animation.
TerminalAnimation *AnimationCreate(const PlatformControl *control);
void AnimationDestroy(TerminalAnimation *animation);
// Decodes up to `frame` and draws `rows` rows of `cols` cells, one per
// canvas row from `firstRow`, each prefixed by `left` spaces. Returns false
// when the picture cannot be drawn (damaged frame).
bool AnimationDraw(TerminalAnimation *animation, uint32_t frame, TerminalCanvas *canvas, int firstRow,
                   int left, int cols, int rows);

// ---------------------------------------------------------------------------
// The dialogs.

struct TerminalDialogOps {
    int (*create)(PlatformDialog *dialog);
    void (*update)(PlatformDialog *dialog);
    void (*wait)(PlatformDialog *dialog, int wakeFd, int timeoutMs);
    void (*destroy)(PlatformDialog *dialog);
};
extern const TerminalDialogOps kTerminalProgressDialog;
extern const TerminalDialogOps kTerminalFormDialog;

// A control of the dialog by identifier, or null.
PlatformControl *TerminalFindControl(PlatformDialog *dialog, int id);

int TerminalMessageBox(HWND owner, const char *text, const char *caption, UINT type);
int TerminalBrowseFolder(HWND owner, const char *title, char *path);
int TerminalLicensePage(const SfxLicensePage *page, int wakeFd);

// Folder picker internals, for tests: the sorted sub-directories of
// `directory` (with "." and, below the root, ".."), as NUL-separated names.
// Returns the number of names, -1 when the directory cannot be read.
struct TerminalDirectoryList {
    char *names;        // malloc'd, NUL-separated
    size_t *offsets;    // malloc'd, `count` entries
    int count;
};
int TerminalListDirectories(const char *directory, TerminalDirectoryList *list);
void TerminalFreeDirectories(TerminalDirectoryList *list);
// The path of `name` ("." or ".." or a sub-directory) seen from
// `directory`; false when it does not fit in MAX_PATH.
bool TerminalJoinPath(const char *directory, const char *name, char *out);
