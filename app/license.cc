// The license a self-extractor may carry: printed by --license, and shown
// before anything is written, the run going on only once the user accepts
// it. --accept accepts it beforehand (as --license prints it); where nobody
// can be asked (no terminal or display, or --quiet) the run stops and says
// how to go on.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/platform/frontend.h"
#include "app/platform/terminal_text.h"
#include "overlay/signature_check.h"
#include "app/sfx_app.h"
#include "app/sfx_globals.h"
#include "resources/resources.h"

namespace {

constexpr int kTextCapacity = 256;

std::string LicenseText(void) {
    const SfxOverlay *overlay = PlatformOverlay();
    std::string text(OverlayJoinedText(overlay, OVERLAY_LICENSE_ID, nullptr, 0), '\0');
    if (!text.empty()) OverlayJoinedText(overlay, OVERLAY_LICENSE_ID, text.data(), uint32_t(text.size() + 1));
    return text;
}

// Nobody to ask: the message names the options that go on.
int NobodyToAsk(void) {
    char format[kTextCapacity * 2], text[kTextCapacity * 2 + 2 * MAX_PATH];
    LoadStringA(g_sfx.instance, IDS_LICENSE_NEEDED, format, sizeof format);
    const char *name = g_sfx.commandLine.programName ? g_sfx.commandLine.programName : "installer";
    const char *names[] = {name, name};
    SfxFormatText(format, names, 2, text, sizeof text);
    MessageBoxA(GetDesktopWindow(), text, nullptr, MB_ICONERROR);
    return SFX_EXIT_FAILED;
}

}  // namespace

int SfxPrintLicense(void) {
    std::string text = LicenseText();
    if (text.empty()) {
        std::fprintf(stderr, "%s: carries no license\n", g_sfx.commandLine.programName);
        return SFX_EXIT_OK;
    }
    // As stored, but harmless on a terminal: line ends and tabs stay, a
    // carriage return before a line end goes, other control characters are
    // shown as '?'.
    std::string shown;
    for (const std::string &line : PlatformTextLines(text.data(), text.size())) {
        for (size_t piece = 0; piece <= line.size();) {
            size_t tab = line.find('\t', piece);
            if (tab == std::string::npos) tab = line.size();
            shown += OverlayPrintableText(line.data() + piece, tab - piece);
            if (tab < line.size()) shown += '\t';
            piece = tab + 1;
        }
        shown += '\n';
    }
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    return std::fflush(stdout) == 0 ? SFX_EXIT_OK : SFX_EXIT_FAILED;
}

int SfxLicenseAccepted(void) {
    std::string text = LicenseText();
    if (text.empty() || g_sfx.commandLine.accept) return -1;
    if (g_sfx.commandLine.quiet) return NobodyToAsk();
    char title[PLATFORM_TEXT_CAPACITY], prompt[kTextCapacity * 2], accept[kTextCapacity], decline[kTextCapacity],
        keys[kTextCapacity];
    if (!PlatformProductTitle(title, sizeof title)) LoadStringA(g_sfx.instance, IDS_LICENSE_TITLE, title, sizeof title);
    LoadStringA(g_sfx.instance, IDS_LICENSE_PROMPT, prompt, sizeof prompt);
    LoadStringA(g_sfx.instance, IDS_LICENSE_ACCEPT, accept, sizeof accept);
    LoadStringA(g_sfx.instance, IDS_LICENSE_DECLINE, decline, sizeof decline);
    LoadStringA(g_sfx.instance, IDS_LICENSE_KEYS, keys, sizeof keys);
    const SfxLicensePage page = {title, prompt, accept, decline, keys, text.data(), text.size()};
    switch (PlatformShowLicense(&page)) {
    case IDOK: return -1;
    case IDCANCEL: return SFX_EXIT_CANCELLED;
    default: return NobodyToAsk();
    }
}
