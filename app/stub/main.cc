// The self-extractor stub `cabin-sfx`: sets up the platform layer, picks the
// front-end and runs the sequence. The command line is ignored; the exit
// status is always 0.
#include "app/platform/frontend.h"
#include "app/sfx_app.h"

int main() {
    PlatformInit();
    PlatformSetFrontEnd(PlatformChooseFrontEnd());
    SfxMain(GetModuleHandleA(nullptr));
    return 0;
}
