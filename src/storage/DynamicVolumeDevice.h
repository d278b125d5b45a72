#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/IStorageDev.h"

namespace quarra {

enum DynamicVolumeKind : int {
    VolumeKindSimple = 2,
    VolumeKindMirror = 3,
    VolumeKindSpanned = 4,
    VolumeKindStriped = 5,
    VolumeKindRaid5 = 6,
};

// One partition of a dynamic volume and where it lies on its disk.
struct DynamicMember {
    int32_t columnIndex = 0;
    std::string diskId;
    uint64_t diskStart = 0;  // absolute sector on the disk; 0 when the disk is absent
    uint64_t volumeOffset = 0;
    uint64_t size = 0;
    IStorageDev* disk = nullptr;  // not owned; null when the disk is absent
};
using DynamicMemberList = std::vector<DynamicMember>;

struct DynamicVolumeInfo {
    std::string groupName;   // at most 32 characters
    std::string volumeName;  // at most 128 characters
    int fileSystemType = 7;
    uint64_t size = 0;  // sectors
};

// A volume assembled from partitions of one or more dynamic disks. Reads never write; absent
// pieces read as zeros.
class IDynamicDevice : public IStorageDev {
public:
    uint64_t GetSectorCount() override { return m_info.size; }
    int GetDeviceType() override { return DevTypeDynamicVolume; }

    // Same kind, and every member of this one has an equal member (column index aside) in the other.
    virtual bool IsSameVolume(IDynamicDevice& other);
    int GetKind() const { return m_kind; }
    int GetFileSystemType() const { return m_info.fileSystemType; }
    const DynamicVolumeInfo& GetInfo() const { return m_info; }
    virtual void GetMembers(DynamicMemberList& out) const = 0;

protected:
    IDynamicDevice(int kind, DynamicVolumeInfo info) : m_kind(kind), m_info(std::move(info)) {}
    // Clips the request to the volume and zeroes the buffer; false when nothing can be read.
    bool BeginRead(void* buffer, uint64_t first, uint64_t& count) const;

    int m_kind;
    DynamicVolumeInfo m_info;
};

// Base of the kinds that map straight onto member partitions.
class CMemberVolumeDevice : public IDynamicDevice {
public:
    void GetMembers(DynamicMemberList& out) const override { out.insert(out.end(), m_members.begin(), m_members.end()); }

protected:
    CMemberVolumeDevice(int kind, DynamicVolumeInfo info, DynamicMemberList members);
    // Reads `count` member-local sectors from `local` if they lie inside the member and its disk is there.
    static bool ReadMember(const DynamicMember& m, uint64_t local, uint64_t count, uint8_t* out);

    DynamicMemberList m_members;  // by volume offset, then column index
};

class CSimpleVolumeDevice : public CMemberVolumeDevice {
public:
    CSimpleVolumeDevice(int kind, DynamicVolumeInfo info, DynamicMemberList members)
        : CMemberVolumeDevice(kind, std::move(info), std::move(members)) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
};

class CSpannedVolumeDevice : public CMemberVolumeDevice {
public:
    CSpannedVolumeDevice(int kind, DynamicVolumeInfo info, DynamicMemberList members)
        : CMemberVolumeDevice(kind, std::move(info), std::move(members)) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
};

constexpr uint64_t kDynamicStripeSectors = 128;

class CStripedVolumeDevice : public CMemberVolumeDevice {
public:
    CStripedVolumeDevice(int kind, DynamicVolumeInfo info, DynamicMemberList members)
        : CMemberVolumeDevice(kind, std::move(info), std::move(members)) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
};

class CRaid5VolumeDevice : public CMemberVolumeDevice {
public:
    CRaid5VolumeDevice(int kind, DynamicVolumeInfo info, DynamicMemberList members)
        : CMemberVolumeDevice(kind, std::move(info), std::move(members)) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
};

constexpr uint64_t kMirrorPieceSectors = 63;

class CMirrorVolumeDevice : public IDynamicDevice {
public:
    CMirrorVolumeDevice(DynamicVolumeInfo info, std::vector<std::unique_ptr<IDynamicDevice>> copies)
        : IDynamicDevice(VolumeKindMirror, std::move(info)), m_copies(std::move(copies)) {}
    // Each piece from the first copy that delivers it, else sector by sector; what no copy
    // delivers stays zero, and the read succeeds.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    void GetMembers(DynamicMemberList& out) const override;

private:
    std::vector<std::unique_ptr<IDynamicDevice>> m_copies;
};

// Factories: null when too few members have their disk (simple: exactly one; spanned and
// striped: at least one; RAID-5: all but at most one; mirror: at least one copy).
std::unique_ptr<IDynamicDevice> MakeSimpleVolume(int kind, const DynamicVolumeInfo& info, const DynamicMemberList& m);
std::unique_ptr<IDynamicDevice> MakeSpannedVolume(int kind, const DynamicVolumeInfo& info, const DynamicMemberList& m);
std::unique_ptr<IDynamicDevice> MakeStripedVolume(int kind, const DynamicVolumeInfo& info, const DynamicMemberList& m);
std::unique_ptr<IDynamicDevice> MakeRaid5Volume(int kind, const DynamicVolumeInfo& info, const DynamicMemberList& m);
std::unique_ptr<IDynamicDevice> MakeMirrorVolume(const DynamicVolumeInfo& info, std::unique_ptr<IDynamicDevice> first,
                                                 std::unique_ptr<IDynamicDevice> second);

}  // namespace quarra
