// The self-extractor's answers that extract nothing (--info, --list,
// --check), and the check of the payload's digest before a run writes
// anything.
#include "overlay/overlay.h"
#include "overlay/payload_describe.h"
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "resources/resources.h"

int SfxShowInfo(void) {
    return DescribeSelfExtractor(g_sfx.commandLine.programName, PlatformOverlay()) == 0 ? SFX_EXIT_OK
                                                                                       : SFX_EXIT_FAILED;
}

int SfxListPayload(void) {
    return ListPayloadFiles(g_sfx.commandLine.programName, PlatformOverlay()) == 0 ? SFX_EXIT_OK : SFX_EXIT_FAILED;
}

int SfxCheckPayload(void) {
    return CheckPayload(g_sfx.commandLine.programName, PlatformOverlay()) == 0 ? SFX_EXIT_OK : SFX_EXIT_FAILED;
}

// A payload that does not match its digest (a download cut short, a
// damaged copy) is refused before the first file is written: the usual
// failure message, in the dialog's language. A payload made without a
// digest goes on, its blocks still checked one by one.
int SfxPayloadIntact(void) {
    if (g_sfx.commandLine.noCheck) return 1;
    const SfxOverlay *overlay = PlatformOverlay();
    if (!overlay || !overlay->payload || CheckPayloadDigest(overlay) != 0) return 1;
    char text[SFX_WORK_CAPACITY];
    LoadStringA(g_sfx.instance, IDS_EXTRACT_FAILED, text, SFX_WORK_CAPACITY);
    MessageBoxA(GetDesktopWindow(), text, nullptr, MB_ICONERROR);
    return 0;
}
