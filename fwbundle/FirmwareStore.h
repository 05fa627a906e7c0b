// The interface of a firmware store module: three functions exported by name with C
// linkage. Texts go in as (pointer, 32-bit length); replies go into the caller's
// buffer, whose capacity the caller passes by pointer and gets back overwritten with
// the size the reply needs. Every function returns the code of a status: 0 done,
// 36 invalid arguments, 37 buffer too small (the needed size written back).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define FWBUNDLE_EXPORT __declspec(dllexport)
#else
#define FWBUNDLE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Which store this is: its date, version, audience and module type, as XML. The
// request is ignored.
FWBUNDLE_EXPORT int32_t GetFirmwareConfigurationAttributes(const char* request, uint32_t requestLength, char* reply,
                                                           uint32_t* replyLength);

// The package a drive should receive and the firmware it will then run, as XML, for
// the drive's attributes given as an XML attribute list.
FWBUNDLE_EXPORT int32_t GetTargetFirmwareMappingAttributes(const char* request, uint32_t requestLength, char* reply,
                                                           uint32_t* replyLength);

// The bytes of the image with this package name; an unknown name has 0 bytes. Without
// an image buffer only the size is learnt (with code 37, or 36 when the capacity given
// would have been enough).
FWBUNDLE_EXPORT int32_t GetTargetFirmwareBinary(const char* packageName, uint32_t nameLength, void* image,
                                                uint32_t* imageLength);

} // extern "C"

namespace fwbundle {

// The exports' types, for callers that bind them by name.
using ConfigurationExport = decltype(&GetFirmwareConfigurationAttributes);
using MappingExport = decltype(&GetTargetFirmwareMappingAttributes);
using BinaryExport = decltype(&GetTargetFirmwareBinary);

} // namespace fwbundle
