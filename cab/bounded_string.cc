// String copy, length and append that never write past a capacity.
#include "cab/reader_internal.h"

uint32_t BoundedStrCopy(char *destination, uint32_t capacity, const char *source) {
    if (capacity == 0) return BSTR_INVALID_ARG;
    uint32_t i = 0;
    // Copies at most capacity - 1 bytes, keeping one slot for the terminator; with capacity 4 and
    // "hello", destination becomes "hel".
    for (; i + 1 < capacity && source[i]; i++) destination[i] = source[i];
    destination[i] = 0;
    // A nonzero byte left at source[i] means the copy was cut short.
    return source[i] ? BSTR_TOO_SMALL : BSTR_OK;
}

uint32_t BoundedStrLength(const char *string, uint32_t capacity, uint32_t *length) {
    for (uint32_t i = 0; i < capacity; i++) {
        if (!string[i]) {
            if (length) *length = i;
            return BSTR_OK;
        }
    }
    // With no NUL within capacity, length is reported as 0 and the call fails.
    if (length) *length = 0;
    return BSTR_INVALID_ARG;
}

uint32_t BoundedStrAppend(char *destination, uint32_t capacity, const char *source) {
    uint32_t length;
    uint32_t status = BoundedStrLength(destination, capacity, &length);
    if (status != BSTR_OK) return status;
    // Writes from the existing terminator on; length < capacity here, so the remaining capacity is
    // at least 1.
    return BoundedStrCopy(destination + length, capacity - length, source);
}
