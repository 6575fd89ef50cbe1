// The memory and file operations the extraction worker gives the cabinet
// reader: thin calls of the C runtime's allocator and descriptor functions.
#include <cstdlib>

#include "app/sfx_app.h"
#include "app/sfx_globals.h"

void *SfxAlloc(uint32_t size) { return std::malloc(size); }
void SfxFree(void *memory) { std::free(memory); }
int SfxOpen(const char *path, int flags, int permission) { return CrtOpen(path, flags, permission); }
int32_t SfxRead(int handle, void *buffer, uint32_t count) { return CrtRead(handle, buffer, count); }
// A cancel reaches the extraction within one data block: the write of the
// block fails, and the reader drops the file in progress.
int32_t SfxWrite(int handle, const void *buffer, uint32_t count) {
    if (g_sfx.cancelRequested.load(std::memory_order_relaxed)) return -1;
    return CrtWrite(handle, buffer, count);
}
int SfxClose(int handle) { return CrtClose(handle); }
int32_t SfxSeek(int handle, int32_t offset, int origin) { return CrtLseek(handle, offset, origin); }
