// The run sequence: language, requirement, options, workspace, extraction,
// launch and cleanup, in one pass on the main thread; and the system error
// box.
#include <cstdio>
#include <cstring>
#include <new>

#include "app/progress_messages.h"
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "resources/resources.h"

SfxGlobals g_sfx;

void SfxResetGlobals(void) {
    g_sfx.~SfxGlobals();
    new (&g_sfx) SfxGlobals();
}

namespace {

constexpr int kDialogConfirmed = 1;

// The requirement of string 4002: "WinNT" refuses 95-class platforms (9x
// family, major version 4 or more), "Win95" refuses the NT family.
bool RequirementFails(const char *requirement, DWORD version) {
    bool ntFamily = !(version & PLATFORM_VERSION_9X_BIT);
    bool class95 = !ntFamily && (version & 0xFF) >= 4;
    if (class95 && !stricmp(requirement, "WinNT")) return true;
    return ntFamily && !stricmp(requirement, "Win95");
}

void ReadOptions(char *work) {
    if (LoadStringA(g_sfx.instance, IDS_RUN_COMMAND, g_sfx.runCommand, MAX_PATH))
        g_sfx.options = SFX_OPT_RUN | SFX_OPT_WAIT_CLEAN | SFX_OPT_TEMP_TARGET;
    if (LoadStringA(g_sfx.instance, IDS_OPTION_LETTERS, work, SFX_WORK_CAPACITY)) {
        if (std::strchr(work, 'k') || std::strchr(work, 'K')) g_sfx.options &= ~SFX_OPT_WAIT_CLEAN;
        if (std::strchr(work, 'q') || std::strchr(work, 'Q'))
            g_sfx.options &= ~(SFX_OPT_WAIT_CLEAN | SFX_OPT_TEMP_TARGET);
    }
    // The command line overrides: a given target is not asked for and keeps
    // the files; --noexec and --keep keep them too.
    const SfxCommandLine &line = g_sfx.commandLine;
    if (line.target) g_sfx.options &= ~(SFX_OPT_WAIT_CLEAN | SFX_OPT_TEMP_TARGET);
    if (line.noExec) g_sfx.options &= ~(SFX_OPT_RUN | SFX_OPT_WAIT_CLEAN);
    if (line.keep) g_sfx.options &= ~SFX_OPT_WAIT_CLEAN;
}

// Without a program to run, or with --noexec or --keep, the files stay:
// say where, as nobody chose that temporary directory.
void SayWhereFilesAre(void) {
    const SfxCommandLine &line = g_sfx.commandLine;
    if (line.noExec || line.keep) std::printf("%s\n", g_sfx.targetDir);
    std::fflush(stdout);
}

// A target typed relative to the directory the program was started in is
// made absolute there, so that it still names the same place once the
// current directory has moved into it for the launch. The dialog has shown
// the text as typed. 0 after showing the error when the current directory
// is unknown or the joined path does not fit.
int MakeTargetAbsolute(void) {
    const char *typed = g_sfx.targetDir;
    // Empty (the root of the current drive) or rooted already.
    if (!typed[0] || IsPathSeparator(typed[0])) return 1;
    char absolute[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, absolute);
    if (length == 0) {
        ShowSystemError(nullptr, GetLastError());
        return 0;
    }
    size_t typedLength = std::strlen(typed);
    bool ends = length < MAX_PATH && IsPathSeparator(absolute[length - 1]);
    if (length >= MAX_PATH || length + (ends ? 0 : 1) + typedLength >= MAX_PATH) {
        ShowFileError(nullptr, typed, ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    // Joined with the separator the current directory itself uses.
    char separator = '\\';
    for (const char *p = absolute; *p; p++)
        if (IsPathSeparator(*p)) {
            separator = *p;
            break;
        }
    if (!ends) absolute[length++] = separator;
    std::memcpy(absolute + length, typed, typedLength + 1);
    // Longer than the typed text, so the bytes after its NUL stay NUL.
    std::memcpy(g_sfx.targetDir, absolute, length + typedLength + 1);
    return 1;
}

// A fresh directory in the temporary directory: a unique temporary file
// name, the file replaced by a directory. 0 after showing the error.
int MakeTemporaryWorkspace(const char *tempDir) {
    if (!GetTempFileNameA(tempDir, "tmp", 0, g_sfx.targetDir)) {
        ShowSystemError(nullptr, GetLastError());
        return 0;
    }
    DeleteFileA(g_sfx.targetDir);
    if (!CreateDirectoryA(g_sfx.targetDir, nullptr)) {
        ShowSystemError(nullptr, GetLastError());
        return 0;
    }
    return 1;
}

// The target dialog could not be shown. Without a terminal or a display
// nobody can answer it: say that the target must come from the command
// line. 1, the failure status.
int TargetNotAsked(void) {
    DWORD error = GetLastError();
    if (error != ERROR_NO_USER_INTERFACE) {
        ShowSystemError(nullptr, error);
        return SFX_EXIT_FAILED;
    }
    const char *program = g_sfx.commandLine.programName ? g_sfx.commandLine.programName : "installer";
    char text[SFX_WORK_CAPACITY + MAX_PATH];
    std::snprintf(text, sizeof text,
                  "%s: no terminal or display to ask where to extract the files; "
                  "give the target directory with --target=DIR",
                  program);
    MessageBoxA(GetDesktopWindow(), text, nullptr, MB_ICONERROR);
    return SFX_EXIT_FAILED;
}

}  // namespace

int ShowSystemError(HWND owner, DWORD code) {
    if (!owner) owner = GetDesktopWindow();
    char *text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_FROM_SYSTEM,
                                  nullptr, code, g_sfx.uiLanguage, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length && text) {
        MessageBoxA(owner, text, nullptr, MB_ICONERROR);
    } else {
        // No text for this code in any language: the code itself.
        char number[32];
        std::snprintf(number, sizeof number, "Error %lu", static_cast<unsigned long>(code));
        MessageBoxA(owner, number, nullptr, MB_ICONERROR);
    }
    if (text) LocalFree(text);
    return 0;
}

void FormatFileProblem(const char *file, DWORD code, const char *cause, char *out, size_t capacity) {
    char *text = nullptr;
    DWORD length = code ? FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                             FORMAT_MESSAGE_FROM_SYSTEM,
                                         nullptr, code, g_sfx.uiLanguage, reinterpret_cast<LPSTR>(&text), 0, nullptr)
                        : 0;
    if (length && text) std::snprintf(out, capacity, "%s: %s", file, text);
    else if (code) std::snprintf(out, capacity, "%s: Error %lu", file, static_cast<unsigned long>(code));
    else std::snprintf(out, capacity, "%s: %s", file, cause ? cause : "");
    if (text) LocalFree(text);
}

int ShowFileError(HWND owner, const char *file, DWORD code) {
    if (!file || !*file) return ShowSystemError(owner, code);
    if (!owner) owner = GetDesktopWindow();
    char message[SFX_WORK_CAPACITY + MAX_PATH];
    FormatFileProblem(file, code, nullptr, message, sizeof message);
    MessageBoxA(owner, message, nullptr, MB_ICONERROR);
    return 0;
}

int SfxMain(HINSTANCE instance) {
    char work[SFX_WORK_CAPACITY];
    DWORD started = GetCurrentDirectoryA(sizeof g_sfx.startDirectory, g_sfx.startDirectory);
    if (started == 0 || started >= sizeof g_sfx.startDirectory) g_sfx.startDirectory[0] = 0;
    InitCommonControls();
    g_sfx.instance = instance;
    g_sfx.uiLanguage = ChooseUiLanguage(IDD_PROGRESS);
    DWORD version = GetVersion();
    if (!(version & PLATFORM_VERSION_9X_BIT)) SetThreadLocale(MAKELCID(g_sfx.uiLanguage, SORT_DEFAULT));

    if (LoadStringA(instance, IDS_OS_REQUIREMENT, work, SFX_WORK_CAPACITY) && RequirementFails(work, version)) {
        LoadStringA(instance, IDS_WRONG_OS, work, SFX_WORK_CAPACITY);
        MessageBoxA(GetDesktopWindow(), work, nullptr, MB_ICONERROR);
        return SFX_EXIT_FAILED;
    }

    ReadOptions(work);
    if (!SfxPayloadIntact()) return SFX_EXIT_FAILED;
    // The license before anything is asked or written.
    if (int status = SfxLicenseAccepted(); status >= 0) return status;

    DWORD tempLength = GetTempPathA(SFX_WORK_CAPACITY, work);
    if (tempLength == 0) {
        ShowSystemError(nullptr, GetLastError());
        return SFX_EXIT_FAILED;
    }
    if (tempLength >= SFX_WORK_CAPACITY) {
        // The temporary path does not fit the working buffer.
        ShowSystemError(nullptr, ERROR_FILENAME_EXCED_RANGE);
        return SFX_EXIT_FAILED;
    }

    if (g_sfx.options & SFX_OPT_TEMP_TARGET) {
        // The fresh directory is one more entry in the temporary directory.
        if (!SfxSpaceSuffices(work, 1)) return SFX_EXIT_FAILED;
        if (!MakeTemporaryWorkspace(work)) return SFX_EXIT_FAILED;
    } else {
        if (g_sfx.commandLine.target) {
            if (std::snprintf(g_sfx.targetDir, sizeof g_sfx.targetDir, "%s", g_sfx.commandLine.target) >=
                static_cast<int>(sizeof g_sfx.targetDir)) {
                ShowFileError(nullptr, g_sfx.commandLine.target, ERROR_FILENAME_EXCED_RANGE);
                return SFX_EXIT_FAILED;
            }
        } else {
            INT_PTR chosen =
                DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_TARGET_DIR), GetDesktopWindow(), TargetDlgProc, 0);
            if (chosen == -1) return TargetNotAsked();
            if (chosen != kDialogConfirmed) return SFX_EXIT_CANCELLED;
        }
        // The worker makes the target's missing levels, through trusted
        // levels only.
        if (!MakeTargetAbsolute()) return SFX_EXIT_FAILED;
        if (!SfxSpaceSuffices(g_sfx.targetDir, 0)) return SFX_EXIT_FAILED;
    }

    INT_PTR extracted =
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_PROGRESS), GetDesktopWindow(), ProgressDlgProc, 0);
    if (extracted == -1) ShowSystemError(nullptr, GetLastError());
    int status = SFX_EXIT_OK;
    if (extracted != kDialogConfirmed)
        status = g_sfx.cancelRequested.load(std::memory_order_relaxed) ? SFX_EXIT_CANCELLED : SFX_EXIT_FAILED;
    else
        SayWhereFilesAre();

    // Only a confirmed extraction runs the program; a dialog that could not
    // be shown (-1) has extracted nothing.
    if (extracted == kDialogConfirmed && (g_sfx.options & SFX_OPT_RUN)) {
        DWORD saved = GetCurrentDirectoryA(SFX_WORK_CAPACITY, work);
        SetCurrentDirectoryA(g_sfx.targetDir);
        int ran = RunConfiguredProgram(g_sfx.runCommand, g_sfx.targetDir);
        status = ran < 0 ? SFX_EXIT_FAILED : ran;
        if (saved > 0 && saved < SFX_WORK_CAPACITY) SetCurrentDirectoryA(work);
    }

    // The levels of a given target that a failed extraction made go with
    // whatever it put in them, quietly: the failure has been shown.
    if (extracted != kDialogConfirmed && g_sfx.createdTop[0]) DeleteExtractedTree(g_sfx.createdTop, true);
    if (g_sfx.options & SFX_OPT_WAIT_CLEAN) {
        DeleteExtractedTree(g_sfx.targetDir);
        if (g_sfx.options & SFX_OPT_TEMP_TARGET) RemoveDirectoryA(g_sfx.targetDir);
    }
    return status;
}
