/*
 * Assembles dynamic volumes from the LDM databases of a set of disks. EnumerateDynamicVolumes
 * reads each disk's database, skips incomplete volumes and builds member lists with
 * BuildMemberList. CreateVolumeDevice then picks the kind and builds the device, after
 * FillVolumeInfo settles the file system type and size. AddRecord drops a device whose volume is
 * already recorded and fills in the label, extents and mount point. The same volume can be reached
 * through several disks' databases, so it may be built more than once and de-duplicated at the
 * end.
 */
#include "storage/DynamicVolumes.h"

#include <algorithm>

namespace quarra {
namespace {

// Sum of the member sizes when every member is on its disk and fits there, else 0.
uint64_t MemberSizeSum(const DynamicMemberList& members) {
    uint64_t sum = 0;
    for (const DynamicMember& m : members) {
        // A missing disk, a member that starts or ends past its disk, or a sum that would overflow
        // each yield 0, which FillVolumeInfo reads as size unknown.
        if (m.disk == nullptr) return 0;
        const uint64_t disk = m.disk->GetSectorCount();
        if (m.diskStart > disk || m.size > disk - m.diskStart) return 0;
        if (m.size > UINT64_MAX - sum) return 0;
        sum += m.size;
    }
    return sum;
}

std::unique_ptr<IDynamicDevice> CreateComponentDevice(const LdmComponent& c, const DynamicVolumeInfo& info,
                                                      const DynamicMemberList& members) {
    // Builds one copy of a mirror, striped or as a single partition or span, and tags it with the
    // mirror kind. A component of type 3 gets no device here.
    switch (c.componentType) {
        case 1:
            return MakeStripedVolume(VolumeKindMirror, info, members);
        case 2:
            return c.partitionCount < 2 ? MakeSimpleVolume(VolumeKindMirror, info, members)
                                        : MakeSpannedVolume(VolumeKindMirror, info, members);
        default:
            return nullptr;
    }
}

void AddRecord(std::unique_ptr<IDynamicDevice> device, const LdmVolume& volume, const DynamicVolumeOptions& options,
               std::vector<DynamicVolumeRecord>& out) {
    // Each new device is compared with the devices of earlier records, so the first database that
    // yields a volume decides its record.
    for (const DynamicVolumeRecord& r : out)
        if (device->IsSameVolume(*r.device)) return;  // described again by another disk of its group
    DynamicVolumeRecord record;
    record.sizeSectors = device->GetSectorCount();
    record.fileSystemType = device->GetFileSystemType();
    FileSystemInfo fs;
    // The detector probes sector 0 of the assembled volume. A hit replaces the type from
    // FillVolumeInfo and supplies the label, cut to 100 units.
    if (options.detector && options.detector(fs, *device, 0)) {
        record.fileSystemType = fs.fileSystemType;
        record.label = fs.label.substr(0, 100);
    }
    record.groupName = device->GetInfo().groupName;
    record.volumeName = device->GetInfo().volumeName;
    record.volumeGuid = volume.guid;
    DynamicMemberList members;
    device->GetMembers(members);
    bool allDynamic = true;
    for (const DynamicMember& m : members) {
        // Absent members give no extent and do not count against allDynamic, so with no present
        // member the mount query is still asked.
        if (m.disk == nullptr) continue;
        // Extents beyond kMaxDynamicExtents are dropped, but every present disk is still checked
        // for being dynamic.
        if (record.extents.size() < kMaxDynamicExtents) record.extents.push_back({m.diskStart, m.size, m.disk});
        allDynamic = allDynamic && IsDynamicDisk(*m.disk);
    }
    // The device is moved in before the query so that the callback sees a complete record, extents
    // included.
    record.device = std::move(device);
    if (allDynamic && options.mountPointOf) record.mountPoint = options.mountPointOf(record);
    out.push_back(std::move(record));
}

}  // namespace

// Maps the volume's partition type byte to a file system type code. Any byte not listed gives 7,
// the value FillVolumeInfo treats as unrecognised.
int MapPartitionTypeToFsType(uint8_t type) {
    switch (type) {
        case 0x01: case 0x11:
            return 0;
        case 0x04: case 0x06: case 0x0E: case 0x14: case 0x16: case 0x1E:
            return 1;
        case 0x0B: case 0x0C: case 0x1B:
            return 2;
        case 0x07: case 0x17:
            return 3;
        default:
            return 7;
    }
}

void FillVolumeInfo(int kind, DynamicVolumeInfo& info, const DynamicMemberList& members,
                    const FileSystemDetector& detector) {
    FileSystemInfo fs;
    bool recognised = false;
    // Only the first member in volume order is probed, at its absolute disk sector. If that
    // member's disk is missing, the type stays as given.
    if (!members.empty() && members.front().disk && detector) {
        // A detected type of 7 counts as unrecognised: it changes nothing and also rules out the
        // size fallback below.
        recognised = detector(fs, *members.front().disk, members.front().diskStart) && fs.fileSystemType != 7;
        if (recognised) info.fileSystemType = fs.fileSystemType;
    }
    // Example: a RAID-5 volume of three members summing 10 sectors gives 10/3*2 = 6 plus 10%3*2/3
    // = 0, so 6, the floor of 10*2/3. Other kinds take the sum itself. When the sum is 0, a size
    // stated by the file system is used instead; otherwise info.size keeps the caller's value.
    if (const uint64_t sum = MemberSizeSum(members); sum != 0) {
        const uint64_t n = members.size();
        // RAID-5 keeps one member's worth for parity; computed without overflow.
        info.size = kind == VolumeKindRaid5 ? sum / n * (n - 1) + sum % n * (n - 1) / n : sum;
    } else if (recognised && fs.sizeSectors != 0) {
        // NTFS keeps its backup boot sector just past the size it states.
        info.size = fs.sizeSectors + (fs.fileSystemType == 3 && fs.sizeSectors < UINT64_MAX ? 1 : 0);
    }
}

DynamicMemberList BuildMemberList(const LdmDatabase& db, const LdmComponent& component,
                                  const std::vector<IStorageDev*>& disks) {
    DynamicMemberList members;
    for (size_t pi : component.partitions) {
        const LdmPartition& p = db.partitions[pi];
        DynamicMember m;
        m.columnIndex = p.columnIndex;
        m.size = p.size;
        m.volumeOffset = p.volumeOffset;
        // A partition linked to no disk record keeps an empty id, which FindDiskById never
        // matches, so the member stays absent.
        if (p.disk != kLdmNoLink) m.diskId = db.disks[p.disk].identifier;
        LdmPrivateHeader header;
        // The found disk's private header supplies logicalDiskStart, which is added to the
        // partition's start.
        IStorageDev* disk = FindDiskById(disks, m.diskId, &header);
        // On overflow the disk is left unset as well, so the member counts as absent with
        // diskStart 0.
        if (disk && p.start <= UINT64_MAX - header.logicalDiskStart) {
            m.disk = disk;
            m.diskStart = p.start + header.logicalDiskStart;
        }
        members.push_back(std::move(m));
    }
    // The stable sort keeps record order for members equal in both keys, giving the order that
    // m_members is documented to hold.
    std::stable_sort(members.begin(), members.end(), [](const DynamicMember& a, const DynamicMember& b) {
        return a.volumeOffset != b.volumeOffset ? a.volumeOffset < b.volumeOffset : a.columnIndex < b.columnIndex;
    });
    return members;
}

std::unique_ptr<IDynamicDevice> CreateVolumeDevice(const LdmDatabase& db, const LdmVolume& volume,
                                                   DynamicVolumeInfo info, const DynamicMemberList& first,
                                                   const DynamicMemberList& second,
                                                   const FileSystemDetector& detector) {
    if (volume.components.empty()) return nullptr;
    const LdmComponent& c1 = db.components[volume.components[0]];
    int kind = 0;
    // A type-3 volume with a valid component count above one is a mirror. Its size and type come
    // from the first copy's members only.
    if (volume.volumeType == 3 && volume.componentCount > 1 && volume.componentCount != kLdmInvalidNumber) {
        FillVolumeInfo(VolumeKindMirror, info, first, detector);
        auto copy1 = CreateComponentDevice(c1, info, first);
        std::unique_ptr<IDynamicDevice> copy2;
        // The second copy is built only when a second component was linked; MakeMirrorVolume is
        // given null otherwise.
        if (volume.components.size() > 1) copy2 = CreateComponentDevice(db.components[volume.components[1]], info, second);
        return MakeMirrorVolume(info, std::move(copy1), std::move(copy2));
    }
    if (volume.volumeType == 3) {
        switch (c1.componentType) {
            case 1: kind = VolumeKindStriped; break;
            case 2: kind = c1.partitionCount < 2 ? VolumeKindSimple : VolumeKindSpanned; break;
            case 3: kind = VolumeKindRaid5; break;
            default: return nullptr;
        }
    } else if (volume.volumeType == 4) {
        // Type 4 always becomes RAID-5, whatever the first component's type.
        kind = VolumeKindRaid5;
    } else {
        return nullptr;
    }
    FillVolumeInfo(kind, info, first, detector);
    // By this point kind is one of the four values assigned above, so the default branch builds
    // only RAID-5.
    switch (kind) {
        case VolumeKindSimple: return MakeSimpleVolume(kind, info, first);
        case VolumeKindSpanned: return MakeSpannedVolume(kind, info, first);
        case VolumeKindStriped: return MakeStripedVolume(kind, info, first);
        default: return MakeRaid5Volume(kind, info, first);
    }
}

std::vector<DynamicVolumeRecord> EnumerateDynamicVolumes(const std::vector<IStorageDev*>& disks,
                                                         const DynamicVolumeOptions& options) {
    std::vector<DynamicVolumeRecord> out;
    for (IStorageDev* disk : disks) {
        LdmPrivateHeader header;
        // A disk without a readable private header contributes no database, but it can still hold
        // members of volumes described on other disks.
        if (disk == nullptr || !ReadPrivateHeader(*disk, header)) continue;
        const LdmDatabase db = BuildLdmDatabase(ReadLdmDatabase(*disk, header));
        for (const LdmVolume& volume : db.volumes) {
            // A complete volume has at least one component, so components[0] below is valid.
            if (!IsVolumeComplete(db, volume)) continue;
            DynamicVolumeInfo info;
            // The initial type and size come from the database record, and FillVolumeInfo may
            // replace them.
            info.fileSystemType = MapPartitionTypeToFsType(volume.partitionType);
            info.size = volume.size;
            info.volumeName = volume.name.substr(0, kLdmNameChars);
            info.groupName = header.groupName;
            const DynamicMemberList first = BuildMemberList(db, db.components[volume.components[0]], disks);
            const DynamicMemberList second = volume.components.size() > 1
                                                 ? BuildMemberList(db, db.components[volume.components[1]], disks)
                                                 : DynamicMemberList{};
            auto device = CreateVolumeDevice(db, volume, std::move(info), first, second, options.detector);
            if (device) AddRecord(std::move(device), volume, options, out);
        }
    }
    return out;
}

}  // namespace quarra
