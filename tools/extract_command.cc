// `cabin extract [-d DIR] CABINET`: extracts the cabinet and the rest of its
// set into DIR, through the same safe tree writer as the self-extractor
// (extract/output_tree.h): nothing is written outside DIR or through a
// directory another user could change, and an earlier file survives any
// failure. A file that cannot be written is reported with its cause and
// passed over, as are the files after damaged data in their folder; the
// rest is still extracted and the exit status is 1.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "extract/output_tree.h"
#include "tools/cabinet_set.h"
#include "tools/cli.h"
#include "tools/commands.h"

namespace {

const char kExtractHelp[] =
    "Usage: cabin extract [OPTION]... CABINET\n"
    "Extract every file of CABINET and of the cabinets that follow it in its set\n"
    "(looked for in the same directory). Directories are created; stored dates\n"
    "and times become modification times; read-only files lose their write\n"
    "permission and files marked 0x40 become executable. Names that are absolute\n"
    "or climb out of DIR are refused, and symbolic links inside DIR are not\n"
    "followed. Directories that belong to another user, or that others may\n"
    "write to without the sticky bit, are not written into. Symbolic links are\n"
    "created last; one whose target is absolute, leaves DIR or passes through\n"
    "another link is refused. A file or link that cannot be written is reported\n"
    "and passed over, and so are the files of a folder whose data is damaged\n"
    "from there on; the exit status is then 1.\n"
    "\n"
    "  -d, --directory=DIR  extract into DIR (default: the current directory)\n"
    "  -j, --jobs=N         decode on N processors (default: all of them);\n"
    "                       what is written and printed is the same for any N\n"
    "      --help           display this help and exit\n"
    "      --version        output version information and exit\n";

struct Extraction {
    OutputTree tree;
    std::string root;   // DIR as given, for messages
    bool failed = false;   // some entries could not be extracted
};

// An interrupt removes the file being written rather than leaving a
// temporary behind.
void OnSignal(int sig) {
    OutputRemoveTemporariesOnSignal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// "DIR/path: cause", naming the level or file the problem concerns, and the
// stored entry it stopped when that is another.
void ReportProblem(Extraction &x, const std::string &member) {
    const OutputProblem &p = x.tree.problem;
    std::string file = p.path;
    if (!p.onTheWay) {
        file = x.root;
        if (!p.path.empty()) file += (file.back() == '/' ? "" : "/") + DisplayName(p.path);
    }
    std::string what = p.cause;
    if (!member.empty() && member != p.path) what += "; " + DisplayName(member) + " not extracted";
    Fail(file, what);
    x.failed = true;
}

int ExtractCopy(SetWalk &walk, const CabNotification &n) {
    Extraction &x = *static_cast<Extraction *>(walk.user);
    if (IsDirectoryEntryName(walk.member)) {
        if (n.value != 0) {
            Fail(walk.directory + walk.cabinet,
                 DisplayName(walk.member) + ": directory entry holding " + std::to_string(uint32_t(n.value)) +
                     " bytes; refused");
            x.failed = true;
        } else if (!OutputDirectoryMake(x.tree, walk.member, n.date, n.time)) {
            ReportProblem(x, walk.member);
        }
        return 0;   // nothing to write
    }
    // A link's target comes as its data; the link is created at the end.
    int fd = (n.attribs & CAB_ATTR_LINK) ? OutputLinkBegin(x.tree, walk.member, uint32_t(n.value))
                                         : OutputFileBegin(x.tree, walk.member, walk.staged);
    if (fd < 0) {
        // This file is skipped; the rest of the set is still extracted.
        ReportProblem(x, walk.member);
        return 0;
    }
    return fd;
}

bool ExtractClose(SetWalk &walk, const CabNotification &n) {
    Extraction &x = *static_cast<Extraction *>(walk.user);
    const bool link = n.attribs & CAB_ATTR_LINK;
    if (int error = TakeOutputError()) {
        if (link) OutputLinkAbandon(x.tree, false);
        else OutputFileAbandon(x.tree, false);
        x.tree.problem = {link ? x.tree.linkName : x.tree.relativePath,
                          std::string("cannot write: ") + std::strerror(error), error};
        ReportProblem(x, "");
        return true;
    }
    if (link ? !OutputLinkCommit(x.tree, n.date, n.time, n.attribs & CAB_ATTR_NAME_IS_UTF)
             : !OutputFileCommit(x.tree, n.date, n.time, n.attribs, n.value == 1))
        ReportProblem(x, "");
    return true;
}

void ExtractAbandon(SetWalk &walk) {
    Extraction &x = *static_cast<Extraction *>(walk.user);
    TakeOutputError();
    OutputFileAbandon(x.tree, true);
    OutputLinkAbandon(x.tree, true);
}

}  // namespace

int CabinExtract(int argc, char **argv) {
    static const option kOptions[] = {{"directory", required_argument, nullptr, 'd'},
                                      {"jobs", required_argument, nullptr, 'j'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, 'V'},
                                      {nullptr, 0, nullptr, 0}};
    std::string dir = ".";
    unsigned threads = DefaultThreads();
    opterr = 0;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, "+:d:j:", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'd': dir = optarg; break;
        case 'j':
            if (int status = TakeThreadCount("extract", optarg, threads); status >= 0) return status;
            break;
        case 'h': std::fputs(kExtractHelp, stdout); return EXIT_OK;
        case 'V': PrintVersion(); return EXIT_OK;
        default: return OptionUsageError("extract", c, argv);
        }
    }
    std::string path;
    if (int status = TakeOneOperand(argc, argv, "extract", "CABINET", path); status >= 0) return status;
    if (dir.empty()) return UsageError("extract", "empty directory name");

    Extraction x;
    x.root = dir;
    if (!OutputTreeOpen(x.tree, dir.c_str(), OUTPUT_CREATE_TARGET)) {
        ReportProblem(x, "");
        return EXIT_FAILED;
    }

    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, OnSignal);

    SetWalk walk;
    walk.handlers = {ExtractCopy, ExtractClose, ExtractAbandon};
    walk.user = &x;
    walk.verb = "extracting";
    walk.resume = true;
    // Files decoded ahead wait on the target's file system, unnamed. Short
    // of space, the room they hold is given back, so that the outcome is
    // that of one thread.
    walk.threads = threads;
    walk.stagingTree = &x.tree;
    x.tree.room = {ExtractWalkMakeRoom, &walk.engine};
    SetOutputRoom(x.tree.room);
    DeferOutputErrors(true);
    bool ok = WalkCabinetSet(walk, path);
    DeferOutputErrors(false);
    SetOutputRoom({});
    x.tree.room = {};
    // Links last, once everything they may point at is in place; a refused
    // one is reported and the others are still made.
    std::vector<OutputProblem> refused;
    if (!OutputLinksCreate(x.tree, refused)) {
        for (const OutputProblem &p : refused) {
            x.tree.problem = p;
            ReportProblem(x, "");
        }
    }
    OutputTreeClose(x.tree);
    return ok && !x.failed ? EXIT_OK : EXIT_FAILED;
}
