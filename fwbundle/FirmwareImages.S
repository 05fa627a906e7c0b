// The store's built-in firmware images, each included whole as constant data from the
// file the build generates (found through the assembler's include path).

#if defined(_WIN32)
    .section .rdata,"dr"
.macro hide symbol
.endm
#else
    .section .rodata
.macro hide symbol
    .hidden \symbol
.endm
#endif

.macro image name, file
    .balign 16
    .globl \name\()Begin
    hide \name\()Begin
\name\()Begin:
    .incbin "\file"
    .globl \name\()End
    hide \name\()End
\name\()End:
.endm

    image fwbundleImage1024GB, "9310_MRV417k2TD_1024.fwimage"
    image fwbundleImage512GB, "9310_MRV417k2TD_512.fwimage"
    image fwbundleImageKelmClient, "W8237196_004_unsigned_kelm_client_signed.fwimage"

#if !defined(_WIN32)
    // No executable stack for the library.
    .section .note.GNU-stack,"",@progbits
#endif
