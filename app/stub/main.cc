// The self-extractor stub `cabin-sfx`: reads its own options first, so that
// a usage error or a question (--help, --version, --info, --list, --check)
// never extracts anything; verifies its own signature when given a key;
// then sets up the platform layer, picks the
// front-end and runs the sequence, whose result is the exit status.
#include <cstdio>

#include "app/frontend/frontends.h"
#include "app/sfx_app.h"
#include "app/sfx_command_line.h"
#include "app/sfx_globals.h"

int main(int argc, char **argv) {
    SfxCommandLine line;
    if (int status = SfxParseCommandLine(argc, argv, &line); status >= 0) return status;
    if (line.action == SFX_ACTION_HELP) {
        SfxPrintUsage(line.programName);
        return SFX_EXIT_OK;
    }
    if (line.action == SFX_ACTION_VERSION) {
        std::printf("cabin-sfx (Cabin) %s\nstub: %s, built with %s\n", CABIN_VERSION, CABIN_STUB_BUILD, __VERSION__);
        return SFX_EXIT_OK;
    }
    // A given key is checked before anything else is done or shown.
    if (line.verifyKey) {
        if (int status = SfxVerifySelf(line.verifyKey, line.programName); status >= 0) return status;
    }
    PlatformInit();
    if (line.language) PlatformSetUserLanguage(line.language);
    PlatformSetFrontEnd(line.quiet ? PlatformHeadlessFrontEnd() : PlatformChooseFrontEnd());
    g_sfx.commandLine = line;
    switch (line.action) {
    case SFX_ACTION_INFO: return SfxShowInfo();
    case SFX_ACTION_LIST: return SfxListPayload();
    case SFX_ACTION_CHECK: return SfxCheckPayload();
    case SFX_ACTION_LICENSE: return SfxPrintLicense();
    default: return SfxMain(GetModuleHandleA(nullptr));
    }
}
