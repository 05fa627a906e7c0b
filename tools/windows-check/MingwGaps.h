// Windows SDK declarations the MinGW-w64 headers lack, which product code uses: written
// here from their documented layouts so that the product compiles against the real
// headers. Each stands only where MinGW-w64 has none.
#pragma once

#ifndef ATA_FLAGS_NO_MULTIPLE
#define ATA_FLAGS_NO_MULTIPLE (1 << 5)
#endif

#ifndef IOCTL_SCM_PD_PASSTHROUGH
#define IOCTL_SCM_PD_PASSTHROUGH CTL_CODE(0x00000059, 0x603, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)

typedef struct _SCM_PD_PASSTHROUGH_INPUT {
    DWORD Version;
    DWORD Size;
    GUID ProtocolGuid;
    DWORD DataSize;
    BYTE Data[ANYSIZE_ARRAY];
} SCM_PD_PASSTHROUGH_INPUT, *PSCM_PD_PASSTHROUGH_INPUT;

typedef struct _SCM_PD_PASSTHROUGH_OUTPUT {
    DWORD Version;
    DWORD Size;
    GUID ProtocolGuid;
    DWORD DataSize;
    BYTE Data[ANYSIZE_ARRAY];
} SCM_PD_PASSTHROUGH_OUTPUT, *PSCM_PD_PASSTHROUGH_OUTPUT;
#endif
