/*
 * Builds directory-tree entries from MFT file records, and locates the MFT itself. MakeRecordEntry
 * applies fixups in place and drops extension records and volume metadata before it builds the
 * file properties. Given an MFT location and a device, it also follows the attribute list to
 * rebuild unnamed $DATA extents from extension records. LocateMft reads the boot sector, tries the
 * $MFT cluster and then its mirror, and extends the MFT run list the same way.
 */
#include <algorithm>

#include "model/NTFSDataRunList.h"
#include "ntfs/NTFSDirectoryTree.h"
#include "ntfs/NtfsBootSector.h"
#include "ntfs/NtfsFileRecord.h"
#include "ntfs/NtfsRecordReader.h"
#include "storage/IStorageDev.h"

namespace quarra {

namespace {
// Upper bound on how much of a non-resident attribute list is read.
constexpr size_t kMaxAttributeListBytes = 256 * 1024;
// Record numbers below this are treated as reserved metadata records.
constexpr uint64_t kFirstUserRecord = 24;

// Metadata files of the volume itself: hidden and system, and either a reserved record
// or a "$" name. Hidden system files of users (Thumbs.db, desktop.ini) stay.
bool IsVolumeMetadata(const uint8_t* record, size_t bytes, int64_t number) {
    if (!HasHiddenSystemAttributes(record, bytes)) return false;
    // An unknown number (-1) falls through to the "$" name test.
    if (number >= 0 && static_cast<uint64_t>(number) < kFirstUserRecord) return true;
    NtfsAttribute fn = FindAttribute(record, bytes, AttrFileName, 0);
    NtfsFileName parsed;
    return fn && ParseFileName(fn.ResidentValue(), parsed) && !parsed.name.empty() && parsed.name[0] == u'$';
}

bool ReadNonResident(IStorageDev& device, const NtfsMftLocation& mft, const NtfsAttribute& a, size_t cap,
                     std::vector<uint8_t>& out) {
    std::vector<NtfsRun> runs;
    CheckedBytes rl = a.Runlist();
    if (!DecodeRunlist(rl.Data(), rl.Size(), runs) || a.RealSize() <= 0) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(a.RealSize()), cap));
    const uint64_t clusterBytes = uint64_t{mft.sectorsPerCluster} * 512;
    out.clear();
    for (const NtfsRun& r : runs) {
        // A sparse run stops the read; the bytes read so far are kept and the call still returns
        // true.
        if (out.size() >= want || r.lcn < 0) break;
        // Remaining bytes are rounded up to whole clusters. Example: 5000 bytes wanted with
        // 4096-byte clusters reads 2 clusters, and the result is trimmed back to 5000 below.
        const uint64_t clusters = std::min<uint64_t>(r.length, (want - out.size() + clusterBytes - 1) / clusterBytes);
        const size_t at = out.size();
        out.resize(at + clusters * clusterBytes);
        if (!device.ReadSectors(out.data() + at, mft.volumeStart + static_cast<uint64_t>(r.lcn) * mft.sectorsPerCluster,
                                clusters * mft.sectorsPerCluster)) {
            return false;
        }
    }
    out.resize(std::min(out.size(), want));
    return true;
}

struct DataPiece {
    uint64_t startVcn;
    std::vector<uint8_t> runlist;
    int64_t realSize;  // meaningful in the piece that starts at VCN 0
    uint16_t flags;
};

void AddUnnamedDataPieces(const uint8_t* record, size_t bytes, std::vector<DataPiece>& pieces) {
    ForEachAttribute(record, bytes, [&](const NtfsAttribute& a) {
        // Only non-resident, unnamed $DATA attributes contribute pieces.
        if (a.Type() == AttrData && a.NameLength() == 0 && a.NonResident()) {
            CheckedBytes rl = a.Runlist();
            pieces.push_back({a.StartVcn(), std::vector<uint8_t>(rl.Data(), rl.Data() + rl.Size()), a.RealSize(), a.Flags()});
        }
        return true;
    });
}

// Follows the attribute list: keeps its entries with the properties and rebuilds the
// unnamed $DATA extents from every record that holds a piece of them.
void GatherAttributeList(const uint8_t* record, size_t bytes, int64_t number, const NtfsMftLocation& mft,
                         IStorageDev& device, CNTFSFileProperties& props, std::vector<NtfsRun>* mftRuns) {
    NtfsAttribute al = FindAttribute(record, bytes, AttrAttributeList, 0);
    if (!al) return;
    std::vector<uint8_t> value;
    if (al.NonResident()) {
        if (!ReadNonResident(device, mft, al, kMaxAttributeListBytes, value)) return;
    } else {
        CheckedBytes v = al.ResidentValue();
        value.assign(v.Data(), v.Data() + v.Size());
    }
    // The sector stored in each entry below is what CNtfsRecordReader::Extension reads later.
    auto entries = std::make_unique<std::vector<NtfsAttrListEntry>>(ParseAttributeList(value.data(), value.size(), number));
    std::vector<DataPiece> pieces;
    AddUnnamedDataPieces(record, bytes, pieces);
    std::vector<uint64_t> visited;
    bool extended = false;
    for (NtfsAttrListEntry& e : *entries) {
        const uint64_t ext = e.recordReference & kRecordNumberMask;
        // Every entry gets its sector, including non-data ones; it is -1 when the record number is
        // unmapped.
        e.sector = mft.RecordSector(ext);
        if (e.type != AttrData || e.nameLength != 0 || e.sector < 0) continue;
        // A record is read once even if several entries name it, because AddUnnamedDataPieces
        // takes all of its pieces at a time.
        if (std::find(visited.begin(), visited.end(), ext) != visited.end()) continue;
        visited.push_back(ext);
        std::vector<uint8_t> buf(mft.recordBytes, 0);
        if (!device.ReadSectors(buf.data(), static_cast<uint64_t>(e.sector), mft.recordBytes / 512)) continue;
        if (!IsFileRecord(buf.data(), buf.size()) || !ApplyFixups(buf.data(), buf.size())) continue;
        const FileRecordHeader h = ReadFileRecordHeader(buf.data(), buf.size());
        // The extension must name this record as its base; the check is skipped when the number is
        // unknown.
        if (number >= 0 && (h.baseReference & kRecordNumberMask) != static_cast<uint64_t>(number)) continue;
        AddUnnamedDataPieces(buf.data(), buf.size(), pieces);
        extended = true;
    }
    if (extended) {
        // Pieces are sorted by start VCN so their runs decode in file order; the stable sort keeps
        // base-record pieces first among equal starts.
        std::stable_sort(pieces.begin(), pieces.end(), [](const DataPiece& a, const DataPiece& b) { return a.startVcn < b.startVcn; });
        auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
        if (mftRuns) mftRuns->clear();
        for (const DataPiece& p : pieces) {
            list->DecodeMappingPairs(p.runlist.data(), p.runlist.size());
            // Runs get absolute VCNs from each piece's start, so mftRuns becomes the full mapping.
            if (mftRuns) DecodeRunlist(p.runlist.data(), p.runlist.size(), *mftRuns, p.startVcn);
        }
        // A resident data run list is left as it is.
        if (!props.GetDataRunList() || !props.GetDataRunList()->IsResident()) {
            props.SetExtents(std::move(list));
            // Size and flags come only from a piece starting at VCN 0, since only that piece
            // carries them.
            if (!pieces.empty() && pieces.front().startVcn == 0 && pieces.front().realSize >= 0) {
                props.SetSize(pieces.front().realSize);
                props.AddDataFlags(pieces.front().flags);
            }
        }
    }
    // The list is kept even when no extension record added anything.
    props.SetAttributeList(std::move(entries));
}
}  // namespace

std::unique_ptr<NtfsRecordEntry> MakeRecordEntry(uint8_t* record, size_t recordBytes, uint64_t sector,
                                                 const NtfsMftLocation* mft, IStorageDev* device, int64_t knownNumber) {
    if (recordBytes < 512 || !IsFileRecord(record, recordBytes)) return nullptr;
    // Only the span the update sequence protects is fixed up and parsed.
    const size_t bytes = ProtectedRecordBytes(record, recordBytes);
    if (!ApplyFixups(record, bytes)) return nullptr;
    const FileRecordHeader h = ReadFileRecordHeader(record, bytes);
    // Extension records are reached only through their base record.
    if (h.IsExtension()) return nullptr;
    // Number precedence: the caller's value, then the header, then the position inside the MFT.
    int64_t number = knownNumber;
    if (number < 0 && h.hasNumber) number = h.number;
    if (number < 0 && mft) number = mft->RecordNumberAt(sector);
    if (IsVolumeMetadata(record, bytes, number)) return nullptr;

    auto entry = std::make_unique<NtfsRecordEntry>();
    uint64_t parentRef = 0;
    entry->properties = BuildNTFSFileProperties(record, bytes, sector, &parentRef);
    if (!entry->properties) return nullptr;
    entry->isDirectory = h.IsDirectory();
    entry->sector = sector;
    entry->number = number;
    // Only the low 48 record-number bits of the parent reference are kept.
    entry->parent = static_cast<int64_t>(parentRef & kRecordNumberMask);
    if (mft && device) {
        GatherAttributeList(record, bytes, number, *mft, *device, *entry->properties, nullptr);
        EstimateSizeFromRuns(*entry->properties, mft->sectorsPerCluster);
    }
    return entry;
}

bool LocateMft(IStorageDev& device, uint64_t volumeStart, NtfsMftLocation& out) {
    std::vector<uint8_t> boot(512);
    NtfsBootSector b;
    if (!device.ReadSectors(boot.data(), volumeStart, 1) || !ReadNTFSBootSector(boot.data(), b)) return false;
    out = {};
    out.volumeStart = volumeStart;
    out.sectorsPerCluster = b.sectorsPerCluster;
    out.recordBytes = b.recordBytes;
    // The search is bounded by the device end or the volume end; a total of zero still allows one
    // sector.
    const uint64_t limit = std::min(device.GetSectorCount(), volumeStart + std::max<uint64_t>(b.totalSectors, 1));
    for (uint64_t cluster : {b.mftCluster, b.mftMirrCluster}) {
        // Dividing instead of multiplying keeps a huge cluster number from overflowing.
        if (cluster > (limit - volumeStart) / b.sectorsPerCluster) continue;
        const uint64_t sector = volumeStart + cluster * b.sectorsPerCluster;
        std::vector<uint8_t> rec(b.recordBytes, 0);
        if (!device.ReadSectors(rec.data(), sector, b.recordBytes / 512)) continue;
        if (!IsFileRecord(rec.data(), rec.size()) || !ApplyFixups(rec.data(), rec.size())) continue;
        NtfsAttribute fn = FindAttribute(rec.data(), rec.size(), AttrFileName, 0);
        NtfsFileName name;
        if (!fn || !ParseFileName(fn.ResidentValue(), name) || name.name != u"$MFT") continue;
        std::vector<DataPiece> pieces;
        AddUnnamedDataPieces(rec.data(), rec.size(), pieces);
        out.runs.clear();
        for (const DataPiece& p : pieces) DecodeRunlist(p.runlist.data(), p.runlist.size(), out.runs, p.startVcn);
        // VCN 0 must map, or record sectors could not be resolved.
        if (out.runs.empty() || VcnToLcn(out.runs, 0) < 0) continue;
        out.mftSector = sector;
        // A fragmented MFT keeps further extents in extension records found through the first.
        CNTFSFileProperties scratch;
        // Extension lookups use the runs of this first record, because mftRuns is cleared only
        // after the loop. Base number 0 requires extensions to belong to $MFT, and scratch
        // discards the file properties.
        GatherAttributeList(rec.data(), rec.size(), 0, out, device, scratch, &out.runs);
        return !out.runs.empty();
    }
    return false;
}

}  // namespace quarra
