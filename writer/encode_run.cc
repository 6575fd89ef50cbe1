// Step 3 of a build: a run's encoder reads its stream from the files and
// puts its blocks into the run (or, for a folder too large to hold, into a
// file without a name). A buggy encoder must not produce a cabinet the
// reader rejects, so every block is checked as it arrives.
#include <algorithm>

#include "writer/build_steps.h"
#include "writer/source_files.h"

namespace cabwriter {

bool ReadStored(const Layout &L, const Run &run, uint64_t at, uint8_t *out, size_t size, std::string &error) {
    // From the first file at the last offset not beyond `at`: the copies
    // of a stored file follow it at its offset, and it is the one read.
    const auto past = std::upper_bound(run.files.begin(), run.files.end(), at,
                                       [](uint64_t v, const RunFile &rf) { return v < rf.offset; });
    const uint32_t from = std::prev(past)->offset;
    auto f = std::partition_point(run.files.begin(), past, [&](const RunFile &rf) { return rf.offset < from; });
    for (; size > 0; ++f) {
        if (f == run.files.end()) {
            error = "internal error: read beyond a folder";
            return false;
        }
        const uint64_t in = at - f->offset;
        if (in >= f->size) continue;   // empty files, or the one just finished
        const size_t n = size_t(std::min<uint64_t>(size, f->size - in));
        if (!SourceRead((*L.files)[f->index], -1, in, out, n, error)) return false;
        at += n;
        out += n;
        size -= n;
    }
    return true;
}

namespace {

// Where a run's encoder reads its stream and puts its blocks.
struct RunStream {
    const Layout *layout;
    Run *run;
    uint32_t bound;     // largest compressed block
    uint64_t covered;   // input bytes of the blocks so far
    bool spool;         // blocks go to run->spooled
};

bool ReadRunStream(void *context, uint64_t offset, uint8_t *out, size_t size, std::string &error) {
    const auto *s = static_cast<const RunStream *>(context);
    return ReadStored(*s->layout, *s->run, offset, out, size, error);
}

bool PutRunBlock(void *context, EncodedBlock &&block, std::string &error) {
    auto *s = static_cast<RunStream *>(context);
    Run &run = *s->run;
    const bool ok = block.uncompressedSize >= 1 && block.uncompressedSize <= CODEC_MAX_BLOCK_SIZE &&
                    !block.data.empty() && block.data.size() <= s->bound &&
                    (run.typeCompress != CAB_COMP_NONE || block.data.size() == block.uncompressedSize) &&
                    s->covered + block.uncompressedSize <= run.streamSize;
    if (!ok) {
        error = "the encoder produced an invalid block";
        return false;
    }
    s->covered += block.uncompressedSize;
    if (!s->spool) {
        run.blocks.push_back(std::move(block));
        return true;
    }
    SpooledBlocks &spooled = run.spooled;
    if (spooled.fd < 0 && (spooled.fd = CreateAnonymousFile(s->layout->options->spoolDirectory, error)) < 0)
        return false;
    const uint64_t at = SpoolBlock(spooled, block.data.size());
    if (!WriteFully(spooled.fd, at, block.data.data(), block.data.size(), "the temporary file", error)) return false;
    run.blocks.push_back({{}, block.uncompressedSize});
    return true;
}

void RestartRun(void *context) {
    auto *s = static_cast<RunStream *>(context);
    s->covered = 0;
    s->run->blocks.clear();
    s->run->spooled.at.assign(1, 0);
}

}  // namespace

bool EncodeRun(const Layout &L, Run &run, const EncoderOptions &encoder, std::string &error) {
    if (run.stored) {
        PlanStoredBlocks(run);
        return true;
    }
    if (run.streamSize == 0) return true;
    RunStream stream{&L, &run, std::min<uint32_t>(CabMethodBlockBound(*CabMethodOf(encoder.method)), 0xFFFF), 0,
                     run.streamSize > HeldFolderLimit(*L.options)};
    const FolderSource input{run.streamSize, ReadRunStream, &stream};
    const BlockSink output{PutRunBlock, RestartRun, &stream};
    std::string encodeError;
    if (!EncoderForMethod(encoder.method)(input, encoder, output, encodeError)) {
        error = encodeError.empty() ? "encoding failed" : encodeError;
        return false;
    }
    if (stream.covered != run.streamSize) {
        error = "the encoder's blocks do not cover the input";
        return false;
    }
    return true;
}

}  // namespace cabwriter
