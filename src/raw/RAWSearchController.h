#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "raw/AnalyserFactory.h"
#include "model/FoundFileSet.h"
#include "raw/IRawFileAnalyser.h"
#include "scan/IFileSystemSearchController.h"
#include "scan/ScanStatistics.h"

namespace quarra {

// Finds files by their content: offers the start of every sector to the analysers of the selected
// types and has each recognised file's analyser size it, either while the scan runs (streamed
// analysers, through sector feelers and the end-marker search) or once the ring of recent chunks holds
// enough following data. A file enters the found-file set once the ring has moved past its first
// chunk, in start order; one that starts inside an earlier file whose size is known (an Exif
// thumbnail in a JPEG, a picture stored in a ZIP) is part of that file and is never listed. A format
// laid out by offsets (TIFF) holds only the files its offsets place; before any other it is cut back.
//
// Chunks must arrive in ascending order, contiguous from sector 0.
class CRAWSearchController : public IFileSystemSearchController {
public:
    static constexpr int RingChunks = 20;
    static constexpr int MaxPatternLength = 64;

    CRAWSearchController();
    ~CRAWSearchController() override;

    void SetStorageDevice(IStorageDev* device) override { m_device = device; }
    void SetChunkSectors(int sectors) override { m_chunkSectors = sectors > 0 ? uint32_t(sectors) : 0; }
    // Builds the analysers of the selected types of the search settings, then starts as below.
    void BeginSearch() override;
    // Starts a search with the given analysers (first match wins, in list order).
    void BeginSearch(AnalyserList analysers);
    void EndSearch() override;
    int SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) override;
    void CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>& /*partitions*/) override {}
    void SetFoundFileSet(CFoundFileSet* foundFiles) override { m_foundFiles = foundFiles; }
    int GetControllerKind() override { return ControllerKindRAW; }

    // Services for streamed analysers.
    // Asks for OnSectorFeeler of file's analyser when sector arrives, with sectorCount sectors of data.
    // Dropped when that sector already has a feeler.
    void AddSectorFeeler(uint64_t sector, uint32_t sectorCount, CRawFileInfo* file, int parameter);
    // Replaces the current end-marker search (the previous file is not told). Looks for pattern (and,
    // when given, secondPattern of the same length) from firstSearchedSector on, giving up maxDistance
    // bytes after the file's start. length is 1..64.
    void SetEndMarkerSearch(const uint8_t* pattern, int length, uint64_t maxDistance, uint64_t firstSearchedSector,
                            CRawFileInfo* file, const uint8_t* secondPattern = nullptr);

    const AnalyserList& GetAnalysers() const { return m_analysers; }
    // Feelers found behind the current sector and dropped (an analyser asked for a sector already past).
    uint64_t GetStaleFeelerCount() const { return m_staleFeelers; }

private:
    struct SectorFeeler {
        uint32_t sectorCount = 0;
        CRawFileInfo* file = nullptr;
        int parameter = 0;
    };
    struct EndMarkerSearch {
        std::array<uint8_t, MaxPatternLength> pattern{};
        std::array<uint8_t, MaxPatternLength> secondPattern{};
        int length = 0;
        int secondLength = 0;
        CRawFileInfo* file = nullptr;
        uint64_t maxDistance = 0;
        uint64_t firstSector = 0;
    };
    // The recent chunks of the scan, looked at in place by the sizing reads.
    class SectorRing;
    // What ComputeSize reads: the ring, reporting the scanned device's size.
    class RingView;

    void ProcessChunk(uint64_t first, uint32_t count, ScanStatistics* statistics);
    void RecognizeSector(const uint8_t* data, uint64_t sector, ScanStatistics* statistics);
    // End-marker search and sector feelers of one sector; sectorsAvailable counts the sectors from data
    // to the end of what lies in memory (the search may look past the sector).
    void FinishSector(uint64_t sector, const uint8_t* data, uint64_t sectorsAvailable);
    void SearchEndMarker(uint64_t sector, const uint8_t* data);
    void EndEndMarkerSearch(uint64_t bytePosition, int reason);
    void RunSectorFeelers(uint64_t sector, const uint8_t* data, uint64_t sectorsAvailable);
    // Sizes the files that start in the oldest chunk of a full ring (all: every file held) and moves
    // them to the found-file set, dropping those that lie inside an earlier file.
    void SizeWaitingFiles(bool all);
    // Whether file lies inside a listed file that holds it; cuts back a file laid out by offsets that
    // does not place it there.
    bool IsHidden(const CRawFileInfo& file);
    // Forgets a file that is not listed: its feelers and end-marker search go with it.
    void DropFile(std::unique_ptr<CRawFileInfo> file);
    // The end of a file whose size is known, as a device byte offset; 0 when it covers nothing.
    uint64_t CoveredEnd(const CRawFileInfo& file) const;
    void BuildDispatchIndex();

    IStorageDev* m_device = nullptr;
    uint32_t m_chunkSectors = 0;
    CFoundFileSet* m_foundFiles = nullptr;

    AnalyserList m_analysers;
    // Per first byte, the analysers that may recognise a sector starting with it, in list order.
    std::array<std::vector<IRawFileAnalyser*>, 256> m_dispatch;

    std::map<uint64_t, SectorFeeler> m_feelers;
    EndMarkerSearch m_endMarker;
    bool m_notFirstChunk = false;
    uint64_t m_nextSector = 0;  // sector that the next chunk is expected to start with
    uint32_t m_previousCount = 0;
    uint64_t m_deviceSectors = 0;
    uint64_t m_staleFeelers = 0;

    std::unique_ptr<SectorRing> m_ring;
    std::unique_ptr<RingView> m_ringView;
    // Recognised files not yet in the found-file set, in start order.
    std::deque<std::unique_ptr<CRawFileInfo>> m_waiting;
    // Device byte offset up to which a file of known size reaches: no file starts below it. Recognition
    // looks at the furthest such end seen so far; listing, at that of the files listed before.
    uint64_t m_coveredEnd = 0;
    uint64_t m_listedEnd = 0;
    CRawFileInfo* m_lastListedStream = nullptr;  // its size may still grow
    // The listed file that reaches m_listedEnd, and how far the files before it reach.
    CRawFileInfo* m_outer = nullptr;
    uint64_t m_outerBefore = 0;
    uint64_t m_maxFileSize = 0;
    ScanStatistics* m_statistics = nullptr;
    // One look-back sector, the chunk, one zero guard sector.
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_readAhead;
    std::unique_ptr<CRawFileInfo> m_spare;
};

}  // namespace quarra
