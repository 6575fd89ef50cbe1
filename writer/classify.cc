// Step 1 of a build: which files a trial compression finds incompressible,
// which of those repeat an earlier one, and which stay in the method's
// folder after all.
#include <cstdint>

#include "writer/build_steps.h"
#include "writer/source_files.h"

namespace cabwriter {

namespace {

struct Classify {
    const std::vector<CabWriterFile> *files;
    std::vector<size_t> candidates;
    std::vector<uint8_t> incompressible;   // per file
    std::vector<std::string> errors;       // per candidate
};

void ClassifyOne(void *context, size_t i) {
    auto *c = static_cast<Classify *>(context);
    const size_t file = c->candidates[i];
    bool incompressible = false;
    if (SourceIncompressible((*c->files)[file], incompressible, c->errors[i])) c->incompressible[file] = incompressible;
}

// Copies of a file that no longer goes into a stored folder go with it
// into the method's folder: afterwards every copy's first file is marked.
void DropOrphanCopies(Classified &c) {
    for (size_t i = 0; i < c.twinOf.size(); i++) {
        if (c.twinOf[i] == SIZE_MAX || c.incompressible[c.twinOf[i]]) continue;
        c.incompressible[i] = 0;
        c.twinOf[i] = SIZE_MAX;
    }
}

// A stored folder ends the method's folder before it: the files after it
// begin without the history of those before. That pays for a large file;
// a run of small marked files between two compressible files stays in the
// method's folder instead. (Copies take no place in the folders' order.)
void KeepFoldersWhole(const std::vector<CabWriterFile> &files, Classified &c) {
    const size_t n = files.size();
    auto inOrder = [&](size_t i) { return c.twinOf[i] == SIZE_MAX; };
    auto smallMarked = [&](size_t i) {
        return c.incompressible[i] && CabWriterFileSize(files[i]) < CAB_WRITER_STORED_ALONE;
    };
    size_t before = SIZE_MAX;   // the file before the run
    for (size_t i = 0; i < n;) {
        if (!inOrder(i) || !smallMarked(i)) {
            if (inOrder(i)) before = i;
            i++;
            continue;
        }
        size_t after = i;   // the file after the run, or n
        while (after < n && (!inOrder(after) || smallMarked(after))) after++;
        if (before != SIZE_MAX && !c.incompressible[before] && after < n && !c.incompressible[after])
            for (size_t k = i; k < after; k++)
                if (inOrder(k)) c.incompressible[k] = 0;
        i = after;
    }
}

}  // namespace

bool ClassifyFiles(const std::vector<CabWriterFile> &files, const CabWriterOptions &options, Classified &out,
                   std::string &error) {
    Classify c{&files, {}, std::vector<uint8_t>(files.size(), 0), {}};
    if (options.storeIncompressible && options.encoder.method != CAB_COMP_NONE)
        for (size_t i = 0; i < files.size(); i++)
            if (CabWriterFileSize(files[i]) >= CAB_WRITER_TRIAL_MIN) c.candidates.push_back(i);
    c.errors.resize(c.candidates.size());
    ParallelFor(c.candidates.size(), ThreadCount(options), ClassifyOne, &c);
    for (const std::string &e : c.errors) {   // the first failure in file order
        if (!e.empty()) {
            error = e;
            return false;
        }
    }
    // Copies of one incompressible content (the same compressed file
    // shipped twice) share one stored folder, which a reader reads again
    // for each copy at the cost of a read. In a set a copy could land in a
    // later cabinet than its folder, so there every copy is stored.
    out.twinOf.assign(files.size(), SIZE_MAX);
    if (options.maxCabinetSize == 0 && !SourceTwins(files, c.incompressible, out.twinOf, error)) return false;
    // A window beyond the trial's (a method's own choice of window) reaches
    // other repetition across files.
    if (CabMethodOf(options.encoder.method)->windowHighest &&
        !SourceRepeatsNearby(files, uint64_t(1) << options.encoder.windowBits, c.incompressible, out.twinOf, error))
        return false;
    out.incompressible = std::move(c.incompressible);
    DropOrphanCopies(out);
    KeepFoldersWhole(files, out);
    DropOrphanCopies(out);
    return true;
}

}  // namespace cabwriter
