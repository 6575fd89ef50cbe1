// The memory and file operations the extraction worker gives the cabinet
// reader: thin calls of the C runtime's allocator and descriptor functions.
#include <cstdlib>

#include "app/sfx_app.h"

void *SfxAlloc(uint32_t size) { return std::malloc(size); }
void SfxFree(void *memory) { std::free(memory); }
int SfxOpen(const char *path, int flags, int permission) { return CrtOpen(path, flags, permission); }
int SfxOpenBelow(const char *directory, const char *name, int flags, int permission) {
    return CrtOpenBelow(directory, name, flags, permission);
}
int32_t SfxRead(int handle, void *buffer, uint32_t count) { return CrtRead(handle, buffer, count); }
int32_t SfxWrite(int handle, const void *buffer, uint32_t count) { return CrtWrite(handle, buffer, count); }
int SfxClose(int handle) { return CrtClose(handle); }
int32_t SfxSeek(int handle, int32_t offset, int origin) { return CrtLseek(handle, offset, origin); }
