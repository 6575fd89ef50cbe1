// The seam between the platform layer's dialog machinery and whatever shows
// it to the user. The layer owns the dialog records, the message queue and
// the modal loop; a front-end (a table of operations chosen at start) draws
// a dialog's controls, collects input and turns it into commands, shows
// message boxes, the folder picker and the titled progress of a delete.
// The layer comes with a headless front-end; those that draw live in
// app/frontend/.
#pragma once

#include <cstdint>

#include "app/platform/platform.h"
#include "resources/resources.h"

enum : uint32_t {
    PLATFORM_WINDOW_DESKTOP = 1,
    PLATFORM_WINDOW_DIALOG = 2,
    PLATFORM_WINDOW_CONTROL = 3,
};

enum PlatformControlClass : int {
    PLATFORM_CONTROL_OTHER = 0,
    PLATFORM_CONTROL_BUTTON = 1,
    PLATFORM_CONTROL_STATIC = 2,
    PLATFORM_CONTROL_EDIT = 3,
    PLATFORM_CONTROL_PROGRESS = 4,
    PLATFORM_CONTROL_ANIMATION = 5,
};

// Text capacity of a control or a dialog title, NUL included.
constexpr unsigned PLATFORM_TEXT_CAPACITY = 512;
constexpr unsigned PLATFORM_MAX_CONTROLS = 16;

struct PlatformDialog;
struct PlatformQueue;

// Every window handle points to one of these; `kind` tells which record
// it begins.
struct PlatformWindow {
    uint32_t magic;
    uint32_t kind;
};

struct PlatformControl {
    PlatformWindow window;
    PlatformDialog *dialog;
    int id;
    PlatformControlClass controlClass;
    uint32_t style;
    int16_t x, y, cx, cy;   // dialog units
    // Text in the Western code page; an edit field holds a path and keeps
    // the file system's bytes.
    char text[PLATFORM_TEXT_CAPACITY];
    // Progress bar.
    int32_t rangeMin, rangeMax, position, step;
    // Animation: the AVI bytes, playing or not, frame shown.
    const uint8_t *avi;
    uint32_t aviSize;
    int playing;
    uint32_t frameCount;
    uint32_t microsPerFrame;
    uint32_t frame;
};

struct PlatformDialog {
    PlatformWindow window;
    int templateId;
    LANGID language;
    const ResDialogTemplate *dialogTemplate;
    char title[PLATFORM_TEXT_CAPACITY];
    int x, y;   // screen position as last set
    int16_t cx, cy;   // dialog units
    PlatformControl controls[PLATFORM_MAX_CONTROLS];
    int controlCount;
    DLGPROC proc;
    int ended;
    INT_PTR result;
    PlatformQueue *queue;
    // Owned by the front-end showing this dialog.
    void *frontEndData;
};

// The license page: the license and what the user does with it. Texts of
// the resources are in the Western code page, with '&' mnemonics on the
// buttons; the license itself is UTF-8 as it was stored, and is shown as
// such where the front-end can (a window, a terminal in a UTF-8 locale),
// converted to the locale's character set elsewhere.
struct SfxLicensePage {
    const char *title;     // the window's title: the product's, or "License Agreement"
    const char *prompt;    // the question above the text
    const char *accept;    // button labels
    const char *decline;
    const char *keys;      // the keys, for a front-end that reads keys
    const char *text;      // the license, UTF-8
    size_t length;
};

struct SfxFrontEnd {
    const char *name;
    // A dialog is about to be initialised; 0 when this front-end cannot
    // show it (the dialog call then answers -1).
    int (*dialogCreate)(PlatformDialog *dialog);
    // Texts, progress, position or animation frame may have changed.
    void (*dialogUpdate)(PlatformDialog *dialog);
    // Waits at most `timeoutMs` for user input or for `wakeFd` to become
    // readable (a message arrived), and turns input into edits of the
    // dialog's controls and commands (PlatformDialogCommand,
    // PlatformDialogClose). Must not read `wakeFd`.
    void (*dialogWait)(PlatformDialog *dialog, int wakeFd, int timeoutMs);
    // The dialog has ended; release frontEndData and restore the screen.
    void (*dialogDestroy)(PlatformDialog *dialog);
    // A message box: text and caption in the Western code page. Returns IDOK.
    int (*messageBox)(HWND owner, const char *text, const char *caption, UINT type);
    // A folder picker starting at the top of the file system, showing only
    // directories, titled `title` (Western code page). 1 with the chosen
    // path in `path` (capacity MAX_PATH), 0 when nothing was chosen.
    int (*browseFolder)(HWND owner, const char *title, char *path);
    // A titled progress indication of a long operation: shown with
    // active 1, taken away with active 0.
    void (*operationProgress)(const char *title, int active);
    // Shows the license until the user accepts (IDOK) or declines
    // (IDCANCEL) it: accepting takes a deliberate act, never the Enter that
    // ends reading. -1 when it cannot be shown (nobody to ask); null: never
    // can. A termination request or interrupt (`wakeFd` becomes readable,
    // never read here) declines.
    int (*licensePage)(const SfxLicensePage *page, int wakeFd);
};

// The layer's own front-end, used until another is set: dialogs run
// without display, one that needs the user's input cannot be shown, and
// message boxes go to standard error.
const SfxFrontEnd *PlatformHeadlessFrontEnd(void);

void PlatformSetFrontEnd(const SfxFrontEnd *frontEnd);
const SfxFrontEnd *PlatformFrontEnd(void);

// Shows the license page on the front-end in use: IDOK accepted, IDCANCEL
// declined (by the user, or by SIGINT, SIGTERM or a hang-up meanwhile), -1
// with ERROR_NO_USER_INTERFACE when it cannot be shown.
int PlatformShowLicense(const SfxLicensePage *page);
// The product's title from the overlay (stored UTF-8), in the Western code
// page of the dialogs; false when the self-extractor has none. Every
// dialog shows it in place of its template's title.
bool PlatformProductTitle(char *out, size_t capacity);

// Input from a front-end, on the dialog's own thread: a button or key
// command (WM_COMMAND with the identifier), and the close box (WM_CLOSE).
void PlatformDialogCommand(PlatformDialog *dialog, int id);
void PlatformDialogClose(PlatformDialog *dialog);

// The control of a dialog with this identifier, or null.
PlatformControl *PlatformFindControl(PlatformDialog *dialog, int id);

// Termination requests (hang-up, SIGTERM) and interrupts (SIGINT) that
// arrived since the last call; the modal loop turns them into the close box
// and Cancel. Front-ends that read keys in raw mode see Ctrl-C as a key.
enum : int {
    PLATFORM_SIGNAL_NONE = 0,
    PLATFORM_SIGNAL_INTERRUPT = 1,
    PLATFORM_SIGNAL_TERMINATE = 2,
};
