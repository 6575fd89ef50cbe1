// The progress dialog: starts the extraction worker, plays the animation,
// shows the name of the file being extracted and advances the bar, takes
// Cancel and the close box as a request, and ends with the worker's
// verdict. The worker publishes its figures (g_sfx.progress); the dialog
// reads them on a timer, about 30 times a second, and once more when the
// worker is done, so that the last file and the final count are shown as
// they are.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/progress_messages.h"
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "common/codepage.h"
#include "resources/resources.h"

namespace {

constexpr int kTextCapacity = 256;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMillis = 33;

// What the controls show, to leave them alone when nothing changed.
struct Shown {
    uint32_t files;
    uint32_t serial;
} g_shown;

// Shows the worker's figures: the bar at the files begun, the status line
// naming the last of them (texts on screen are in the Western code page; a
// name stored as UTF-8 is shown in it too, characters it lacks as '?', with
// '/' between its levels).
void ShowProgress(HWND window) {
    const uint32_t files = g_sfx.progress.files.load(std::memory_order_relaxed);
    if (files != g_shown.files) {
        SendDlgItemMessageA(window, IDC_PROGRESS_BAR, PBM_SETPOS, files, 0);
        g_shown.files = files;
    }
    char name[CAB_STRING_CAPACITY];
    bool utf8;
    {
        std::lock_guard<std::mutex> hold(g_sfx.progress.lock);
        if (g_sfx.progress.serial == g_shown.serial) return;
        g_shown.serial = g_sfx.progress.serial;
        std::memcpy(name, g_sfx.progress.name, sizeof name);
        utf8 = g_sfx.progress.utf8;
    }
    // Shown as a Linux user writes paths: '/' between the levels.
    std::string western = utf8 ? Utf8ToCp1252(name) : std::string(name);
    std::replace(western.begin(), western.end(), '\\', '/');
    char format[kTextCapacity], line[kTextCapacity];
    LoadStringA(g_sfx.instance, IDS_EXTRACTING_FMT, format, kTextCapacity);
    const char *shown = western.c_str();
    SfxFormatText(format, &shown, 1, line, sizeof line);
    SetDlgItemTextA(window, IDC_STATUS_TEXT, line);
}

}  // namespace

INT_PTR ProgressDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        g_sfx.progressWindow = window;
        g_shown = {};
        SetTimer(window, kRefreshTimer, kRefreshMillis, nullptr);
        SendDlgItemMessageA(window, IDC_PROGRESS_BAR, PBM_SETSTEP, 1, 0);
        HWND animation = GetDlgItem(window, IDC_ANIMATION);
        SendMessageA(animation, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(IDR_PROGRESS_AVI)));
        SendMessageA(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
        SetWindowPos(window, nullptr, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER);
        SendMessageA(window, DM_REPOSITION, 0, 0);
        HANDLE worker = CreateThread(nullptr, 0, ExtractionWorker, window, 0, &g_sfx.workerThreadId);
        if (!worker) {
            // Without a worker no result would ever arrive.
            ShowSystemError(window, GetLastError());
            EndDialog(window, 0);
        } else {
            CloseHandle(worker);
        }
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) {
            g_sfx.cancelRequested.store(1, std::memory_order_relaxed);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        g_sfx.cancelRequested.store(1, std::memory_order_relaxed);
        return TRUE;
    case WM_TIMER:
        if (wParam != kRefreshTimer) return FALSE;
        ShowProgress(window);
        return TRUE;
    case WM_SFX_PROGRESS: {
        if (wParam == PROGRESS_DONE) {
            // The final figures, shown before anything else happens.
            KillTimer(window, kRefreshTimer);
            ShowProgress(window);
            UpdateWindow(window);
        }
        if (wParam == PROGRESS_DONE && lParam != 0 && !g_sfx.cancelRequested.load(std::memory_order_relaxed)) {
            // The localised failure, and below it the file or level to
            // blame when the worker named one.
            char text[kTextCapacity + SFX_WORK_CAPACITY + sizeof g_sfx.failedPath];
            int length = LoadStringA(g_sfx.instance, IDS_EXTRACT_FAILED, text, kTextCapacity);
            if (g_sfx.failedPath[0] && length >= 0) {
                text[length++] = '\n';
                FormatFileProblem(g_sfx.failedPath, g_sfx.failedError, g_sfx.failedCause, text + length,
                                  sizeof text - static_cast<size_t>(length));
            }
            MessageBoxA(window, text, nullptr, MB_ICONERROR);
        }
        if (wParam == PROGRESS_FILE_COUNT) {
            SendDlgItemMessageA(window, IDC_PROGRESS_BAR, PBM_SETRANGE, 0,
                                MAKELPARAM(0, LOWORD(static_cast<uintptr_t>(lParam))));
        } else {
            EndDialog(window, lParam == 0 ? 1 : 0);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}
