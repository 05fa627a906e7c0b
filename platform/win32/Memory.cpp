/*
 * Backs local memory with the C heap: calloc or malloc chosen by LMEM_ZEROINIT, free for
 * LocalFree, and explicit_bzero for zeroing.
 */
#include "platform/win32/Memory.h"

#include <cstdlib>
#include <string.h> // explicit_bzero

#include "platform/win32/Errors.h"

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    // A zero-byte request allocates one byte, so a success never returns null, which callers read
    // as failure.
    void* memory =
        (flags & LMEM_ZEROINIT) != 0 ? std::calloc(bytes == 0 ? 1 : bytes, 1) : std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return memory;
}

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}

PVOID SecureZeroMemory(PVOID destination, SIZE_T length)
{
    explicit_bzero(destination, length);
    return destination;
}
