// The progress dialog: starts the extraction worker, plays the animation,
// shows each file's name and advances the bar, takes Cancel and the close
// box as a request, and ends with the worker's verdict.
#include <cstring>

#include "app/progress_messages.h"
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "resources/resources.h"

namespace {

constexpr int kTextCapacity = 256;

}  // namespace

INT_PTR ProgressDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        g_sfx.progressWindow = window;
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
    case WM_SFX_PROGRESS: {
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
        } else if (wParam == PROGRESS_FILE_NAME) {
            char format[kTextCapacity], line[kTextCapacity];
            LoadStringA(g_sfx.instance, IDS_EXTRACTING_FMT, format, kTextCapacity);
            const char *name = reinterpret_cast<const char *>(lParam);
            SfxFormatText(format, &name, 1, line, sizeof line);
            SetDlgItemTextA(window, IDC_STATUS_TEXT, line);
            SendDlgItemMessageA(window, IDC_PROGRESS_BAR, PBM_STEPIT, 0, 0);
        } else {
            EndDialog(window, lParam == 0 ? 1 : 0);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}
