// Step 2 of a build: consecutive files that make one folder, within the
// plan's limits of a folder's input.
#include <algorithm>

#include "writer/build_steps.h"

namespace cabwriter {

// File i is always taken, so a file larger than `limit` but within the hard limit forms a group of
// its own. More files join only while none of them, i included, is marked incompressible and the
// stream stays within the limit. With a limit of 100 and sizes 60, 30, 20, the group takes 60 and
// 30, then stops because 90 + 20 > 100.
bool NextGroup(const Layout &L, const std::vector<uint8_t> &incompressible, size_t i, uint64_t limit, Group &g,
               std::string &error) {
    const std::vector<CabWriterFile> &files = *L.files;
    const uint64_t hardLimit = HardFolderLimit(L);
    limit = GroupLimit(L, limit);
    size_t j = i;
    uint64_t stream = 0;
    do {
        // Each file is checked as it is taken; one beyond what any single cabinet can hold fails
        // the build.
        if (CabWriterFileSize(files[j]) > hardLimit) {
            error = "'" + files[j].name + "' is too large for one cabinet (at most " + std::to_string(hardLimit) +
                    " bytes); write a cabinet set instead";
            return false;
        }
        stream += CabWriterFileSize(files[j]);
        j++;
    } while (!incompressible[i] && j < files.size() && !incompressible[j] && j - i < cabfmt::MAX_COUNT &&
             stream + CabWriterFileSize(files[j]) <= limit);
    // A group is stored when the method is none or when its first file is incompressible, which is
    // then its only file.
    g = {i, j, L.options->encoder.method == CAB_COMP_NONE || incompressible[i], {}};
    return true;
}

// A copy joins the group of the file it repeats, which ClassifyFiles left
// marked: a stored group of that one file.
bool GroupFiles(const Layout &L, const Classified &classified, std::vector<Group> &groups, std::string &error) {
    const size_t n = L.files->size();
    // For each original, the copies that repeat it, in file order.
    std::vector<std::vector<size_t>> copies(n);
    for (size_t j = 0; j < n; j++)
        if (classified.twinOf[j] != SIZE_MAX) copies[classified.twinOf[j]].push_back(j);
    for (size_t i = 0; i < n;) {
        // Copies form no group of their own; each rides along with its original's group.
        if (classified.twinOf[i] != SIZE_MAX) {
            i++;
            continue;
        }
        groups.emplace_back();
        if (!NextGroup(L, classified.incompressible, i, UINT64_MAX, groups.back(), error)) return false;
        groups.back().twins = std::move(copies[i]);
        i = groups.back().end;
    }
    return true;
}

bool RegroupCut(const Layout &L, const std::vector<uint8_t> &incompressible, const Group &cut, size_t keep,
                uint64_t limit, std::vector<Group> &parts, std::string &error) {
    // The first `keep` files stay as one part with the cut's stored flag. The rest are grouped
    // again under `limit`, and each part is clamped to cut.end so no part reaches past the
    // original group.
    parts.assign(1, {cut.first, cut.first + keep, cut.stored, {}});
    for (size_t i = parts.back().end; i < cut.end; i = parts.back().end) {
        parts.emplace_back();
        if (!NextGroup(L, incompressible, i, limit, parts.back(), error)) return false;
        parts.back().end = std::min(parts.back().end, cut.end);
    }
    return true;
}

}  // namespace cabwriter
