/*
 * Turns raw NTFS file records into CNTFSFileProperties and reads small streams back from a node's
 * record. BuildNTFSFileProperties picks a $FILE_NAME and takes times and attribute bits from
 * $STANDARD_INFORMATION. It keeps the unnamed $DATA either as a resident location (record sector
 * and value offset) or as decoded runs. ReadResidentData and ReadEfsStream reopen the record
 * through CNtfsRecordReader to copy data into a caller's buffer, and ShiftRecordSectors moves
 * every stored sector by a fixed amount.
 */
#include "ntfs/NTFSFileProperties.h"

#include <algorithm>
#include <cstring>

#include "model/FileNode.h"
#include "model/NTFSDataRunList.h"
#include "ntfs/NtfsFileRecord.h"
#include "ntfs/NtfsRecordReader.h"
#include "ntfs/NtfsRunlist.h"
#include "storage/ByteView.h"
#include "storage/IStorageDev.h"

namespace quarra {

namespace {
constexpr size_t kMaxNameChars = 260;
constexpr uint32_t kFileNameDirectoryFlag = 0x10000000;
// Only these four bits come from the $STANDARD_INFORMATION flags; directory, compressed and
// encrypted are set from other sources.
constexpr uint16_t kStdInfoBits = FileAttrReadOnly | FileAttrHidden | FileAttrSystem | FileAttrArchive;

// k selects the k-th $FILE_NAME attribute; the result is false when that attribute is absent or
// cannot be parsed.
bool ReadFileNameAttribute(const uint8_t* record, size_t bytes, int k, NtfsFileName& out) {
    NtfsAttribute a = FindAttribute(record, bytes, AttrFileName, k);
    return a && ParseFileName(a.ResidentValue(), out);
}
}  // namespace

std::unique_ptr<CNTFSFileProperties> CNTFSFileProperties::MakeFolder(std::u16string name, uint8_t state) {
    auto p = std::make_unique<CNTFSFileProperties>();
    p->m_name = std::move(name);
    p->m_size = 0;
    p->m_attributes = FileAttrDirectory;
    p->m_state = state;
    return p;
}

std::unique_ptr<CNTFSFileProperties> BuildNTFSFileProperties(const uint8_t* record, size_t bytes,
                                                             uint64_t recordSector, uint64_t* parentReference) {
    const FileRecordHeader header = ReadFileRecordHeader(record, bytes);
    // An extension record holds attributes of another base record and gets no properties of its
    // own.
    if (header.IsExtension()) return nullptr;

    NtfsFileName first, second;
    const bool hasFirst = ReadFileNameAttribute(record, bytes, 0, first);
    const bool hasSecond = ReadFileNameAttribute(record, bytes, 1, second);
    if (!hasFirst && !hasSecond) return nullptr;
    // A short (DOS) name usually comes first; prefer the long one.
    const bool useSecond = hasSecond && (!hasFirst || std::min<uint8_t>(second.nameSpace, 4) == 1);
    const NtfsFileName& chosen = useSecond ? second : first;
    if (chosen.name.empty()) return nullptr;

    auto p = std::make_unique<CNTFSFileProperties>();
    // Names are cut to 260 characters.
    p->m_name = chosen.name.substr(0, kMaxNameChars);
    if (chosen.flags & kFileNameDirectoryFlag || header.IsDirectory()) p->m_attributes |= FileAttrDirectory;
    if (parentReference) {
        // The parent is the second name's when its parent number is 5 or more, else the first
        // name's when it is above 4, else the chosen name's.
        if (hasSecond && second.ParentNumber() >= 5) *parentReference = second.parentReference;
        else if (hasFirst && first.ParentNumber() > 4) *parentReference = first.parentReference;
        else *parentReference = chosen.parentReference;
    }
    // The times start as the $FILE_NAME creation time and are replaced when $STANDARD_INFORMATION
    // holds at least 40 bytes.
    p->m_creationTime = p->m_lastWriteTime = p->m_lastAccessTime = chosen.creationTime;
    p->m_size = chosen.realSize;

    NtfsAttribute si = FindAttribute(record, bytes, AttrStandardInformation, 0);
    CheckedBytes siValue = si ? si.ResidentValue() : CheckedBytes();
    if (siValue.Has(0, 40)) {
        p->m_creationTime = siValue.U64(0x00);
        p->m_lastWriteTime = siValue.U64(0x08);
        p->m_lastAccessTime = siValue.U64(0x18);
        p->m_attributes |= static_cast<uint16_t>(siValue.U32(0x20) & kStdInfoBits);
    }
    if (!header.InUse()) p->m_state = FileStateDeleted;

    auto runs = std::make_unique<CNoneResidentNTFSDataRunList>();
    bool resident = false;
    ForEachAttribute(record, bytes, [&](const NtfsAttribute& a) {
        // Only the unnamed $DATA counts. Returning true continues the walk and false ends it.
        if (a.Type() != AttrData || a.NameLength() != 0) return true;
        if (a.IsCompressed()) p->m_attributes |= FileAttrCompressed;
        if (a.IsEncrypted()) p->m_attributes |= FileAttrEncrypted;
        if (!a.NonResident()) {
            CheckedBytes value = a.ResidentValue();
            // A value that runs outside its attribute is skipped, and the walk goes on.
            if (value.Size() != a.ResidentValueLength()) return true;  // value outside its attribute
            auto list = std::make_unique<CResidentNTFSDataRunList>();
            // The value's offset within the record is the attribute's offset plus its value
            // offset: an attribute at 0x98 with its value at 0x18 gives 0xB0.
            const size_t offsetInRecord = static_cast<size_t>(a.Bytes().Data() - record) + a.ResidentValueOffset();
            list->SetResident(static_cast<int64_t>(recordSector), static_cast<uint32_t>(offsetInRecord));
            p->m_extents = std::move(list);
            p->m_size = value.Size();
            resident = true;
            // A resident $DATA ends the walk, and the run list built so far is not kept.
            return false;
        }
        CheckedBytes rl = a.Runlist();
        // Every non-resident unnamed $DATA in this record is decoded into the same list.
        runs->DecodeMappingPairs(rl.Data(), rl.Size());
        // The $DATA header is kept current; the copy in $FILE_NAME is updated lazily.
        if (a.StartVcn() == 0 && a.RealSize() >= 0) p->m_size = a.RealSize();
        return true;
    });
    if (!resident) p->m_extents = std::move(runs);
    // When both flags are set, encrypted wins and compressed is cleared, the same rule
    // AddDataFlags keeps.
    if ((p->m_attributes & FileAttrCompressed) && (p->m_attributes & FileAttrEncrypted)) {
        p->m_attributes &= static_cast<uint16_t>(~FileAttrCompressed);
    }
    p->m_recordSector = recordSector;
    return p;
}

void CNTFSFileProperties::AddDataFlags(uint16_t flags) {
    // flags is a $DATA attribute header flag word: 0x0001 marks compression and 0x4000 encryption.
    if (flags & 0x0001) m_attributes |= FileAttrCompressed;
    if (flags & 0x4000) m_attributes |= FileAttrEncrypted;
    if (m_attributes & FileAttrEncrypted) m_attributes &= static_cast<uint16_t>(~FileAttrCompressed);
}

void EstimateSizeFromRuns(CNTFSFileProperties& properties, uint32_t sectorsPerCluster) {
    // Only a size that is still negative, meaning unknown, is filled in.
    if (properties.GetSignedSize() >= 0) return;
    IDataRunList* runs = properties.GetDataRunList();
    const uint64_t clusters = runs ? runs->GetTotalLength() : 0;
    const uint64_t perCluster = uint64_t{sectorsPerCluster} * 512;
    // The product is capped to fit int64: 3 clusters of 8 sectors give 12288 bytes. With 0 sectors
    // per cluster, the divisor becomes 1 and the size becomes 0.
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) / (perCluster ? perCluster : 1);
    properties.SetSize(static_cast<int64_t>(std::min(clusters, limit) * perCluster));
}

// Walks $ATTRIBUTE_LIST entries, each at least 0x1A bytes long and carrying its own length. A
// shorter or overrunning length ends the walk. Entries that point to the record itself (ownNumber)
// are left out.
std::vector<NtfsAttrListEntry> ParseAttributeList(const uint8_t* value, size_t bytes, int64_t ownNumber) {
    std::vector<NtfsAttrListEntry> out;
    CheckedBytes b(value, bytes);
    size_t pos = 0;
    while (b.Has(pos, 0x1A)) {
        const uint16_t length = b.U16(pos + 4);
        if (length < 0x1A || !b.Has(pos, length)) break;
        NtfsAttrListEntry e;
        e.type = b.U32(pos);
        e.nameLength = b.U8(pos + 6);
        e.startVcn = b.U64(pos + 8);
        e.recordReference = b.U64(pos + 0x10);
        if (static_cast<int64_t>(e.recordReference & kRecordNumberMask) != ownNumber) out.push_back(e);
        pos += length;
    }
    return out;
}

// Tries occurrences 0, 1, 2 and so on for the first unnamed $DATA. It fails when there is none,
// when it is non-resident, or when its value exceeds capacity.
bool CNTFSFileProperties::ReadResidentData(const CFileNode& node, IStorageDev& device, uint8_t* buffer,
                                           size_t capacity, uint64_t& length) {
    auto reader = CNtfsRecordReader::OpenNodeRecord(&node, &device);
    if (!reader) return false;
    NtfsAttribute data;
    for (int k = 0;; ++k) {
        NtfsAttribute a = reader->FindAttribute(AttrData, k);
        if (!a) return false;
        if (a.NameLength() == 0) {
            data = a;
            break;
        }
    }
    if (data.NonResident()) return false;
    CheckedBytes value = data.ResidentValue();
    if (value.Size() != data.ResidentValueLength() || value.Size() > capacity) return false;
    // A zero-length value copies nothing and reports length 0.
    if (value.Size()) std::memcpy(buffer, value.Data(), value.Size());
    length = value.Size();
    return true;
}

// Reads the first $LOGGED_UTILITY_STREAM, resident or through its runs. The result is accepted
// only when at least 8 bytes were read and the first 8, read little-endian, equal the stream's
// size.
bool CNTFSFileProperties::ReadEfsStream(const CFileNode& node, IStorageDev& device, uint8_t* buffer,
                                        size_t capacity, uint64_t& length) {
    auto reader = CNtfsRecordReader::OpenNodeRecord(&node, &device);
    if (!reader) return false;
    NtfsAttribute a = reader->FindAttribute(AttrLoggedUtilityStream, 0);
    uint64_t start = 0;
    uint32_t spc = 0;
    if (!a || !node.GetPartitionLocation(start, spc) || spc == 0) return false;
    uint64_t size = 0;
    uint64_t got = 0;
    if (!a.NonResident()) {
        CheckedBytes value = a.ResidentValue();
        if (value.Size() != a.ResidentValueLength() || value.Size() > capacity) return false;
        std::memcpy(buffer, value.Data(), value.Size());
        size = got = value.Size();
    } else {
        if (a.RealSize() < 0) return false;
        size = static_cast<uint64_t>(a.RealSize());
        std::vector<NtfsRun> runs;
        CheckedBytes rl = a.Runlist();
        DecodeRunlist(rl.Data(), rl.Size(), runs);
        const uint64_t clusterBytes = uint64_t{spc} * 512;
        for (const NtfsRun& r : runs) {
            // Stops at the first sparse run or at a run that would exceed capacity. Dividing
            // capacity by clusterBytes first keeps r.length * clusterBytes from overflowing.
            if (r.lcn < 0 || r.length > capacity / clusterBytes || got + r.length * clusterBytes > capacity) break;
            if (!device.ReadSectors(buffer + got, start + static_cast<uint64_t>(r.lcn) * spc, r.length * spc)) break;
            got += r.length * clusterBytes;
        }
        // Whole clusters are read, so got is cut back to the stream's real size.
        got = std::min<uint64_t>(got, size);
    }
    if (got < 8) return false;
    if (Le64Unchecked(buffer) != size) return false;
    length = got;
    return true;
}

// Adds the offset to the record sector, to each attribute-list sector that is not negative, and to
// the resident data's stored sector; the resident offset is unchanged.
void CNTFSFileProperties::ShiftRecordSectors(uint64_t sectors) {
    m_recordSector += sectors;
    if (m_attributeList)
        for (NtfsAttrListEntry& e : *m_attributeList)
            if (e.sector >= 0) e.sector += static_cast<int64_t>(sectors);
    if (m_extents && m_extents->IsResident()) {
        auto* resident = static_cast<CResidentNTFSDataRunList*>(m_extents.get());
        if (const DataRun* run = resident->First())
            resident->SetResident(run->start + static_cast<int64_t>(sectors), resident->GetResidentOffset());
    }
}

}  // namespace quarra
