// What the `cabin` subcommands share: messages and exit codes, option
// helpers (the thread count among them), the reader's I/O operations over
// POSIX descriptors, the progress line, and the listing text of
// extract/listing.h.
#pragma once

#include <cstdint>
#include <string>

#include "cabin/cab_reader.h"
#include "extract/listing.h"
#include "extract/output_tree.h"

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// "cabin: FILE: what (code N)"; code < 0 leaves the code part out.
void Fail(const std::string &file, const std::string &what, long code = -1);
// "cabin COMMAND: what" and the hint to --help; returns EXIT_USAGE.
int UsageError(const char *command, const std::string &what);
void PrintVersion();
// The usage error for what getopt_long returned besides the command's own
// options: ':' for an option missing its argument, anything else for an
// unrecognized one (named from argv[optind - 1]).
int OptionUsageError(const char *command, int c, char **argv);
// The thread count of -j N (1 to 1024) into `threads`: -1, or the usage
// exit status after the message when `text` is not one.
int TakeThreadCount(const char *command, const char *text, unsigned &threads);
// The single operand left at optind (named `what` in messages, e.g.
// "CABINET"): -1 with `operand` set, or the usage exit status after the
// message.
int TakeOneOperand(int argc, char **argv, const char *command, const char *what, std::string &operand);
// The whole command line of a command that takes only --help, --version and
// one operand: -1 when the command goes on with `operand`, otherwise the
// exit status.
int ParseOneOperandCommand(int argc, char **argv, const char *command, const char *help, const char *what,
                           std::string &operand);


// The reader's operations over POSIX descriptors. Cabinets are opened
// relative to CabinetDirectory(), so that a long directory path never has to
// fit the reader's 257-byte path buffer. Output handles are never 0, which
// the copy-file notification would read as "skip".
void SetCabinetDirectory(int dirFd);
int CabinetDirectory();
int LastOpenErrno();
CabReader *CreatePosixReader(CabError *error);
// Writes through the same operation the reader is given, for bytes that
// reach an output by another way than the reader (decoded on another
// thread): counted, deferred on error and moving the progress line alike.
// A null buffer is allowed for the null sink.
int32_t ToolOutputWrite(int handle, const void *buffer, uint32_t count);
// Bytes a file taken over whole (written elsewhere) adds to the count.
void CountBytesWritten(uint64_t bytes);
// A handle whose writes succeed and go nowhere; counts the bytes.
constexpr int NULL_SINK_HANDLE = 0x7FFF0000;
uint64_t NullSinkBytes();
// Bytes written through the reader to any output so far.
uint64_t BytesWritten();
// With deferral on, a failed write to an output is recorded and reported
// as done, so that the reader goes on with the next file; the caller takes
// the error at the file's close (0 when none) and drops the file.
void DeferOutputErrors(bool defer);
int TakeOutputError();
// Records a failed write to the current output as ToolWrite does.
void NoteOutputError(int error);
// Where a write short of space asks for room before it fails (an empty
// record: nowhere).
void SetOutputRoom(const OutputRoom &room);

// The progress line on a terminal (standard error), redrawn in place; with
// a known total (bytes, 0 when unknown) it shows the percentage done. Bytes
// written through the reader's write operation move it on by themselves.
bool ProgressWanted();
void ProgressStart(const char *verb, const std::string &subject, uint64_t total);
void ProgressUpdate(uint64_t done, uint64_t files);
void ProgressClear();

// The number of threads `test` and `extract` decode on by default: one
// per processor, as the writer encodes.
unsigned DefaultThreads();

// From here on SIGINT, SIGTERM and SIGHUP (unless ignored when we were
// started) remove the output being written (RemovePartialCabinets), then
// end the process as they would have.
void RemoveOutputsOnSignals();

// Splits a path into its directory (with a trailing '/', or "") and name.
void SplitPath(const std::string &path, std::string &dir, std::string &name);
