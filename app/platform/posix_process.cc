// Threads, processes and the shell's operations on POSIX: the worker thread,
// starting the configured program in the target directory, waiting for it,
// the delete of a tree (its removal is posix_remove.cc's), and the folder
// browser behind the front-end's picker.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "app/platform/frontend.h"
#include "app/platform/posix_internal.h"

namespace {

// The most parameters taken from the text; SplitParameters ignores anything beyond this.
constexpr int kMaxArguments = 64;
// The size of each path buffer; a converted path must fit here with its NUL.
constexpr size_t kPathCapacity = 4096;

// Allocated on the heap so that the creator need not outlive the start of the thread; the
// trampoline copies it and frees it.
struct ThreadStart {
    LPTHREAD_START_ROUTINE start;
    void *parameter;
};

// Identifiers are counted from 1 and are unrelated to the system's thread identifiers.
std::atomic<DWORD> g_nextThreadId{1};

// The record is copied before it is freed, because the new thread owns it once pthread_create has
// succeeded. The routine's return value is discarded.
void *ThreadTrampoline(void *argument) {
    ThreadStart start = *static_cast<ThreadStart *>(argument);
    std::free(argument);
    start.start(start.parameter);
    return nullptr;
}

// Splits parameters at blanks; double quotes group blanks into one argument
// and are themselves dropped. Writes into `storage` (same size as text + 1).
int SplitParameters(const char *text, char *storage, char **argv, int capacity) {
    int count = 0;
    const char *p = text;
    char *out = storage;
    // Each pass skips blanks and copies one argument, with its NUL, right after the previous one.
    // Example: `a "b c"d` gives "a" and "b cd". Every NUL takes the place of a blank or of the
    // final NUL, so storage never needs more than the length plus one.
    while (*p) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        // Once capacity arguments are stored, the rest of the text is ignored.
        if (count == capacity) break;
        argv[count++] = out;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            // An unmatched quote makes the rest of the text, blanks included, one argument.
            if (*p == '"') quoted = !quoted;
            else *out++ = *p;
            p++;
        }
        *out++ = 0;
    }
    return count;
}

// The shell allocator only frees, which matches the calloc in PosixSHBrowseForFolderA. Release
// does nothing because g_shellMalloc is static.
void MallocFree(IMalloc *, void *block) { std::free(block); }
ULONG MallocRelease(IMalloc *) { return 0; }
IMalloc g_shellMalloc = {MallocFree, MallocRelease};

}  // namespace

// The security attributes and flags are ignored. The handle returned has kind thread, which
// PosixWaitForSingleObject refuses.
HANDLE PosixCreateThread(SECURITY_ATTRIBUTES *, size_t stackSize, LPTHREAD_START_ROUTINE start,
                         void *parameter, DWORD, DWORD *threadId) {
    ThreadStart *argument = static_cast<ThreadStart *>(std::malloc(sizeof(ThreadStart)));
    PosixHandle *handle = static_cast<PosixHandle *>(std::calloc(1, sizeof(PosixHandle)));
    // Both blocks are freed on either failure; freeing a null pointer does nothing.
    if (!argument || !handle) {
        std::free(argument);
        std::free(handle);
        PosixSetLastError(ENOMEM);
        return nullptr;
    }
    *argument = {start, parameter};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The thread is detached, so its resources go when the routine returns. Nothing joins it, and
    // the handle only records its pthread_t.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize) pthread_attr_setstacksize(&attributes, stackSize);
    // The new thread starts with the user's signals blocked, so that they
    // are handled on the thread that runs the dialogs.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, number);
    // A new thread inherits the mask of its creator at creation. The mask is restored right
    // afterwards so that the calling thread keeps its own.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, ThreadTrampoline, argument);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (error) {
        std::free(argument);
        std::free(handle);
        // pthread_create returns its error number instead of setting errno.
        PosixSetLastError(static_cast<DWORD>(error));
        return nullptr;
    }
    handle->kind = POSIX_HANDLE_THREAD;
    handle->thread = static_cast<unsigned long>(thread);
    if (threadId) *threadId = g_nextThreadId.fetch_add(1);
    return handle;
}

// Processes can be waited for; threads run detached and cannot.
DWORD PosixWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    PosixHandle *h = static_cast<PosixHandle *>(handle);
    if (!h || handle == INVALID_HANDLE_VALUE || h->kind != POSIX_HANDLE_PROCESS) {
        PosixSetLastError(EBADF);
        return WAIT_FAILED;
    }
    DWORD waited = 0;
    // Forwarding stays on for the whole wait, and every return turns it off.
    PosixForwardSignalsTo(h->pid);
    while (!h->exited) {
        int status = 0;
        // INFINITE blocks in waitpid; any other timeout polls every 10 ms. Example: for 25 ms it
        // sleeps at waited 0, 10 and 20, polls again at 30, and returns WAIT_TIMEOUT. A timeout of
        // 0 polls once.
        pid_t pid = waitpid(h->pid, &status, milliseconds == INFINITE ? 0 : WNOHANG);
        if (pid == h->pid) {
            h->exited = 1;
            h->status = status;
            break;
        }
        // EINTR only repeats the loop, so a forwarded signal does not end the wait.
        if (pid < 0 && errno != EINTR) {
            PosixForwardSignalsTo(0);
            PosixSetLastErrorFromErrno();
            return WAIT_FAILED;
        }
        if (pid == 0) {
            if (waited >= milliseconds) {
                PosixForwardSignalsTo(0);
                return WAIT_TIMEOUT;
            }
            struct timespec tick = {0, 10 * 1000 * 1000};
            nanosleep(&tick, nullptr);
            waited += 10;
        }
    }
    PosixForwardSignalsTo(0);
    return WAIT_OBJECT_0;
}

BOOL PosixGetExitCodeProcess(HANDLE process, DWORD *code) {
    PosixHandle *h = static_cast<PosixHandle *>(process);
    if (!h || process == INVALID_HANDLE_VALUE || h->kind != POSIX_HANDLE_PROCESS || !code) {
        PosixSetLastError(EBADF);
        return FALSE;
    }
    // This function never reaps the process itself: until a wait has seen it exit, the answer is
    // STILL_ACTIVE with TRUE.
    if (!h->exited) {
        *code = STILL_ACTIVE;
        return TRUE;
    }
    // Example: exit(3) gives 3, and death by signal 15 gives 143. Any other status gives 1.
    if (WIFEXITED(h->status)) *code = static_cast<DWORD>(WEXITSTATUS(h->status));
    else if (WIFSIGNALED(h->status)) *code = static_cast<DWORD>(128 + WTERMSIG(h->status));
    else *code = 1;
    return TRUE;
}

// Starts the program named by lpFile, resolved in lpDirectory, with
// lpParameters split at blanks, in lpDirectory as its working directory.
BOOL PosixShellExecuteExA(SHELLEXECUTEINFOA *info) {
    if (!info || !info->lpFile || !*info->lpFile) {
        PosixSetLastError(ENOENT);
        return FALSE;
    }
    char directory[kPathCapacity], file[kPathCapacity], program[kPathCapacity];
    // Without lpDirectory, the current directory is both the base for resolving a relative lpFile
    // and the child's working directory.
    if (info->lpDirectory && *info->lpDirectory) {
        if (!PosixPath(info->lpDirectory, directory, sizeof directory)) return FALSE;
    } else if (!getcwd(directory, sizeof directory)) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    if (!PosixPath(info->lpFile, file, sizeof file)) return FALSE;
    // Example: after conversion, "bin\run" in "/tmp/x" becomes "/tmp/x/bin/run".
    int length = file[0] == '/' ? std::snprintf(program, sizeof program, "%s", file)
                                : std::snprintf(program, sizeof program, "%s/%s", directory, file);
    // snprintf returns the length it would have written, so a value of the capacity or more means
    // the name was cut.
    if (length < 0 || length >= static_cast<int>(sizeof program)) {
        PosixSetLastError(ENAMETOOLONG);
        return FALSE;
    }
    struct stat st;
    if (stat(program, &st) != 0) {
        PosixSetLastErrorFromErrno();
        return FALSE;
    }
    if (!S_ISREG(st.st_mode)) {
        PosixSetLastError(EACCES);
        return FALSE;
    }
    // Cabinets carry no permissions: the program may lack execute permission.
    if (!(st.st_mode & S_IXUSR)) chmod(program, (st.st_mode & 07777) | S_IXUSR);

    const char *parameters = info->lpParameters ? info->lpParameters : "";
    size_t parametersLength = std::strlen(parameters);
    // Length plus one, which is the bound SplitParameters needs.
    char *storage = static_cast<char *>(std::malloc(parametersLength + 1));
    if (!storage) {
        PosixSetLastError(ENOMEM);
        return FALSE;
    }
    // The caller's extra arguments go after the split parameters, unchanged.
    int extra = info->lpArguments && info->nArguments > 0 ? info->nArguments : 0;
    // argv holds the program name, up to kMaxArguments, the extras and a null. shellArgv also
    // holds "sh" in front of the program path.
    char **argv = static_cast<char **>(std::malloc(sizeof(char *) * size_t(kMaxArguments + extra + 3)));
    char **shellArgv = static_cast<char **>(std::malloc(sizeof(char *) * size_t(kMaxArguments + extra + 4)));
    if (!argv || !shellArgv) {
        std::free(argv);
        std::free(shellArgv);
        std::free(storage);
        PosixSetLastError(ENOMEM);
        return FALSE;
    }
    // argv[0] is the converted lpFile as given, not the resolved path.
    argv[0] = file;
    int argc = 1 + SplitParameters(parameters, storage, argv + 1, kMaxArguments);
    for (int i = 0; i < extra; i++) argv[argc++] = info->lpArguments[i];
    argv[argc] = nullptr;

    // Both ends of the pipe close on exec. After a successful exec the parent reads end-of-file;
    // after a failed one it reads the child's errno.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        PosixSetLastErrorFromErrno();
        std::free(storage);
        std::free(argv);
        std::free(shellArgv);
        return FALSE;
    }
    // Output still buffered would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child gets the signal dispositions a new program expects.
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        // exec keeps ignored signals ignored and keeps the signal mask, so both are reset here
        // explicitly.
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(number, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int error = 0;
        // If chdir fails, its errno is reported without any exec.
        if (chdir(directory) != 0) {
            error = errno;
        } else {
            execv(program, argv);
            error = errno;
            if (error == ENOEXEC) {
                // A script without an interpreter line runs with the shell.
                shellArgv[0] = const_cast<char *>("sh");
                shellArgv[1] = program;
                // This copies argv[1] through argv[argc], the last being the terminating null.
                for (int i = 1; i <= argc; i++) shellArgv[i + 1] = argv[i];
                execv("/bin/sh", shellArgv);
                error = errno;
            }
        }
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        // _exit leaves the parent's stdio buffers and exit handlers alone.
        _exit(127);
    }
    // The child has its own copies of these buffers, so the parent can free them.
    std::free(storage);
    std::free(argv);
    std::free(shellArgv);
    // The parent's write end must close, or the read below would never see end-of-file.
    close(report[1]);
    if (pid < 0) {
        PosixSetLastErrorFromErrno();
        close(report[0]);
        return FALSE;
    }
    int childError = 0;
    ssize_t got;
    // A whole int means that the exec failed; end-of-file means that the program is running.
    do {
        got = read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int status;
        // The failed child is reaped so that it does not linger, and its errno becomes the last
        // error.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        PosixSetLastError(static_cast<DWORD>(childError));
        return FALSE;
    }
    // Values above 32 report success to callers that test hInstApp.
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(33));
    info->hProcess = nullptr;
    // Without SEE_MASK_NOCLOSEPROCESS no handle is kept and the child is not waited for here. A
    // failed allocation still returns TRUE, with hProcess null.
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
        PosixHandle *handle = static_cast<PosixHandle *>(std::calloc(1, sizeof(PosixHandle)));
        if (handle) {
            handle->kind = POSIX_HANDLE_PROCESS;
            handle->pid = pid;
            info->hProcess = handle;
        }
    }
    return TRUE;
}

int PosixSHFileOperationA(SHFILEOPSTRUCTA *operation) {
    // Only FO_DELETE is carried out.
    if (!operation || operation->wFunc != FO_DELETE || !operation->pFrom) return static_cast<int>(ERROR_INVALID_PARAMETER);
    bool showProgress = (operation->fFlags & FOF_SIMPLEPROGRESS) && !(operation->fFlags & FOF_SILENT);
    const SfxFrontEnd *frontEnd = PlatformFrontEnd();
    // The front-end gets 1 before the deletes and 0 after them.
    if (showProgress && frontEnd && frontEnd->operationProgress)
        frontEnd->operationProgress(operation->lpszProgressTitle ? operation->lpszProgressTitle : "", 1);
    int result = 0;
    // pFrom is a list of NUL-terminated names ending with an empty one.
    for (const char *entry = operation->pFrom; *entry; entry += std::strlen(entry) + 1) {
        char path[kPathCapacity];
        // A name that is too long sets ENAMETOOLONG, even over an earlier error, and shows no
        // message.
        if (!PosixPath(entry, path, sizeof path)) {
            result = ENAMETOOLONG;
            continue;
        }
        int error = PosixRemoveTree(path);
        // Only the first error is shown and returned; later entries are still removed.
        if (error && !result) {
            result = error;
            if (!(operation->fFlags & FOF_SILENT) && frontEnd && frontEnd->messageBox) {
                char text[kPathCapacity + 256];
                std::snprintf(text, sizeof text, "%s: %s", path, std::strerror(error));
                frontEnd->messageBox(operation->hwnd, text, nullptr, MB_ICONERROR);
            }
        }
    }
    if (showProgress && frontEnd && frontEnd->operationProgress)
        frontEnd->operationProgress(operation->lpszProgressTitle ? operation->lpszProgressTitle : "", 0);
    operation->fAnyOperationsAborted = FALSE;
    return result;
}

long PosixSHGetMalloc(IMalloc **allocator) {
    if (!allocator) return -1;
    *allocator = &g_shellMalloc;
    return 0;
}

LPITEMIDLIST PosixSHBrowseForFolderA(BROWSEINFOA *info) {
    const SfxFrontEnd *frontEnd = PlatformFrontEnd();
    if (!info || !frontEnd || !frontEnd->browseFolder) return nullptr;
    // The buffer starts zeroed, so a front-end that fills nothing gives an empty path and a null
    // result.
    char path[MAX_PATH] = {0};
    if (!frontEnd->browseFolder(info->hwndOwner, info->lpszTitle ? info->lpszTitle : "", path) || !path[0])
        return nullptr;
    LPITEMIDLIST items = static_cast<LPITEMIDLIST>(std::calloc(1, sizeof(ITEMIDLIST)));
    if (!items) return nullptr;
    // The whole MAX_PATH buffer is copied, zero tail included.
    std::memcpy(items->path, path, sizeof path);
    if (info->pszDisplayName) {
        const char *slash = std::strrchr(path, '/');
        // The display name is the last component: "/home/u/out" gives "out". A path ending in '/'
        // is given whole.
        std::snprintf(info->pszDisplayName, MAX_PATH, "%s", slash && slash[1] ? slash + 1 : path);
    }
    return items;
}

BOOL PosixSHGetPathFromIDListA(LPCITEMIDLIST items, LPSTR path) {
    if (!items || !path || !items->path[0]) return FALSE;
    // MAX_PATH bytes are copied, and the last byte is forced to NUL.
    std::memcpy(path, items->path, MAX_PATH);
    path[MAX_PATH - 1] = 0;
    return TRUE;
}
