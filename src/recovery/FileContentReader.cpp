/*
 * Reads a file's bytes from the device through its partition location, in one of three ways chosen
 * by Open: resident data copied out of the record, plain data runs read by sectors, or compressed
 * runs decoded 16 clusters at a time with LZNT1. Open must succeed before Read, which clamps the
 * request to the file length and dispatches by kind. ReadRuns keeps the current run and its file
 * offset so forward reads need not rescan, and DecodeUnit keeps the last decoded unit. Clusters
 * beyond 64-bit sector numbers or the device, and unreadable sectors, come back as zeros and are
 * counted in m_outside and m_unreadable instead of failing the read.
 */
#include "recovery/FileContentReader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "model/FileNode.h"
#include "model/IDataRunList.h"
#include "model/IFileProperties.h"
#include "model/IRecordDataSource.h"
#include "recovery/Lznt1.h"
#include "storage/IStorageDev.h"

namespace quarra {

namespace {

constexpr uint64_t UnitClusters = 16;
constexpr size_t MaxResidentSize = 4096;

// first + cluster * sectorsPerCluster + offset, with room for count sectors; nullopt when a
// run from a damaged record points outside any 64-bit sector number.
std::optional<uint64_t> SectorOf(uint64_t first, int64_t cluster, uint32_t sectorsPerCluster, uint64_t offset,
                                 uint64_t count) {
    // A negative cluster has no sector.
    if (cluster < 0) return std::nullopt;
    uint64_t sector, end;
    // Each step is checked; the last add only proves that count sectors after the start still fit.
    // Cluster 10, 8 sectors per cluster, first 2048 and offset 3 give sector 2131.
    if (__builtin_mul_overflow(static_cast<uint64_t>(cluster), sectorsPerCluster, &sector) ||
        __builtin_add_overflow(sector, first, &sector) || __builtin_add_overflow(sector, offset, &sector) ||
        __builtin_add_overflow(sector, count, &end)) {
        return std::nullopt;
    }
    return sector;
}

// Run byte sizes from a damaged record stop at UINT64_MAX instead of wrapping to a small value.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace

bool CFileContentReader::Open(const CFileNode& node) {
    // Everything is reset first, so a failed Open leaves Kind::None and Read returns -1.
    m_kind = Kind::None;
    m_runs = nullptr;
    m_runIndex = 0;
    m_runOffset = 0;
    m_unitIndex = UINT64_MAX;
    m_resident.clear();
    uint64_t first = 0;
    uint32_t perCluster = 0;
    const IFileProperties* properties = node.GetFileProperties();
    // Zero sectors per cluster is refused because ReadCompressed divides by the unit size.
    if (!m_device || !properties || (properties->GetAttributes() & FileAttrDirectory) ||
        !node.GetPartitionLocation(first, perCluster) || perCluster == 0) {
        return false;
    }
    m_firstSector = first;
    m_sectorsPerCluster = perCluster;
    m_length = properties->GetSize();
    IDataRunList* runs = properties->GetDataRunList();
    if (!runs) return false;
    if (runs->IsResident()) {
        // Resident data can only be read when the properties object is also an IRecordDataSource.
        auto* source = dynamic_cast<IRecordDataSource*>(const_cast<IFileProperties*>(properties));
        if (!source) return false;
        m_resident.assign(MaxResidentSize, 0);
        uint64_t length = 0;
        // A reported length larger than the buffer fails Open.
        if (!source->ReadResidentData(node, *m_device, m_resident.data(), m_resident.size(), length) ||
            length > m_resident.size()) {
            return false;
        }
        m_resident.resize(static_cast<size_t>(length));
        // The length of the resident data, not the stated size, bounds later reads.
        m_length = length;
        m_kind = Kind::Resident;
        return true;
    }
    m_runs = &runs->GetRuns();
    if (properties->GetAttributes() & FileAttrCompressed) {
        if (m_sectorsPerCluster > MaxCompressedSectorsPerCluster) return false;
        m_kind = Kind::Compressed;
    } else {
        m_kind = Kind::Runs;
    }
    return true;
}

int64_t CFileContentReader::Read(uint64_t offset, uint8_t* buffer, size_t length) {
    if (m_kind == Kind::None) return -1;
    if (offset >= m_length) return 0;
    // Offset 4500 with a 5000-byte file limits a 1000-byte request to 500.
    length = static_cast<size_t>(std::min<uint64_t>(length, m_length - offset));
    switch (m_kind) {
    case Kind::Resident: {
        if (offset >= m_resident.size()) return 0;
        const size_t n = std::min(length, static_cast<size_t>(m_resident.size() - offset));
        std::memcpy(buffer, m_resident.data() + offset, n);
        return static_cast<int64_t>(n);
    }
    case Kind::Runs: return static_cast<int64_t>(ReadRuns(offset, buffer, length));
    case Kind::Compressed: return static_cast<int64_t>(ReadCompressed(offset, buffer, length));
    case Kind::None: break;
    }
    return -1;
}

size_t CFileContentReader::ReadRuns(uint64_t offset, uint8_t* buffer, size_t length) {
    const uint64_t clusterBytes = uint64_t{m_sectorsPerCluster} * SectorSize;
    // A read before the cached run restarts the walk from the first run; forward reads go on from
    // the cached one.
    if (offset < m_runOffset) {
        m_runIndex = 0;
        m_runOffset = 0;
    }
    size_t done = 0;
    while (done < length && m_runIndex < m_runs->size()) {
        const DataRun& run = (*m_runs)[m_runIndex];
        const uint64_t runBytes = SaturatingMultiply(run.length, clusterBytes);
        const uint64_t at = offset + done;
        // m_runOffset is the file offset where run m_runIndex begins.
        if (at >= m_runOffset + runBytes) {
            m_runOffset += runBytes;
            ++m_runIndex;
            continue;
        }
        const uint64_t inRun = at - m_runOffset;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(length - done, runBytes - inRun));
        // Sparse runs read as zeros.
        if (run.start < 0) {
            std::memset(buffer + done, 0, take);
        } else {
            // Whole sectors around the piece, then the bytes asked for.
            const uint64_t firstSector = inRun / SectorSize;
            const uint64_t skip = inRun % SectorSize;
            // With 512-byte sectors, inRun 1000 and take 100 give firstSector 1, skip 488 and
            // count 2.
            const uint64_t count = (skip + take + SectorSize - 1) / SectorSize;
            m_sectors.resize(count * SectorSize);
            ReadClusters(m_sectors.data(), run.start, firstSector, count);
            std::memcpy(buffer + done, m_sectors.data() + skip, take);
        }
        done += take;
    }
    // When the runs end before the file length, fewer bytes than asked are returned.
    return done;
}

size_t CFileContentReader::ReadCompressed(uint64_t offset, uint8_t* buffer, size_t length) {
    const uint64_t unitBytes = UnitClusters * m_sectorsPerCluster * SectorSize;
    size_t done = 0;
    while (done < length) {
        const uint64_t at = offset + done;
        if (!DecodeUnit(at / unitBytes)) break;
        const uint64_t inUnit = at % unitBytes;
        // A short last unit ends the read at its end.
        if (inUnit >= m_unit.size()) break;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(length - done, m_unit.size() - inUnit));
        std::memcpy(buffer + done, m_unit.data() + inUnit, take);
        done += take;
    }
    return done;
}

// A unit is 16 clusters of the file: stored as is when all its clusters hold data, absent when
// none does, and compressed when data are followed by a sparse tail.
bool CFileContentReader::DecodeUnit(uint64_t unit) {
    if (unit == m_unitIndex) return true;
    std::vector<std::pair<int64_t, uint64_t>> pieces;
    const uint64_t firstCluster = unit * UnitClusters;
    uint64_t vcn = 0, unitClusters = 0, dataClusters = 0;
    for (const DataRun& run : *m_runs) {
        if (vcn >= firstCluster + UnitClusters) break;
        // A run whose end would pass UINT64_MAX is treated as reaching it.
        const uint64_t runEnd = vcn + run.length < vcn ? UINT64_MAX : vcn + run.length;
        if (runEnd > firstCluster) {
            const uint64_t from = std::max(vcn, firstCluster);
            const uint64_t to = std::min(runEnd, firstCluster + UnitClusters);
            int64_t start = SparseRunStart;
            // A start that would pass the largest cluster number reads as outside the device.
            if (run.start >= 0 && __builtin_add_overflow(run.start, static_cast<int64_t>(from - vcn), &start))
                start = INT64_MAX;
            pieces.emplace_back(start, to - from);
            unitClusters += to - from;
            if (start >= 0) dataClusters += to - from;
        }
        vcn = runEnd;
    }
    // No run covers the unit, so the read stops here.
    if (unitClusters == 0) return false;
    const size_t clusterBytes = size_t{m_sectorsPerCluster} * SectorSize;
    // Only a unit with some but not all clusters holding data is decoded, and it is then a full 16
    // clusters long; otherwise the unit is as long as the clusters covering it.
    const bool compressedUnit = dataClusters > 0 && dataClusters < unitClusters;
    const size_t unitBytes = (compressedUnit ? UnitClusters : unitClusters) * clusterBytes;
    m_unit.assign(unitBytes, 0);
    if (dataClusters > 0) {
        std::vector<uint8_t> stored(dataClusters * clusterBytes);
        size_t at = 0;
        for (const auto& [start, length] : pieces) {
            if (start < 0) continue;
            ReadClusters(stored.data() + at, start, 0, length * m_sectorsPerCluster);
            at += length * clusterBytes;
        }
        if (!compressedUnit) {
            m_unit = std::move(stored);
        } else if (stored.size() >= 2 && stored[0] == 0 && stored[1] == 0) {
            std::copy(stored.begin(), stored.end(), m_unit.begin());
        } else {
            // Every chunk stands for 4096 bytes of the unit; a short one is followed by zeros.
            size_t in = 0;
            for (size_t out = 0; out < unitBytes; out += Lznt1ChunkSize) {
                const size_t chunkLength = Lznt1ChunkLength(stored.data() + in, stored.size() - in);
                // A zero chunk length ends decoding; the rest of the unit stays zero.
                if (chunkLength == 0) break;
                DecompressLznt1Chunk(m_unit.data() + out, std::min(Lznt1ChunkSize, unitBytes - out),
                                     stored.data() + in, stored.size() - in);
                // Decoding stops once a chunk reaches the end of the stored data.
                if (chunkLength >= stored.size() - in) break;
                in += chunkLength;
            }
        }
    }
    // The unit is cached even when decoding stopped early.
    m_unitIndex = unit;
    return true;
}

void CFileContentReader::ReadClusters(uint8_t* buffer, int64_t cluster, uint64_t offset, uint64_t count) {
    if (const auto sector = SectorOf(m_firstSector, cluster, m_sectorsPerCluster, offset, count)) {
        ReadSectorsOrZeros(buffer, *sector, count);
        return;
    }
    // Sectors that no 64-bit sector number can address are zero-filled and counted as outside.
    std::memset(buffer, 0, count * SectorSize);
    m_outside += count;
}

void CFileContentReader::ReadSectorsOrZeros(uint8_t* buffer, uint64_t firstSector, uint64_t count) {
    // The whole piece is read in one call when that succeeds.
    if (m_device->ReadSectors(buffer, firstSector, count)) return;
    const uint64_t deviceSectors = m_device->GetSectorCount();
    // A device that maps its unreadable sectors has read the rest already, and says which.
    if (firstSector < deviceSectors && count <= deviceSectors - firstSector) {
        const int64_t mapped = m_device->UnreadableIn(firstSector, count);
        if (mapped > 0) {
            m_unreadable += static_cast<uint64_t>(mapped);
            return;
        }
    }
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* sector = buffer + i * SectorSize;
        // One sector at a time, so one bad sector costs one sector of data, not the piece.
        if (firstSector + i >= deviceSectors) {
            std::memset(sector, 0, SectorSize);
            ++m_outside;
        } else if (!m_device->ReadSectors(sector, firstSector + i, 1)) {
            std::memset(sector, 0, SectorSize);
            ++m_unreadable;
        }
    }
}

}  // namespace quarra
