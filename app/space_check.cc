// The space check before the first file is written: what the payload's
// file table asks of a file system (every file's size in whole blocks, a
// file entry for each file and directory) against what the target's file
// system has for this user. A payload that cannot fit stops the run before
// anything is created, with a message naming the directory and both
// amounts.
#include <cstdio>
#include <string>

#include "extract/free_space.h"
#include "overlay/payload_describe.h"
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "resources/resources.h"

namespace {

constexpr int kTextCapacity = 512;

int Short(unsigned id, const std::string &directory, const std::string &needed, const std::string &available) {
    char format[kTextCapacity], text[kTextCapacity + 4096];
    LoadStringA(g_sfx.instance, id, format, sizeof format);
    const char *values[] = {directory.c_str(), needed.c_str(), available.c_str()};
    SfxFormatText(format, values, 3, text, sizeof text);
    MessageBoxA(GetDesktopWindow(), text, nullptr, MB_ICONERROR);
    return 0;
}

}  // namespace

int SfxSpaceSuffices(const char *directory, unsigned extraLevels) {
    if (g_sfx.commandLine.noSpaceCheck) return 1;
    // Neither a file system that cannot be measured nor a table that
    // cannot be read is the check's to report: the extraction says why.
    FreeSpace space;
    PayloadNeeds needs;
    std::string path = directory;
    for (char &c : path)
        if (c == '\\') c = '/';
    if (!MeasureFreeSpace(path, space) || !MeasurePayloadNeeds(PlatformOverlay(), space.blockSize, needs)) return 1;
    needs.inodes += extraLevels + space.missingLevels;
    if (needs.blocks > space.availableBlocks)
        return Short(IDS_NO_SPACE, path, HumanSize(needs.blocks * space.blockSize),
                     HumanSize(space.availableBlocks * space.blockSize));
    if (space.inodesLimited && needs.inodes > space.availableInodes)
        return Short(IDS_NO_INODES, path, std::to_string(needs.inodes), std::to_string(space.availableInodes));
    return 1;
}
