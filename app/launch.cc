// Running the configured program from the target directory, and deleting
// the extracted tree afterwards.
#include <cstring>

#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "resources/resources.h"

namespace {

// What the program is told in its environment: where the installer is (to
// find files shipped beside it), where the user started it, where the files
// are. Paths are passed as they are, blanks, tabs and line ends included.
void TellTheProgram(const char *directory) {
    char self[SFX_LONG_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    SetEnvironmentVariableA("CABIN_ARCHIVE", length > 0 && length < sizeof self ? self : nullptr);
    SetEnvironmentVariableA("CABIN_USER_PWD", g_sfx.startDirectory[0] ? g_sfx.startDirectory : nullptr);
    SetEnvironmentVariableA("CABIN_TARGET", directory);
}

}  // namespace

// The program is always waited for here: left running behind a stub that
// has exited, it would compete with the shell for the terminal and die with
// it when the terminal closes.
int RunConfiguredProgram(char *command, const char *directory) {
    TellTheProgram(directory);
    const char *parameters = nullptr;
    if (char *blank = std::strchr(command, ' ')) {
        *blank = 0;
        parameters = blank + 1;
    }
    SHELLEXECUTEINFOA info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = GetDesktopWindow();
    info.lpFile = command;
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = SW_SHOWNORMAL;
    // Arguments given after "--" on the self-extractor's command line, each
    // passed as it stands, never through a shell.
    info.lpArguments = g_sfx.commandLine.programArguments;
    info.nArguments = g_sfx.commandLine.programArgumentCount;
    if (!ShellExecuteExA(&info)) {
        // The user is told why the program did not start; cleanup follows.
        ShowFileError(nullptr, command, GetLastError());
        return -1;
    }
    if (!info.hProcess) return 0;
    DWORD code = 1;
    if (WaitForSingleObject(info.hProcess, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(info.hProcess, &code))
        code = 1;
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}

void DeleteExtractedTree(const char *path, bool quietly) {
    char title[SFX_WORK_CAPACITY];
    LoadStringA(g_sfx.instance, IDS_DELETING_TEMP, title, SFX_WORK_CAPACITY);
    // A list of one path ended by an empty entry, whatever the length.
    char from[MAX_PATH + 1];
    size_t length = strnlen(path, MAX_PATH - 1);
    std::memcpy(from, path, length);
    from[length] = 0;
    from[length + 1] = 0;
    SHFILEOPSTRUCTA operation;
    std::memset(&operation, 0, sizeof operation);
    operation.hwnd = GetDesktopWindow();
    operation.wFunc = FO_DELETE;
    operation.pFrom = from;
    operation.fFlags = FOF_NOCONFIRMATION | (quietly ? FOF_SILENT : FOF_SIMPLEPROGRESS);
    operation.lpszProgressTitle = title;
    SHFileOperationA(&operation);
}
