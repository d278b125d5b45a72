/*
 * Drives the lost-partition search: SetDisk, AddProber and SetAlgorithms must come before Run,
 * which probes every 1 MiB boundary first and then the merged cylinder positions of the 255-head,
 * 240-head and optional disk-geometry walks. Each position is read into one shared sector buffer
 * and offered to the probers in order, and the first that accepts fills the shared record and
 * reports it to the callback. SearchLostPartitions wires this up with the three probers and
 * collects the reports through a forwarding callback. It then drops volumes whose start matches a
 * partition-table entry and sorts the rest by start sector.
 */
#include "partsearch/LostPartitionSearcher.h"

#include <algorithm>

#include "storage/PartitionTable.h"

namespace quarra {

void CLostPartitionSearcher::SetDisk(IStorageDev* disk) {
    m_disk = disk;
    m_diskSectors = disk ? disk->GetSectorCount() : 0;
}

void CLostPartitionSearcher::SetAlgorithms(uint64_t heads, uint64_t sectorsPerTrack) {
    // Until this runs m_aligned stays null, and Run then returns at once.
    m_aligned = std::make_unique<CPartitionSearchAligned>(m_diskSectors);
    m_algorithms.push_back(std::make_unique<CPartitionSearchAccordingTo255Head>(m_diskSectors));
    m_algorithms.push_back(std::make_unique<CPartitionSearchAccordingTo240Head>(m_diskSectors));
    // Geometry fields are 32-bit on every source; anything wider is not a geometry.
    if (heads != 0 && sectorsPerTrack != 0 && heads <= UINT32_MAX && sectorsPerTrack <= UINT32_MAX)
        m_algorithms.push_back(
            std::make_unique<CPartitionSearchCustomTracksAndSectors>(m_diskSectors, heads, sectorsPerTrack));
}

uint64_t CLostPartitionSearcher::NextMergedPosition(int64_t& last) {
    IPartitionSearchAlgorithm* best = nullptr;
    for (const auto& a : m_algorithms) {
        while (int64_t(a->CurrentPosition()) <= last) a->NextPosition();
        if (!best || a->CurrentPosition() < best->CurrentPosition()) best = a.get();
    }
    // Reached only when there are no cylinder walks; Run treats the result as past the disk end.
    if (!best) return UINT64_MAX;
    const uint64_t position = best->NextPosition();
    last = int64_t(position);
    return position;
}

bool CLostPartitionSearcher::ProbeSector(uint64_t at) {
    // Positions past the disk end and sectors that cannot be read are skipped without a report;
    // Run ignores the result.
    if (at >= m_diskSectors || !m_disk->ReadSectors(m_sector, at, 1)) return false;
    for (IPartitionFileSystemSearchController* prober : m_probers) {
        // Prober order matters: the first to accept wins, and the later probers are not asked.
        if (!prober->Probe(m_sector, at, m_record)) continue;
        if (m_callback) m_callback->OnPartitionFound(m_record);
        return true;
    }
    return false;
}

void CLostPartitionSearcher::Run(IPartitionSearchCallback* callback) {
    m_finished = false;
    m_callback = callback;
    if (!m_disk || !m_aligned) {
        m_finished = true;
        return;
    }
    const CPartitionSearchCylinders* custom = nullptr;
    // The progress total sums the step counts of all walks; the loops below call StepOne once per
    // pass, including the pass that ends a phase.
    uint64_t total = m_aligned->GetStepCount();
    for (const auto& a : m_algorithms) {
        total += a->GetStepCount();
        if (a->GetAlgorithmKind() == SearchKindCustom) custom = a.get();
    }
    for (IPartitionFileSystemSearchController* prober : m_probers) {
        prober->SetDisk(m_disk);
        prober->BeginProbing();
    }
    if (callback) {
        callback->Start(0, total);
        callback->SetStep(1);
    }
    const auto cancelled = [&] { return callback && callback->IsCancelled(); };
    // 1 MiB boundaries first: where every recent tool puts partitions.
    for (;;) {
        // A cancelled run returns here with m_finished set, without calling EndProbing.
        if (cancelled()) {
            m_finished = true;
            return;
        }
        if (callback) callback->StepOne();
        const uint64_t at = m_aligned->NextPosition();
        // Positions come as 0, 2048, 4096 and so on; the first one at or past the disk end ends
        // this phase.
        if (at >= m_diskSectors) break;
        ProbeSector(at);
    }
    // A cylinder position divisible by 2048 was already read in the aligned phase, so probing it
    // again would report the same volume twice.
    const auto probedAlready = [](uint64_t at) { return at % CPartitionSearchAligned::kAlignment == 0; };
    int64_t last = -1;
    for (;;) {
        if (cancelled()) {
            m_finished = true;
            return;
        }
        if (callback) callback->StepOne();
        const uint64_t at = NextMergedPosition(last);
        if (at >= m_diskSectors) break;
        if (!probedAlready(at)) ProbeSector(at);
        // With the disk's own geometry, the sector one track past each merged position is tried as
        // well. For example, with a 255×63 geometry, position 16065 also probes 16128.
        if (custom) {
            const uint64_t track = at + custom->SectorsPerTrack();
            if (!probedAlready(track)) ProbeSector(track);
        }
    }
    // Reached only when both phases ran up to the disk end.
    for (IPartitionFileSystemSearchController* prober : m_probers) prober->EndProbing();
    m_finished = true;
}

namespace {

// Keeps the records and passes everything on.
class CollectingCallback : public IPartitionSearchCallback {
public:
    // m_next may be null; each override then does only its own part.
    explicit CollectingCallback(IPartitionSearchCallback* next) : m_next(next) {}
    void StepOne() override {
        if (m_next) m_next->StepOne();
    }
    bool IsCancelled() override { return m_next && m_next->IsCancelled(); }
    void SetStep(int64_t step) override {
        if (m_next) m_next->SetStep(step);
    }
    void Start(uint64_t first, uint64_t total) override {
        if (m_next) m_next->Start(first, total);
    }
    void OnPartitionFound(const LostPartitionInfo& record) override {
        // The record is copied, and the copy shares its device window, before it is passed on.
        records.push_back(record);
        if (m_next) m_next->OnPartitionFound(record);
    }
    std::vector<LostPartitionInfo> records;

private:
    IPartitionSearchCallback* m_next;
};

}  // namespace

std::vector<LostPartitionInfo> SearchLostPartitions(IStorageDev* disk, uint64_t heads, uint64_t sectorsPerTrack,
                                                    IPartitionSearchCallback* callback) {
    // A null disk gives an empty list, and the callback is never called.
    if (!disk) return {};
    CLostPartitionSearcher engine;
    engine.SetDisk(disk);
    engine.AddProber(&engine.FatProber());
    engine.AddProber(&engine.NtfsProber());
    engine.AddProber(&engine.ExFatProber());
    engine.SetAlgorithms(heads, sectorsPerTrack);
    CollectingCallback collector(callback);
    engine.Run(&collector);

    DiskPartitionList table;
    // Table entries are matched by first sector only, so a found volume with that start is dropped
    // whatever its size or type.
    CPartitionTableAnalyze().AnalyzePartitions(*disk, table);
    std::vector<LostPartitionInfo> lost;
    for (LostPartitionInfo& r : collector.records) {
        const bool listed = std::any_of(table.begin(), table.end(),
                                        [&](const DiskPartition& p) { return p.firstSector == r.startSector; });
        if (!listed) lost.push_back(std::move(r));
    }
    // Volumes arrive aligned phase first, so they need sorting; records with the same start keep
    // the order they were found in.
    std::stable_sort(lost.begin(), lost.end(), [](const LostPartitionInfo& a, const LostPartitionInfo& b) {
        return a.startSector < b.startSector;
    });
    return lost;
}

}  // namespace quarra
