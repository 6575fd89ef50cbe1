// Shared helpers of the `cabin` subcommands.
#include "tools/cli.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/codepage.h"
#include "extract/output_tree.h"
#include "writer/cab_writer.h"

namespace {

// The context handed to every reader operation and to ToolOutputWrite; its directory starts as
// AT_FDCWD, so cabinets are opened relative to the current directory until SetCabinetDirectory
// replaces it.
CabPosixFiles g_files{AT_FDCWD, 0};
uint64_t g_nullSinkBytes = 0;
// Bytes written to any output, null sink included; the progress line shows this count and
// BytesWritten returns it.
uint64_t g_bytesWritten = 0;
bool g_deferOutputErrors = false;
// The first failed output write while deferral is on; later failures do not replace it until
// TakeOutputError clears it.
int g_outputError = 0;
OutputRoom g_outputRoom;

// Reset whole by ProgressStart; `drawn` tells ProgressClear whether a line is on the terminal to
// be erased.
struct ProgressState {
    bool enabled = false;
    bool drawn = false;
    const char *verb = "";
    std::string subject;
    uint64_t total = 0;
    uint64_t files = 0;   // as last reported, for updates from within a file
    std::chrono::steady_clock::time_point start, last;
} g_progress;

// A job of this many bytes shows its progress line at once; a smaller one
// only once it has run for kProgressDelay, so that quick jobs do not flash
// a line on the terminal.
constexpr uint64_t kLargeJob = 16u << 20;
constexpr auto kProgressDelay = std::chrono::milliseconds(500);
// After the first draw, redraws are at least this far apart, so not every write repaints the
// terminal.
constexpr auto kProgressRedraw = std::chrono::milliseconds(100);

// Writes from within a file cannot know the file count, so the count last given to ProgressUpdate
// is repeated.
void ProgressTick() { ProgressUpdate(g_bytesWritten, g_progress.files); }

// The shipped POSIX operations, with writes to the null sink counted
// instead and every byte written moving the progress line on.
int32_t ToolWrite(void *context, int handle, const void *buffer, uint32_t count) {
    if (handle == NULL_SINK_HANDLE) {
        // The result is an int32_t, so a count too large for it cannot be reported as written and
        // is refused.
        if (count > INT32_MAX) return -1;
        g_nullSinkBytes += count;
        g_bytesWritten += count;
        ProgressTick();
        return int32_t(count);
    }
    int32_t done = CabPosixIo()->write(context, handle, buffer, count);
    // Short of space: once room is made, the rest once more.
    if (done != int32_t(count) && OutputRoomMade(g_outputRoom, errno)) {
        // Bytes the first attempt got through, 0 when it returned -1 or 0. For example, 1000 bytes
        // with 600 written retries the last 400 from offset 600, and a second result of 400 makes
        // `done` 1000.
        const uint32_t before = done > 0 ? uint32_t(done) : 0;
        const int32_t rest = CabPosixIo()->write(context, handle, static_cast<const char *>(buffer) + before,
                                                 count - before);
        if (rest > 0) done = int32_t(before + uint32_t(rest));
    }
    // A short write reported as complete keeps the reader going; those bytes are not added to the
    // count and do not move the progress line.
    if (done != int32_t(count) && g_deferOutputErrors) {
        // The file is reported at its close-file notification; the copy
        // goes on with the next one.
        if (!g_outputError) g_outputError = errno ? errno : EIO;
        return int32_t(count);
    }
    // A failed write (-1) leaves the count unchanged.
    if (done > 0) g_bytesWritten += uint32_t(done);
    ProgressTick();
    return done;
}

int ToolClose(void *context, int handle) {
    // The null sink has no descriptor, so closing it succeeds without calling the shipped close.
    if (handle == NULL_SINK_HANDLE) return 0;
    return CabPosixIo()->close(context, handle);
}

}  // namespace

void Fail(const std::string &file, const std::string &what, long code) {
    // Erasing the progress line first makes the message start at the line's beginning instead of
    // mixing with it.
    ProgressClear();
    if (code >= 0)
        std::fprintf(stderr, "cabin: %s: %s (code %ld)\n", file.c_str(), what.c_str(), code);
    else
        std::fprintf(stderr, "cabin: %s: %s\n", file.c_str(), what.c_str());
}

int UsageError(const char *command, const std::string &what) {
    std::fprintf(stderr, "cabin %s: %s\nTry 'cabin %s --help' for more information.\n", command,
                 what.c_str(), command);
    return EXIT_USAGE;
}

void PrintVersion() { std::printf("cabin (Cabin) %s\n", CABIN_VERSION); }

int TakeThreadCount(const char *command, const char *text, unsigned &threads) {
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(text, &end, 10);
    // Refuses empty text, trailing characters ("4x"), overflow and counts outside 1 to 1024; for
    // example "0" gives a usage error. -1 means success, the convention of the other Take helpers.
    if (!*text || *end || errno || n < 1 || n > 1024)
        return UsageError(command, std::string("invalid thread count '") + text + "'");
    threads = unsigned(n);
    return -1;
}

int TakeOneOperand(int argc, char **argv, const char *command, const char *what, std::string &operand) {
    // Exactly one operand must remain; with more, only the first extra one is named.
    if (optind >= argc) return UsageError(command, std::string("missing ") + what + " operand");
    if (optind + 1 < argc) return UsageError(command, std::string("extra operand '") + argv[optind + 1] + "'");
    operand = argv[optind];
    return -1;
}

int OptionUsageError(const char *command, int c, char **argv) {
    if (c == ':') return UsageError(command, std::string("option '") + argv[optind - 1] + "' requires an argument");
    return UsageError(command, std::string("unrecognized option '") + argv[optind - 1] + "'");
}

int ParseOneOperandCommand(int argc, char **argv, const char *command, const char *help, const char *what,
                           std::string &operand) {
    static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    // opterr = 0 leaves the messages to OptionUsageError; optind = 0 makes GNU getopt start over,
    // needed because each subcommand parses its own argv after an earlier parse.
    opterr = 0;
    optind = 0;
    // "+" stops option parsing at the first operand; no option here takes an argument.
    for (int c; (c = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
        if (c == 'h') {
            std::fputs(help, stdout);
            return EXIT_OK;
        }
        if (c == 'V') {
            PrintVersion();
            return EXIT_OK;
        }
        return OptionUsageError(command, c, argv);
    }
    return TakeOneOperand(argc, argv, command, what, operand);
}

void SetCabinetDirectory(int dirFd) { g_files.directory = dirFd; }
int CabinetDirectory() { return g_files.directory; }
int LastOpenErrno() { return g_files.lastError; }
uint64_t NullSinkBytes() { return g_nullSinkBytes; }
uint64_t BytesWritten() { return g_bytesWritten; }

int32_t ToolOutputWrite(int handle, const void *buffer, uint32_t count) {
    // The same context the reader's writes get, so counting, deferral and room-making behave as
    // for the reader.
    return ToolWrite(&g_files, handle, buffer, count);
}

void CountBytesWritten(uint64_t bytes) {
    g_bytesWritten += bytes;
    ProgressTick();
}

// hardware_concurrency returns 0 when it cannot tell; at least one thread is kept.
unsigned DefaultThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

CabReader *CreatePosixReader(CabError *error) {
    // A copy of the shipped table with only write and close replaced, so that null-sink handling,
    // counting and deferral apply to reader output.
    CabIo io = *CabPosixIo();
    io.write = ToolWrite;
    io.close = ToolClose;
    return CabReaderCreateEx(&io, &g_files, 1, error);
}

void SetOutputRoom(const OutputRoom &room) { g_outputRoom = room; }

void DeferOutputErrors(bool defer) {
    // Clearing the pending error on both turning on and off keeps an error from an earlier run off
    // the next file.
    g_deferOutputErrors = defer;
    g_outputError = 0;
}

void NoteOutputError(int error) {
    if (!g_outputError) g_outputError = error;
}

int TakeOutputError() {
    int error = g_outputError;
    g_outputError = 0;
    return error;
}

// The line relies on carriage return and an erase sequence, so it is drawn only when standard
// error is a terminal.
bool ProgressWanted() { return isatty(STDERR_FILENO) == 1; }

void ProgressStart(const char *verb, const std::string &subject, uint64_t total) {
    g_progress = ProgressState();
    g_progress.enabled = ProgressWanted();
    g_progress.verb = verb;
    g_progress.subject = subject;
    g_progress.total = total;
    // Both the start time (delay and rate) and the last-draw time begin now.
    g_progress.start = g_progress.last = std::chrono::steady_clock::now();
}

void ProgressUpdate(uint64_t done, uint64_t files) {
    if (!g_progress.enabled) return;
    g_progress.files = files;
    auto now = std::chrono::steady_clock::now();
    // A job under kLargeJob stays hidden for its first kProgressDelay.
    if (g_progress.total < kLargeJob && now - g_progress.start < kProgressDelay) return;
    if (g_progress.drawn && now - g_progress.last < kProgressRedraw) return;
    g_progress.last = now;
    g_progress.drawn = true;
    char line[200];
    double mib = double(done) / (1024.0 * 1024.0);
    if (g_progress.total) {
        // The total may fall short of what is written (a file refused after
        // it was counted, or one listed twice); never show more than 100%.
        const uint64_t capped = std::min(done, g_progress.total);
        // With 200 MiB total and 50 MiB done, percent is 25; the division truncates.
        int percent = int(capped * 100 / g_progress.total);
        // The rate over the whole job so far, and the time left at it.
        const double seconds = std::chrono::duration<double>(now - g_progress.start).count();
        char rate[64] = "";
        // No rate in the first second or before anything is written, so the division never meets
        // zero and early guesses are not shown. After 10 s at 50 MiB: 5.0 MiB/s, 150 MiB left,
        // "0:30 left".
        if (seconds >= 1.0 && done > 0) {
            const double perSecond = double(done) / seconds;
            // Adding 0.5 before truncation rounds to the nearest second.
            const unsigned long left = (unsigned long)(double(g_progress.total - capped) / perSecond + 0.5);
            std::snprintf(rate, sizeof rate, " at %.1f MiB/s, %lu:%02lu left", perSecond / (1024.0 * 1024.0),
                          left / 60, left % 60);
        }
        // %.60s limits the subject to 60 characters so the rest of the line fits the buffer.
        std::snprintf(line, sizeof line, "%s %.60s: %3d%% (%.1f MiB, %llu files) of %.1f MiB%s", g_progress.verb,
                      g_progress.subject.c_str(), percent, mib, (unsigned long long)files,
                      double(g_progress.total) / (1024.0 * 1024.0), rate);
    } else {
        std::snprintf(line, sizeof line, "%s %.60s: %.1f MiB, %llu files", g_progress.verb,
                      g_progress.subject.c_str(), mib, (unsigned long long)files);
    }
    // Return to the line's start and erase to its end, so a shorter line leaves no tail of the
    // previous one.
    std::fprintf(stderr, "\r\033[K%s", line);
    std::fflush(stderr);
}

void ProgressClear() {
    if (!g_progress.drawn) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    g_progress.drawn = false;
}

// "a/b/c.cab" gives "a/b/" and "c.cab"; "c.cab" gives "" and "c.cab"; "d/" gives "d/" and an empty
// name.
void SplitPath(const std::string &path, std::string &dir, std::string &name) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        dir.clear();
        name = path;
    } else {
        dir = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

namespace {

void OnSignal(int sig) {
    RemovePartialCabinets();
    // Restoring the default action and raising again makes the process end with the signal's own
    // status; the signal stays blocked while the handler runs, so it arrives once the handler
    // returns.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void RemoveOutputsOnSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal ignored by whoever started us stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        // No flags and an empty mask: only the handled signal itself is blocked during OnSignal.
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}
