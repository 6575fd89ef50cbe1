// The self-extractor stub `cabin-sfx`: sets up the platform layer, picks the
// front-end and runs the sequence, whose result is the exit status.
#include "app/platform/frontend.h"
#include "app/sfx_app.h"

int main() {
    PlatformInit();
    PlatformSetFrontEnd(PlatformChooseFrontEnd());
    return SfxMain(GetModuleHandleA(nullptr));
}
