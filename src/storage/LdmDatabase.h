#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/IStorageDev.h"

namespace quarra {

// Longest disk identifier text kept (a GUID in text form needs 36).
constexpr size_t kLdmIdentifierChars = 64;
constexpr size_t kLdmNameChars = 128;
constexpr size_t kLdmGroupNameChars = 32;

// The sector that describes a dynamic disk and where its database lies.
struct LdmPrivateHeader {
    std::string diskId;     // text at 0x30
    std::string groupName;  // text at 0xF0
    uint64_t logicalDiskStart = 0;
    uint64_t configStart = 0;
};

// Decodes one sector; false when it is no private header.
bool ParsePrivateHeader(const uint8_t* sector, LdmPrivateHeader& header);

// A disk managed by the dynamic-disk database: a GPT whose first entry is the metadata
// partition, or an MBR entry of type 0x42.
bool IsDynamicDisk(IStorageDev& disk);
// Looks at the last sector, then sector 6, then sector 2081.
bool ReadPrivateHeader(IStorageDev& disk, LdmPrivateHeader& header);

enum LdmRecordType : uint8_t {
    LdmRecordComponent = 0x32,
    LdmRecordPartition = 0x33,
    LdmRecordDisk = 0x34,
    LdmRecordDiskBinaryId = 0x44,
    LdmRecordVolume = 0x51,
};

// One database record with its blocks joined: the 24-byte header of its first block, then its data.
struct LdmRecord {
    uint32_t group = 0;
    uint16_t blocks = 0;
    uint8_t flags = 0;
    uint8_t type = 0;
    uint32_t dataSize = 0;
    std::vector<uint8_t> bytes;
};

// Walks a run of 128-byte blocks and joins the blocks of each record. Records whose blocks
// are missing or do not carry their stated size are dropped.
std::vector<LdmRecord> ParseLdmBlocks(const uint8_t* data, size_t size);
// Reads the database area (at most 2048 sectors) that the header points at.
std::vector<LdmRecord> ReadLdmDatabase(IStorageDev& disk, const LdmPrivateHeader& header);

constexpr uint64_t kLdmInvalidNumber = UINT64_MAX;
constexpr size_t kLdmNoLink = SIZE_MAX;

struct LdmVolume {
    uint64_t id = 0;
    std::string name;
    uint8_t volumeType = 0;  // 3 ordinary, 4 RAID-5
    uint64_t componentCount = 0;
    uint64_t size = 0;
    uint8_t partitionType = 0;
    std::array<uint8_t, 16> guid{};
    std::vector<size_t> components;  // chain: the last matching component of the database first
};

struct LdmComponent {
    uint64_t id = 0;
    std::string name;
    uint8_t componentType = 0;  // 1 striped, 2 concatenated, 3 RAID
    uint64_t partitionCount = 0;
    uint64_t parentVolumeId = 0;
    std::vector<size_t> partitions;  // chain: the last matching partition of the database first
    bool linked = false;
};

struct LdmPartition {
    uint64_t id = 0;
    std::string name;
    uint64_t start = 0;  // relative to the disk's logical disk start
    uint64_t volumeOffset = 0;
    uint64_t size = 0;
    uint64_t parentComponentId = 0;
    uint64_t diskId = 0;
    int32_t columnIndex = 0;
    size_t disk = kLdmNoLink;
    bool linked = false;
};

struct LdmDisk {
    uint64_t id = 0;
    std::string name;
    std::string identifier;  // matched against a private header's disk identifier
};

// The objects of one disk's database, linked volume → components → partitions → disk.
struct LdmDatabase {
    std::vector<LdmVolume> volumes;
    std::vector<LdmComponent> components;
    std::vector<LdmPartition> partitions;
    std::vector<LdmDisk> disks;
};

// Decodes the records (in database order) and links them; each object is linked at most once.
LdmDatabase BuildLdmDatabase(const std::vector<LdmRecord>& records);
bool IsVolumeComplete(const LdmDatabase& db, const LdmVolume& volume);

// Text form of a binary disk identifier: its 16 bytes in storage order, grouped 4-2-2-2-6.
std::string LdmBinaryIdText(const uint8_t* bytes);

// The first disk whose private header carries the identifier (compared without regard to case).
IStorageDev* FindDiskById(const std::vector<IStorageDev*>& disks, std::string_view identifier,
                          LdmPrivateHeader* header);

}  // namespace quarra
