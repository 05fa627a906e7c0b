/*
 * Keeps a device's block storage as a sparse map of written sectors and reads and writes it one
 * whole sector at a time. It also converts the storage and its partition table to and from the
 * machine file's "media" object. Media::load checks the sector size, each partition's bounds and
 * its style's limits as it reads. Media::save writes the same keys back and leaves the written
 * sectors out. Device adds only the optional media to what every model loads and saves.
 */
#include "platform/sim/devices/Device.h"

#include "platform/win32/Errors.h"

namespace platform::sim {

namespace {

// Limits Media::load applies: a GPT name of at most 36 characters, and at most 128 partitions of
// either style.
constexpr std::size_t maxGptNameLength = 36;
constexpr std::size_t maxPartitions = 128;

// Only these three lower-case words are accepted; anything else fails the load.
PartitionStyle styleFromText(const JsonReader& layout)
{
    const std::string style = layout.text("style");
    if (style == "mbr") {
        return PartitionStyle::Mbr;
    }
    if (style == "gpt") {
        return PartitionStyle::Gpt;
    }
    if (style == "raw") {
        return PartitionStyle::Raw;
    }
    layout.fail("style", "expected \"mbr\", \"gpt\" or \"raw\"");
}

// The inverse of styleFromText, so a saved style reads back as itself.
const char* styleText(PartitionStyle style)
{
    switch (style) {
    case PartitionStyle::Mbr:
        return "mbr";
    case PartitionStyle::Gpt:
        return "gpt";
    default:
        return "raw";
    }
}

} // namespace

DWORD Media::checkRange(std::uint64_t offset, std::size_t length) const
{
    // Offset and length must both be whole multiples of the sector size: with 512-byte sectors an
    // offset of 100 gives ERROR_INVALID_PARAMETER.
    if (offset % sectorSize != 0 || length % sectorSize != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // The offset is compared first, so bytes() - offset cannot wrap. With 8 sectors of 512 bytes,
    // offset 3584 and length 1024 leave only 512 bytes, giving ERROR_SECTOR_NOT_FOUND; offset 4096
    // with length 0 succeeds.
    if (offset > bytes() || length > bytes() - offset) {
        return ERROR_SECTOR_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

DWORD Media::read(std::uint64_t offset, std::span<BYTE> data) const
{
    if (const DWORD error = checkRange(offset, data.size()); error != ERROR_SUCCESS) {
        return error;
    }
    // A sector never written reads as zeros. A written one is copied whole, since write stores
    // exactly sectorSize bytes for each sector.
    for (std::size_t done = 0; done < data.size(); done += sectorSize) {
        const auto sector = written.find((offset + done) / sectorSize);
        if (sector == written.end()) {
            std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(done), sectorSize, BYTE{0});
        } else {
            std::copy(sector->second.begin(), sector->second.end(), data.begin() + static_cast<std::ptrdiff_t>(done));
        }
    }
    return ERROR_SUCCESS;
}

DWORD Media::write(std::uint64_t offset, std::span<const BYTE> data)
{
    if (const DWORD error = checkRange(offset, data.size()); error != ERROR_SUCCESS) {
        return error;
    }
    for (std::size_t done = 0; done < data.size(); done += sectorSize) {
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(done);
        // Each sector gets its own copy, replacing any earlier one; a write of zeros still adds
        // entries to the map.
        written[(offset + done) / sectorSize].assign(first, first + sectorSize);
    }
    return ERROR_SUCCESS;
}

void Media::erase()
{
    // The layout goes back to a raw disk with no partitions.
    written.clear();
    layout = PartitionTable{};
}

Media Media::load(const JsonReader& description)
{
    Media media;
    // The size must lie between 512 and 65536 and also be a power of two, such as 4096. 1536 is
    // refused because 1536 & 1535 is not zero.
    media.sectorSize = static_cast<DWORD>(description.number("sectorSize", 65536, 512));
    if (media.sectorSize < 512 || (media.sectorSize & (media.sectorSize - 1)) != 0) {
        description.fail("sectorSize", "must be a power of two from 512");
    }
    // The sector count is capped so that bytes() stays within INT64_MAX: with 512-byte sectors the
    // cap is INT64_MAX / 512.
    media.sectors = description.number("sectors", INT64_MAX / media.sectorSize);
    media.latency = static_cast<DWORD>(description.number("latency", 3600000, 0));
    if (description.has("layout")) {
        const JsonReader layout = description.object("layout");
        media.layout.style = styleFromText(layout);
        if (media.layout.style == PartitionStyle::Mbr) {
            media.layout.mbrSignature = static_cast<DWORD>(layout.number("signature", UINT32_MAX, 0));
        } else if (media.layout.style == PartitionStyle::Gpt && layout.has("diskId")) {
            media.layout.diskId = layout.guid("diskId");
        }
        const auto partitions = layout.objects("partitions");
        if (media.layout.style == PartitionStyle::Raw && !partitions.empty()) {
            layout.fail("partitions", "a raw disk has no partitions");
        }
        if (partitions.size() > maxPartitions) {
            layout.fail("partitions", "at most 128 partitions");
        }
        for (const auto& entry : partitions) {
            Partition partition;
            partition.firstLba = entry.number("firstLba");
            partition.sectors = entry.number("sectors");
            // The length is compared with the room left only once firstLba fits, so no sum can
            // overflow. On 1000 sectors, a partition at 900 may have at most 100 sectors.
            if (partition.firstLba > media.sectors || partition.sectors > media.sectors - partition.firstLba) {
                entry.fail("lies beyond the end of the media");
            }
            if (media.layout.style == PartitionStyle::Mbr) {
                // MBR entries hold 32-bit start and length fields.
                if (partition.firstLba > UINT32_MAX || partition.sectors > UINT32_MAX) {
                    entry.fail("an MBR partition starts and ends within 2^32 sectors");
                }
                partition.mbrType = static_cast<BYTE>(entry.number("type", 255));
                partition.active = entry.boolean("active", false);
            } else {
                partition.gptType = entry.guid("type");
                if (entry.has("id")) {
                    partition.gptId = entry.guid("id");
                }
                partition.attributes = entry.number("attributes", UINT64_MAX, 0);
                partition.name = entry.text("name", "");
                if (partition.name.size() > maxGptNameLength) {
                    entry.fail("name", "at most 36 characters");
                }
                for (const char c : partition.name) {
                    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') {
                        entry.fail("name", "ASCII characters only");
                    }
                }
            }
            entry.finish();
            media.layout.partitions.push_back(partition);
        }
        layout.finish();
    }
    description.finish();
    return media;
}

void Media::save(JsonWriter& out) const
{
    out.set("sectorSize", sectorSize);
    out.set("sectors", sectors);
    if (latency != 0) {
        out.set("latency", latency);
    }
    // The layout is always written, even for a raw disk with no partitions. A GPT disk always gets
    // a diskId, which is the zero GUID if none was read.
    JsonWriter& layoutOut = out.object("layout");
    layoutOut.set("style", styleText(layout.style));
    if (layout.style == PartitionStyle::Mbr) {
        layoutOut.set("signature", layout.mbrSignature);
    } else if (layout.style == PartitionStyle::Gpt) {
        layoutOut.set("diskId", formatGuid(layout.diskId));
    }
    if (layout.style != PartitionStyle::Raw) {
        JsonWriter& partitions = layoutOut.array("partitions");
        for (const auto& partition : layout.partitions) {
            JsonWriter& entry = partitions.addObject();
            entry.set("firstLba", partition.firstLba);
            entry.set("sectors", partition.sectors);
            if (layout.style == PartitionStyle::Mbr) {
                entry.set("type", partition.mbrType);
                entry.set("active", partition.active);
            } else {
                entry.set("type", formatGuid(partition.gptType));
                entry.set("id", formatGuid(partition.gptId));
                entry.set("attributes", partition.attributes);
                entry.set("name", partition.name);
            }
        }
    }
}

void Device::loadCommon(const JsonReader& description)
{
    // Without "media" the device keeps what it had; for a new device that is none, so media()
    // returns null.
    if (description.has("media")) {
        media_ = Media::load(description.object("media"));
    }
}

void Device::save(JsonWriter& out) const
{
    // A device without media writes no "media" key, so reading the file back again gives it none.
    if (media_) {
        media_->save(out.object("media"));
    }
}

} // namespace platform::sim
