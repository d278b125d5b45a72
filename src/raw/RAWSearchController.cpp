#include "raw/RAWSearchController.h"

#include <algorithm>
#include <cstring>

#include "log/Log.h"
#include "model/SearchSettings.h"
#include "platform/LargeBuffer.h"
#include "raw/RawByteReader.h"

namespace quarra {
namespace {

// Sector feelers ask for a sector or two; anything far larger is a fault of the analyser.
constexpr uint32_t MaxFeelerSectors = 4096;
// How many waiting files ahead the start of a file is fetched into the cache before it is sized.
constexpr size_t PrefetchAhead = 4;

// Types whose files may hold other files: pictures with previews or thumbnails (JPG, TIF, PSD, EPS, AI,
// CDR, CMX, DWG, FH11, MAX), documents and mail stores with embedded objects (PDF, DOC, XLS, PPT, VSD,
// MPP, PUB, ONE, MDB, ADP, PST, DBX, CHM), archives (ZIP, RAR, TAR, GZ, CAB) and media with cover
// pictures or streams (MP4, MOV, 3GP, ASF, AVI, MP3, SWF). The others (BMP, GIF, PNG, EMF, WAV, AU, MID,
// HTM, RTF, DXF) are pixels, samples or text.
bool HoldsFiles(int typeId) {
    // Only formats whose end a checked walk proves and that routinely carry other files: a JPEG's
    // thumbnails and MPF pictures, archive members, a video's frames and sound, a PSD's previews.
    // A damaged size of anything else (a TIFF, an EPS, an OLE document) must not make real files
    // behind it vanish: listing an embedded copy twice costs little, losing a file does not.
    constexpr int kHolders[] = {
        32,  // JPG
        67,  // ZIP
        53,  // RAR
        58,  // TAR
        9,   // CAB
        28,  // GZ
        41,  // MP4
        39,  // MOV
        1,   // 3GP
        7,   // AVI
        5,   // ASF
        49,  // PSD
        68, 69, 72,  // HEIC, AVIF, CR3: thumbnails and previews
        93, 94,      // MKV, WEBM: attachments
        95, 96,      // M4A, M4V: cover pictures
        71,  // CR2: camera raw files and their preview JPEGs
        73,  // CRW
        74,  // NEF
        75,  // NRW
        76,  // ARW
        77,  // SR2
        78,  // DNG
        79,  // ORF
        80,  // RW2
        81,  // RAF
        82,  // PEF
        83,  // SRW
        84,  // X3F
        85,  // MRW
        86,  // IIQ
        87,  // 3FR
        88,  // ERF
        89,  // KDC
        90,  // MOS
    };
    for (int holder : kHolders)
        if (holder == typeId) return true;
    return false;
}

}  // namespace

class CRAWSearchController::SectorRing {
public:
    static constexpr uint64_t MirrorSectors = CRawByteReader::LoadSectors;

    // False (and every look misses) for an empty ring or one over 1 GiB.
    bool Init(uint64_t chunkSectors, uint64_t chunkCount) {
        m_buffer = CLargeBuffer();
        m_bytes = nullptr;
        m_capacity = m_held = m_start = m_oldest = 0;
        if (chunkSectors == 0 || chunkCount == 0 || chunkSectors > (uint64_t{1} << 21) / chunkCount) return false;
        m_chunkSectors = chunkSectors;
        m_capacity = chunkSectors * chunkCount;
        m_mirror = std::min(MirrorSectors, m_capacity);
        // Fresh memory touched page by page costs more than the copies into it: huge pages where there are.
        m_buffer = CLargeBuffer((m_capacity + m_mirror) * SectorSize);
        m_bytes = m_buffer.Data();
        return m_bytes != nullptr;
    }
    // One chunk of chunkSectors sectors starting at sector first; one that does not follow the last
    // starts the ring anew.
    void Append(uint64_t first, const uint8_t* chunk) {
        if (!m_bytes) return;
        if (m_held != 0 && first != m_start + m_held) m_held = m_oldest = 0;
        if (m_held == 0) m_start = first;
        // The capacity is a whole number of chunks, so a chunk never wraps.
        const uint64_t position = (m_oldest + m_held) % m_capacity;
        std::memcpy(m_bytes + position * SectorSize, chunk, m_chunkSectors * SectorSize);
        // The ring's first sectors again behind its end, so that a reader's window that wraps is still
        // contiguous.
        if (position < m_mirror)
            std::memcpy(m_bytes + (m_capacity + position) * SectorSize, chunk,
                        std::min(m_chunkSectors, m_mirror - position) * SectorSize);
        if (m_held < m_capacity) {
            m_held += m_chunkSectors;
        } else {
            m_oldest = (m_oldest + m_chunkSectors) % m_capacity;
            m_start += m_chunkSectors;
        }
    }
    bool IsFull() const { return m_bytes && m_held == m_capacity; }
    uint64_t WindowStart() const { return m_start; }

    // The sectors in place when the ring holds them all without wrapping, else null.
    const uint8_t* Peek(uint64_t first, uint64_t count) const {
        if (!Holds(first, count)) return nullptr;
        const uint64_t position = (m_oldest + (first - m_start)) % m_capacity;
        return position + count <= m_capacity + m_mirror ? m_bytes + position * SectorSize : nullptr;
    }
    bool Read(void* buffer, uint64_t first, uint64_t count) const {
        if (!Holds(first, count)) return false;
        const uint64_t position = (m_oldest + (first - m_start)) % m_capacity;
        const uint64_t before = std::min(count, m_capacity - position);
        std::memcpy(buffer, m_bytes + position * SectorSize, before * SectorSize);
        std::memcpy(static_cast<uint8_t*>(buffer) + before * SectorSize, m_bytes, (count - before) * SectorSize);
        return true;
    }

private:
    bool Holds(uint64_t first, uint64_t count) const {
        return m_bytes && count != 0 && first >= m_start && first - m_start <= m_held && count <= m_held - (first - m_start);
    }

    CLargeBuffer m_buffer;
    uint8_t* m_bytes = nullptr;
    uint64_t m_chunkSectors = 0;
    uint64_t m_capacity = 0;  // sectors
    uint64_t m_mirror = 0;    // sectors copied behind the end
    uint64_t m_held = 0;
    uint64_t m_start = 0;   // first sector held
    uint64_t m_oldest = 0;  // its position in the ring
};

class CRAWSearchController::RingView : public IStorageDev {
public:
    RingView(const SectorRing& ring, IStorageDev* device, uint64_t deviceSectors)
        : m_ring(ring), m_device(device), m_deviceSectors(deviceSectors) {}

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (first >= m_deviceSectors) return false;
        const uint64_t present = std::min(count, m_deviceSectors - first);
        // What the ring no longer (or not yet) holds comes from the device.
        const bool read = m_ring.Read(buffer, first, present) ||
                          (m_device && m_device->ReadSectors(buffer, first, present));
        if (!read) return false;
        if (present < count)
            std::memset(static_cast<uint8_t*>(buffer) + present * SectorSize, 0, (count - present) * SectorSize);
        return true;
    }
    const uint8_t* PeekSectors(uint64_t first, uint64_t count) override {
        if (first >= m_deviceSectors || count > m_deviceSectors - first) return nullptr;
        return m_ring.Peek(first, count);
    }
    uint64_t GetSectorCount() override { return m_deviceSectors; }
    int GetDeviceType() override { return DevTypeBuffer; }

private:
    const SectorRing& m_ring;
    IStorageDev* m_device;
    uint64_t m_deviceSectors;
};

CRAWSearchController::CRAWSearchController() = default;
CRAWSearchController::~CRAWSearchController() = default;

void CRAWSearchController::BeginSearch() {
    BeginSearch(BuildAnalyserList(GetSearchSettings().RawTypeSelection));
}

void CRAWSearchController::BeginSearch(AnalyserList analysers) {
    m_analysers = std::move(analysers);
    BuildDispatchIndex();
    m_deviceSectors = m_device ? m_device->GetSectorCount() : 0;
    m_ring = std::make_unique<SectorRing>();
    m_ring->Init(m_chunkSectors, RingChunks);
    m_ringView = std::make_unique<RingView>(*m_ring, m_device, m_deviceSectors);
    m_endMarker = EndMarkerSearch{};
    m_feelers.clear();
    m_waiting.clear();
    m_coveredEnd = m_listedEnd = m_outerBefore = 0;
    m_outer = nullptr;
    m_lastListedStream = nullptr;
    m_maxFileSize = GetSearchSettings().MaxRawFileSize;
    m_statistics = nullptr;
    m_notFirstChunk = false;
    m_nextSector = 0;
    m_previousCount = 0;
    m_staleFeelers = 0;
    m_buffer.assign((size_t(m_chunkSectors) + 2) * SectorSize, 0);
}

void CRAWSearchController::BuildDispatchIndex() {
    for (auto& slot : m_dispatch) slot.clear();
    for (const auto& analyser : m_analysers)
        for (int byte = 0; byte < 256; ++byte)
            if (analyser->CanStartWith(uint8_t(byte))) m_dispatch[byte].push_back(analyser.get());
}

int CRAWSearchController::SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) {
    if (m_analysers.empty() || m_buffer.empty() || m_chunkSectors == 0) return 1;
    m_statistics = statistics;
    // A caller that hands over more than a chunk gets it processed chunk by chunk.
    for (uint64_t done = 0; done < count; done += m_chunkSectors)
        ProcessChunk(first + done, uint32_t(std::min<uint64_t>(m_chunkSectors, count - done)), statistics);
    return 1;
}

void CRAWSearchController::ProcessChunk(uint64_t first, uint32_t count, ScanStatistics* statistics) {
    uint8_t* lookBack = m_buffer.data();
    uint8_t* chunk = lookBack + SectorSize;
    // A chunk that does not follow the previous one has no look-back sector.
    if (m_notFirstChunk && first != m_nextSector) m_notFirstChunk = false;
    if (m_notFirstChunk) std::memcpy(lookBack, chunk + size_t(m_previousCount - 1) * SectorSize, SectorSize);

    if (!m_device || !m_device->ReadSectors(chunk, first, count)) std::memset(chunk, 0, size_t(count) * SectorSize);
    // Behind a short last chunk lie zeros, never the bytes of the chunk before.
    if (count < m_chunkSectors)
        std::memset(chunk + size_t(count) * SectorSize, 0, size_t(m_chunkSectors - count) * SectorSize);
    m_ring->Append(first, chunk);

    // The previous chunk's last sector is finished now that the bytes behind it are in memory.
    if (m_notFirstChunk)
        FinishSector(first - 1, lookBack, uint64_t(count) + 1);
    else
        m_notFirstChunk = true;

    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* data = chunk + size_t(i) * SectorSize;
        const uint64_t sector = first + i;
        RecognizeSector(data, sector, statistics);
        if (i + 1 == count && sector + 1 != m_deviceSectors) continue;
        FinishSector(sector, data, count - i);
    }
    m_previousCount = count;
    m_nextSector = first + count;
    SizeWaitingFiles(false);
}

void CRAWSearchController::RecognizeSector(const uint8_t* data, uint64_t sector, ScanStatistics* statistics) {
    // Zeros lead no format's header, except a camcorder's transport stream whose first packet has
    // the arrival time 0 in front of its sync byte.
    if ((data[0] | data[1] | data[2] | data[3]) == 0 && data[4] != 0x47) return;
    const auto& candidates = m_dispatch[data[0]];
    if (candidates.empty() || !m_foundFiles) return;
    // Inside a file whose end is known, a header belongs to that file.
    if (sector * SectorSize < m_coveredEnd) return;

    if (!m_spare) m_spare = std::make_unique<CRawFileInfo>();
    IRawFileAnalyser* winner = nullptr;
    for (IRawFileAnalyser* analyser : candidates) {
        *m_spare = CRawFileInfo{};
        try {
            if (analyser->Recognize(data, *m_spare, this)) {
                winner = analyser;
                break;
            }
        } catch (...) {
        }
    }
    if (!winner) return;

    // A file of unknown size ends where the next one starts.
    EndEndMarkerSearch(sector * SectorSize, NextFileStarted);
    m_spare->startSector = sector;
    m_spare->analyser = winner;
    m_spare->analyserTypeId = winner->GetTypeId();
    m_waiting.push_back(std::move(m_spare));
    CRawFileInfo* info = m_waiting.back().get();
    if (statistics) {
        ++(*statistics)[ScanStatistics::RawFilesIdentified];
        ++(*statistics)[ScanStatistics::TotalFilesFound];
    }
    if (info->size != 0) {
        if (winner->AccountsForEveryByte()) m_coveredEnd = std::max(m_coveredEnd, CoveredEnd(*info));
        return;
    }
    if (winner->IsStreamed()) {
        try {
            winner->BeginStream(*info, data, this);
        } catch (...) {
        }
    }
}

uint64_t CRAWSearchController::CoveredEnd(const CRawFileInfo& file) const {
    // Only formats that carry other files (previews, archive members, embedded pictures) hold any: a
    // damaged size field of a picture or a sound made of pixels or samples must not hide the files
    // behind it. A guessed size, or one at the bound where a walk that proves nothing gave up, holds
    // nothing; a format laid out by offsets is asked about each header inside, so what remains of it
    // after offsets it did not believe still holds its previews.
    if (file.size == 0 || !HoldsFiles(file.typeId)) return 0;
    if (file.sizeGuessed && (!file.analyser || file.analyser->AccountsForEveryByte())) return 0;
    if (file.size >= m_maxFileSize && !(file.analyser && file.analyser->ProvesEnd())) return 0;
    return file.startSector * SectorSize + file.size;
}

void CRAWSearchController::FinishSector(uint64_t sector, const uint8_t* data, uint64_t sectorsAvailable) {
    SearchEndMarker(sector, data);
    RunSectorFeelers(sector, data, sectorsAvailable);
}

void CRAWSearchController::SearchEndMarker(uint64_t sector, const uint8_t* data) {
    EndMarkerSearch& search = m_endMarker;
    if (search.length == 0 || !search.file || sector < search.firstSector) return;
    const uint64_t start = search.file->startSector;
    const uint64_t sectorsIn = sector > start ? sector - start : 0;
    if (sectorsIn >= search.maxDistance / SectorSize + 1 || sectorsIn * SectorSize >= search.maxDistance) {
        EndEndMarkerSearch(sector * SectorSize, SearchLimitReached);
        return;
    }
    // Matches may run up to length - 1 bytes past the sector: the next sector or the guard lies there.
    auto find = [data](const uint8_t* pattern, int length) -> int {
        const uint8_t* end = data + SectorSize;
        for (const uint8_t* p = data; p < end; ++p) {
            p = static_cast<const uint8_t*>(std::memchr(p, pattern[0], size_t(end - p)));
            if (!p) break;
            if (std::memcmp(p, pattern, size_t(length)) == 0) return int(p - data);
        }
        return -1;
    };
    int offset = find(search.pattern.data(), search.length);
    if (offset < 0 && search.secondLength > 0) offset = find(search.secondPattern.data(), search.secondLength);
    if (offset >= 0) EndEndMarkerSearch(sector * SectorSize + uint64_t(offset), EndMarkerFound);
}

void CRAWSearchController::EndEndMarkerSearch(uint64_t bytePosition, int reason) {
    CRawFileInfo* file = m_endMarker.file;
    const bool active = file && m_endMarker.length != 0;
    m_endMarker.file = nullptr;
    m_endMarker.length = 0;
    m_endMarker.secondLength = 0;
    if (!active || !file->analyser) return;
    try {
        file->analyser->OnEndMarker(*file, bytePosition, reason);
    } catch (...) {
    }
}

void CRAWSearchController::RunSectorFeelers(uint64_t sector, const uint8_t* data, uint64_t sectorsAvailable) {
    while (!m_feelers.empty()) {
        auto it = m_feelers.begin();
        if (it->first > sector) break;
        if (it->first < sector) {
            ++m_staleFeelers;
            LogA(3, "sector feeler find less than current sector SECTOR_FEELER");
            m_feelers.erase(it);
            continue;
        }
        const SectorFeeler feeler = it->second;
        const uint8_t* feelerData = data;
        if (feeler.sectorCount > sectorsAvailable) {
            // Not all in memory: read it, unless it runs past the device end.
            if (feeler.sectorCount > MaxFeelerSectors || feeler.sectorCount > m_deviceSectors ||
                sector > m_deviceSectors - feeler.sectorCount || !m_device) {
                m_feelers.erase(it);
                continue;
            }
            m_readAhead.resize(size_t(feeler.sectorCount) * SectorSize);
            if (!m_device->ReadSectors(m_readAhead.data(), sector, feeler.sectorCount))
                std::fill(m_readAhead.begin(), m_readAhead.end(), uint8_t(0));
            feelerData = m_readAhead.data();
        }
        try {
            feeler.file->analyser->OnSectorFeeler(*feeler.file, feelerData, sector, feeler.sectorCount,
                                                  feeler.parameter, this);
        } catch (...) {
        }
        // The callback may have added feelers; map iterators survive insertion.
        m_feelers.erase(it);
    }
}

void CRAWSearchController::AddSectorFeeler(uint64_t sector, uint32_t sectorCount, CRawFileInfo* file, int parameter) {
    if (!file || !file->analyser) return;
    m_feelers.try_emplace(sector, SectorFeeler{sectorCount, file, parameter});
}

void CRAWSearchController::SetEndMarkerSearch(const uint8_t* pattern, int length, uint64_t maxDistance,
                                              uint64_t firstSearchedSector, CRawFileInfo* file,
                                              const uint8_t* secondPattern) {
    m_endMarker = EndMarkerSearch{};
    if (!pattern || !file || length <= 0 || length > MaxPatternLength) return;
    std::memcpy(m_endMarker.pattern.data(), pattern, size_t(length));
    m_endMarker.length = length;
    if (secondPattern) {
        std::memcpy(m_endMarker.secondPattern.data(), secondPattern, size_t(length));
        m_endMarker.secondLength = length;
    }
    m_endMarker.file = file;
    m_endMarker.maxDistance = maxDistance;
    m_endMarker.firstSector = firstSearchedSector;
}

void CRAWSearchController::SizeWaitingFiles(bool all) {
    if (!all && !m_ring->IsFull()) return;
    // Files that start in the oldest chunk still held have the whole ring behind them.
    const uint64_t oldestChunkEnd = m_ring->WindowStart() + m_chunkSectors - 1;
    while (!m_waiting.empty() && (all || m_waiting.front()->startSector <= oldestChunkEnd)) {
        // The ring's old chunks have left the processor's caches: ask for the start of a file to come
        // while this one is sized.
        if (m_waiting.size() > PrefetchAhead) {
            if (const uint8_t* ahead = m_ring->Peek(m_waiting[PrefetchAhead]->startSector, 2))
                for (size_t line = 0; line < 2 * SectorSize; line += 64) __builtin_prefetch(ahead + line);
        }
        std::unique_ptr<CRawFileInfo> file = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (!m_foundFiles || m_foundFiles->Find(file->startSector)) {
            DropFile(std::move(file));
            continue;
        }
        const bool streamed = file->analyser->IsStreamed();
        if (file->size == 0 && !streamed) {
            try {
                file->analyser->ComputeSize(*file, *m_ringView);
            } catch (...) {
            }
        }
        // A file whose analyser took back its type when sizing it is none at all.
        if (file->typeId < 0 || IsHidden(*file)) {
            DropFile(std::move(file));
            continue;
        }
        const uint64_t end = CoveredEnd(*file);
        if (end > m_listedEnd) m_outerBefore = m_listedEnd;
        m_listedEnd = std::max(m_listedEnd, end);
        if (file->analyser->AccountsForEveryByte()) m_coveredEnd = std::max(m_coveredEnd, end);
        CRawFileInfo* listed = m_foundFiles->Insert(std::move(file));
        if (end != 0 && end == m_listedEnd) m_outer = listed;
        if (streamed) m_lastListedStream = listed;
    }
}

bool CRAWSearchController::IsHidden(const CRawFileInfo& file) {
    // Files leave in start order, so every file that could hold this one is sized by now.
    const uint64_t start = file.startSector * SectorSize;
    if (m_lastListedStream && start < CoveredEnd(*m_lastListedStream)) {
        const uint64_t end = CoveredEnd(*m_lastListedStream);
        if (file.size == 0 || file.size <= end - start) return true;
    }
    if (start >= m_listedEnd) return false;
    // Inside means wholly inside: a file that runs past the end of the one around it is no part of it.
    const bool inside = file.size == 0 || file.size <= m_listedEnd - start;
    CRawFileInfo* outer = m_outer;
    if (!outer || outer->analyser->AccountsForEveryByte()) return inside;
    // A header whose own structure does not end it may be a chance match in the outer file's data.
    if (file.size == 0 || file.sizeGuessed) return inside;
    // A format laid out by offsets holds only what its offsets place; any other header that checks out
    // is a file of its own, and the outer file ends before it.
    const uint64_t offset = start - outer->startSector * SectorSize;
    bool placed = false;
    try {
        placed = outer->analyser->PlacesFileAt(*outer, *m_ringView, offset);
    } catch (...) {
    }
    if (placed) return inside;
    try {
        outer->analyser->SizeBefore(*outer, *m_ringView, offset);
    } catch (...) {
        outer->size = offset;
        outer->sizeGuessed = true;
    }
    const uint64_t outerEnd = CoveredEnd(*outer);
    m_listedEnd = std::max(m_outerBefore, outerEnd);
    if (outerEnd < m_listedEnd || outerEnd == 0) m_outer = nullptr;
    return false;
}

void CRAWSearchController::DropFile(std::unique_ptr<CRawFileInfo> file) {
    for (auto it = m_feelers.begin(); it != m_feelers.end();)
        it = it->second.file == file.get() ? m_feelers.erase(it) : std::next(it);
    if (m_endMarker.file == file.get()) m_endMarker = EndMarkerSearch{};
    if (m_statistics) {
        --(*m_statistics)[ScanStatistics::RawFilesIdentified];
        --(*m_statistics)[ScanStatistics::TotalFilesFound];
    }
}

void CRAWSearchController::EndSearch() {
    if (m_ringView) SizeWaitingFiles(true);
    m_waiting.clear();
    m_lastListedStream = nullptr;
    m_outer = nullptr;
    m_statistics = nullptr;
    m_ringView.reset();
    m_ring.reset();
    m_feelers.clear();
    m_endMarker = EndMarkerSearch{};
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_readAhead.clear();
    m_readAhead.shrink_to_fit();
    m_spare.reset();
}

}  // namespace quarra
