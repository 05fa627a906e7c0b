#include "platform/sim/devices/Device.h"

#include <nlohmann/json.hpp>

namespace platform::sim {

namespace {

constexpr std::size_t maxGptNameLength = 36;
constexpr std::size_t maxPartitions = 128;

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

}  // namespace

Media Media::load(const JsonReader& spec)
{
    Media media;
    media.sectorSize = static_cast<DWORD>(spec.number("sectorSize", 65536, 512));
    if (media.sectorSize < 512 || (media.sectorSize & (media.sectorSize - 1)) != 0) {
        spec.fail("sectorSize", "must be a power of two from 512");
    }
    media.sectors = spec.number("sectors", INT64_MAX / media.sectorSize);
    if (spec.has("layout")) {
        const JsonReader layout = spec.object("layout");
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
            if (partition.firstLba > media.sectors || partition.sectors > media.sectors - partition.firstLba) {
                entry.fail("lies beyond the end of the media");
            }
            if (media.layout.style == PartitionStyle::Mbr) {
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
    spec.finish();
    return media;
}

Json Media::save() const
{
    Json out = Json::object();
    out["sectorSize"] = sectorSize;
    out["sectors"] = sectors;
    Json layoutJson = Json::object();
    layoutJson["style"] = styleText(layout.style);
    if (layout.style == PartitionStyle::Mbr) {
        layoutJson["signature"] = layout.mbrSignature;
    } else if (layout.style == PartitionStyle::Gpt) {
        layoutJson["diskId"] = formatGuid(layout.diskId);
    }
    if (layout.style != PartitionStyle::Raw) {
        Json partitions = Json::array();
        for (const auto& partition : layout.partitions) {
            Json entry = Json::object();
            entry["firstLba"] = partition.firstLba;
            entry["sectors"] = partition.sectors;
            if (layout.style == PartitionStyle::Mbr) {
                entry["type"] = partition.mbrType;
                entry["active"] = partition.active;
            } else {
                entry["type"] = formatGuid(partition.gptType);
                entry["id"] = formatGuid(partition.gptId);
                entry["attributes"] = partition.attributes;
                entry["name"] = partition.name;
            }
            partitions.push_back(std::move(entry));
        }
        layoutJson["partitions"] = std::move(partitions);
    }
    out["layout"] = std::move(layoutJson);
    return out;
}

void Device::loadCommon(const JsonReader& spec)
{
    if (spec.has("media")) {
        media_ = Media::load(spec.object("media"));
    }
}

void Device::save(Json& out) const
{
    if (media_) {
        out["media"] = media_->save();
    }
}

std::shared_ptr<Device> BasicDisk::load(const JsonReader& spec)
{
    auto disk = std::make_shared<BasicDisk>(spec.text("id"));
    disk->loadCommon(spec);
    return disk;
}

}  // namespace platform::sim
