// Terminal front-end for the self-extractor's dialogs: its operation table,
// the terminal session (raw input, the alternate screen, and putting the
// terminal back on every way out: the last user leaving, exit, and the
// fatal signals), and the titled progress of a delete.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/frontend/terminal/terminal_internal.h"
#include "app/platform/terminal_text.h"

namespace {

TerminalSession g_session = {
    0, 2, 0, 0, 0, {}, 0, 0, TERMINAL_DEFAULT_ROWS, TERMINAL_DEFAULT_COLS, 0, 0, 0, 0, {}, 0, {},
};

// Leaves the alternate screen, resets colours, shows the cursor and turns
// line wrapping back on. The alternate screen is drawn without wrapping so
// that a row cut too long can never push the picture down.
constexpr char kResetScreen[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char kResetAttributes[] = "\x1b[0m\x1b[?25h";
constexpr char kEnterAlternate[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[H\x1b[2J";

// Signals that end the process without a chance to run exit handlers; the
// session puts the terminal back and lets the previous action run.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction g_previousActions[kFatalSignalCount];
int g_guardsInstalled = 0;

void OnFatalSignal(int number) {
    TerminalRestoreNow();
    for (int i = 0; i < kFatalSignalCount; i++) {
        if (kFatalSignals[i] != number) continue;
        sigaction(number, &g_previousActions[i], nullptr);
        break;
    }
    // Delivered to the previous action once this handler returns (the
    // signal is blocked while it runs); a fault also repeats by itself.
    raise(number);
}

void OnExit(void) { TerminalRestoreNow(); }

void InstallGuards(void) {
    if (g_guardsInstalled) return;
    g_guardsInstalled = 1;
    std::atexit(OnExit);
    for (int i = 0; i < kFatalSignalCount; i++) {
        // A signal the program ignores does not end it: the terminal stays
        // as the dialog needs it.
        if (sigaction(kFatalSignals[i], nullptr, &g_previousActions[i]) != 0 ||
            g_previousActions[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        sigaction(kFatalSignals[i], &action, nullptr);
    }
}

bool HasTrueColor(void) {
    const char *colorTerm = std::getenv("COLORTERM");
    return colorTerm && (std::strstr(colorTerm, "truecolor") || std::strstr(colorTerm, "24bit"));
}

// ---------------------------------------------------------------------------
// Dialogs: a dialog with an edit field is a form (the target directory
// prompt); every other one is shown like the progress window.

const TerminalDialogOps *OpsFor(PlatformDialog *dialog) {
    for (int i = 0; i < dialog->controlCount; i++)
        if (dialog->controls[i].controlClass == PLATFORM_CONTROL_EDIT) return &kTerminalFormDialog;
    return &kTerminalProgressDialog;
}

int TerminalDialogCreate(PlatformDialog *dialog) {
    if (!TerminalEnter(true)) return 0;
    if (!OpsFor(dialog)->create(dialog)) {
        TerminalLeave();
        return 0;
    }
    return 1;
}

void TerminalDialogUpdate(PlatformDialog *dialog) {
    if (dialog->frontEndData) OpsFor(dialog)->update(dialog);
}

void TerminalDialogWait(PlatformDialog *dialog, int wakeFd, int timeoutMs) {
    if (dialog->frontEndData) OpsFor(dialog)->wait(dialog, wakeFd, timeoutMs);
}

void TerminalDialogDestroy(PlatformDialog *dialog) {
    if (!dialog->frontEndData) return;
    OpsFor(dialog)->destroy(dialog);
    dialog->frontEndData = nullptr;
    TerminalLeave();
}

// The delete after the launched program: one line on the normal screen,
// taken away again when the delete is over.
void TerminalOperationProgress(const char *title, int active) {
    TerminalSession *session = &g_session;
    if (session->outputDead) return;
    TerminalDetectEncoding();
    if (active) {
        char line[512];
        TerminalConvert(title ? title : "", line, sizeof line);
        TerminalRefreshSize();
        line[TerminalFit(line, session->cols - 1)] = 0;
        TerminalWriteText("\r\x1b[K");
        TerminalWriteText(line);
    } else {
        TerminalWriteText("\r\x1b[K");
    }
}

const SfxFrontEnd kTerminal = {
    "terminal",
    TerminalDialogCreate,
    TerminalDialogUpdate,
    TerminalDialogWait,
    TerminalDialogDestroy,
    TerminalMessageBox,
    TerminalBrowseFolder,
    TerminalOperationProgress,
    TerminalLicensePage,
};

}  // namespace

const SfxFrontEnd *PlatformTerminalFrontEnd(void) { return &kTerminal; }

TerminalSession *TerminalGet(void) { return &g_session; }

void TerminalUseDescriptors(int inFd, int outFd) {
    g_session.inFd = inFd;
    g_session.outFd = outFd;
    g_session.inputClosed = 0;
    g_session.outputDead = 0;
    g_session.pendingCount = 0;
}

PlatformControl *TerminalFindControl(PlatformDialog *dialog, int id) {
    for (int i = 0; i < dialog->controlCount; i++)
        if (dialog->controls[i].id == id) return &dialog->controls[i];
    return nullptr;
}

void TerminalWrite(const char *bytes, size_t length) {
    TerminalSession *session = &g_session;
    while (length && !session->outputDead) {
        ssize_t written = write(session->outFd, bytes, length);
        if (written > 0) {
            bytes += written;
            length -= static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            session->outputDead = 1;
        }
    }
}

void TerminalWriteText(const char *text) { TerminalWrite(text, std::strlen(text)); }

void TerminalDetectEncoding(void) {
    g_session.utf8 = PlatformTerminalIsUtf8();
    g_session.trueColor = HasTrueColor();
}

bool TerminalRefreshSize(void) {
    TerminalSession *session = &g_session;
    struct winsize size;
    int rows = TERMINAL_DEFAULT_ROWS, cols = TERMINAL_DEFAULT_COLS;
    // A terminal that reports no size (a fresh pseudo-terminal) gets the
    // classic one.
    if (ioctl(session->outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        cols = size.ws_col;
    }
    bool changed = rows != session->rows || cols != session->cols;
    session->rows = rows;
    session->cols = cols;
    return changed;
}

bool TerminalEnter(bool alternate) {
    TerminalSession *session = &g_session;
    if (session->depth > 0) {
        session->depth++;
        return true;
    }
    struct termios settings;
    if (tcgetattr(session->inFd, &settings) != 0) return false;
    session->saved = settings;
    TerminalDetectEncoding();
    InstallGuards();
    // Keys one by one, no echo; Ctrl-C, Ctrl-Z and Ctrl-S arrive as keys.
    // Output processing stays as it was.
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(session->inFd, TCSANOW, &settings) != 0) return false;
    session->raw = 1;
    session->depth = 1;
    session->alternate = alternate;
    session->lastMessage[0] = 0;
    session->outputDead = 0;
    TerminalRefreshSize();
    if (alternate) TerminalWrite(kEnterAlternate, sizeof kEnterAlternate - 1);
    session->repaint = 1;
    return true;
}

void TerminalLeave(void) {
    TerminalSession *session = &g_session;
    if (session->depth <= 0) return;
    if (--session->depth > 0) return;
    bool wasAlternate = session->alternate;
    TerminalRestoreNow();
    // What a message box said on the alternate screen stays readable.
    if (wasAlternate && session->lastMessage[0]) {
        TerminalWriteText(session->lastMessage);
        TerminalWriteText("\n");
    }
    session->lastMessage[0] = 0;
}

void TerminalRestoreNow(void) {
    TerminalSession *session = &g_session;
    if (!session->raw) return;
    const char *reset = session->alternate ? kResetScreen : kResetAttributes;
    size_t length = session->alternate ? sizeof kResetScreen - 1 : sizeof kResetAttributes - 1;
    // Plain writes and tcsetattr only: this also runs in signal handlers.
    while (length) {
        ssize_t written = write(session->outFd, reset, length);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            break;
        }
        reset += written;
        length -= static_cast<size_t>(written);
    }
    tcsetattr(session->inFd, TCSANOW, &session->saved);
    session->raw = 0;
    session->alternate = 0;
    session->depth = 0;
}

void TerminalConvert(const char *text, char *out, size_t capacity) {
    char converted[2048];
    PlatformTextForTerminal(text ? text : "", converted, sizeof converted);
    TerminalSanitize(converted, out, capacity);
}
