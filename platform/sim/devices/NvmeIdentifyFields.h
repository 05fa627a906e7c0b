// Identify fields of an NVMe drive that describe the product rather than its state: the
// version, the optional commands and log pages it claims, and a namespace's metadata and
// protection settings. A machine file gives them on the drive and on each namespace:
//   "identify": {"version": "1.4.0", "oacs": 15, "lpa": 5, "oncs": 0, "fna": 0,
//                "rpmbs": 0, "pels": 0, "mtfa": 0, "uuids": ["<16 bytes hex>", ...]}
//   "namespaces": [{..., "format": {"metadataSize": 8, "extended": true, "dpc": 0, "dps": 0,
//                                   "lbads": 12}}]
// A field not given keeps what the model reports of itself. "lbads" is the data size (a
// power of two) Identify Namespace reports for the format in use, whatever the media's
// sector size is: a drive's forged answer.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/win32/Types.h"

namespace platform::sim {

struct NvmeIdentifyFields {
    DWORD version = 0x00010400; // major in bits 31:16, minor 15:8, tertiary 7:0
    std::optional<WORD> oacs;   // none: the commands the model runs
    BYTE lpa = 0x05;            // per-namespace SMART, extended data
    WORD oncs = 0;
    BYTE fna = 0;
    DWORD rpmbs = 0;
    DWORD pels = 0;
    // The longest an activation without a reset ("activateWithoutReset") takes, in 100 ms
    // units; 0: not said. The drive writes it into Identify Controller itself.
    WORD mtfa = 0;
    // The UUID list (Identify CNS 17h), at most 127; none: the drive keeps no list.
    std::vector<std::array<BYTE, 16>> uuids;

    // The drive's optional "identify" object.
    static NvmeIdentifyFields load(const JsonReader& drive);
    void save(JsonWriter& drive) const;
    // Writes the fields into Identify Controller data.
    void apply(std::vector<BYTE>& controller) const;
    // The 4096 bytes of the UUID list: each entry with no association (00b).
    std::vector<BYTE> uuidList() const;
};

struct NvmeNamespaceFormat {
    WORD metadataSize = 0; // of the namespace's LBA format
    bool extended = false; // metadata at the end of each block (FLBAS bit 4)
    BYTE dpc = 0;
    BYTE dps = 0;
    std::optional<BYTE> lbads;

    // The namespace's optional "format" object.
    static NvmeNamespaceFormat load(const JsonReader& ns);
    void save(JsonWriter& ns) const;
    // Writes the fields into Identify Namespace data whose FLBAS names the format in use.
    void apply(std::vector<BYTE>& data) const;
};

} // namespace platform::sim
