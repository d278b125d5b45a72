/*
 * Runs scans, lost-partition searches and saves of one opened source on a single worker thread
 * while a front end polls. Launch starts each job and clears the busy flag when the job ends. The
 * front end reads a snapshot through Progress, State and TakeEvents, all guarded by one mutex, and
 * asks for stops by level through RequestStop. The nested Observer acts as the engine's host and
 * scan callback, copying progress into the snapshot and posting events. A full or quick scan
 * leaves m_tree; FinishTree then reassembles and checks pictures, and StartSave writes the checked
 * files and a report.
 */
#include "scanflow/ScanSession.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <functional>

#include "log/Log.h"
#include "model/FileTypeTable.h"
#include "model/MyFileProperties.h"
#include "model/StringTable.h"
#include "model/TreeWalk.h"
#include "partsearch/LostPartitionSearcher.h"
#include "platform/Destination.h"
#include "recovery/FileContentReader.h"
#include "recovery/IsoMediaReassembly.h"
#include "recovery/JpegReassembly.h"
#include "recovery/RecoveryJobs.h"
#include "scan/IntelligentSearchCallback.h"
#include "scanflow/FileTypeFilter.h"
#include "scanflow/PictureValidation.h"
#include "scanflow/SaveReport.h"
#include "platform/FileOutput.h"
#include "storage/PartitionDevice.h"

namespace quarra {

namespace {

// Copies what the front end shows of each ranked partition into plain summaries, in the same order
// as the list.
std::vector<FoundPartitionSummary> Summarise(const FoundPartitionList& partitions) {
    std::vector<FoundPartitionSummary> out;
    for (const auto& p : partitions)
        out.push_back({p->FileSystemType, p->PartitionStartSector, p->TotalSectors, p->Rank, p->Suggested != 0,
                       p->GetVolumeLabel()});
    return out;
}

}  // namespace

// Receives the engine's progress on the worker thread and keeps the session's snapshot current.
class ScanSession::Observer : public IScanFlowHost, public IIntelligentSearchCallback {
public:
    explicit Observer(ScanSession& session) : m_session(session) {}

    // Full scan.
    IIntelligentSearchCallback* GetFullScanCallback() override { return this; }
    // Resets the time that OnPartitionsFound subtracts to get scanSeconds.
    void OnStart(uint64_t, uint64_t) override { m_started = std::chrono::steady_clock::now(); }
    // Progress is chunk index plus one, times 1000, capped at the device size. For example, chunk
    // 4 on a 3000-sector device gives min(3000, 5000) = 3000.
    void OnChunkDone(uint64_t chunkIndex) override {
        const uint64_t total = m_session.m_source.device->GetSectorCount();
        m_session.m_sectorsDone.store(std::min(total, (chunkIndex + 1) * uint64_t{1000}));
    }
    // The full scan ends on a StopScan request, while the directory builds below wait for
    // StopEverything.
    bool IsCancelled() override { return m_session.Stopping(StopScan); }
    // Statistics pass through the mutex because Progress reads them from the front end's thread.
    void GetScanStatistics(ScanStatistics& statistics) override {
        std::lock_guard lock(m_session.m_mutex);
        statistics = m_session.m_progress.statistics;
    }
    void SetScanStatistics(const ScanStatistics& statistics) override {
        std::lock_guard lock(m_session.m_mutex);
        m_session.m_progress.statistics = statistics;
    }

    // Scan flow.
    std::unique_ptr<IDIRBuildCallback> CreateDirBuildCallback() override {
        return std::make_unique<BuildProgress>(m_session);
    }
    // Called once the full scan returns. sectorsDone becomes the sectors actually scanned, and the
    // snapshot gets the final statistics, partition summaries and elapsed time.
    void OnPartitionsFound(const FoundPartitionList& partitions, const FullScanResult& scan) override {
        m_session.m_sectorsDone.store(scan.scannedSectors);
        {
            std::lock_guard lock(m_session.m_mutex);
            m_session.m_progress.statistics = scan.statistics;
            m_session.m_progress.partitions = Summarise(partitions);
            m_session.m_progress.scanSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        }
        if (scan.failed) m_session.Post({SessionEvent::StageFailed, 0, "the full scan failed: " + scan.failureText});
        // A scan stopped early records how far it got, in disk sectors, for the unreadable map. A
        // completed scan instead retries the failing areas, unless a stop has been requested
        // meanwhile.
        if (scan.stoppedEarly) {
            m_session.m_scanReached = m_session.DiskSectorOf(scan.scannedSectors);
            m_session.m_cutShort = true;
            m_session.Post({SessionEvent::ScanStopped, scan.scannedSectors, {}});
        } else if (!m_session.Stopping(StopScan)) {
            m_session.TrimAfterScan();
        }
        // ScanFinished is posted in every case, after ScanStopped when there was one.
        m_session.Post({SessionEvent::ScanFinished, scan.scannedSectors, {}});
        m_session.SetState(SessionState::BuildingTrees);
    }
    void OnPartitionsChosen(const std::vector<CSearchedPartitionInfo*>& chosen, bool suggestedInstead) override {
        if (suggestedInstead) m_session.Post({SessionEvent::SuggestedInstead, chosen.size(), {}});
    }
    void OnRecordsLost(uint64_t records) override { m_session.Post({SessionEvent::RecordsLost, records, {}}); }
    // Only stores the tree; FinishTree decides afterwards whether it is kept.
    void OnTreeBuilt(FileSystemTree top, IStorageDev*, const VolumeSelection*) override {
        m_session.m_tree = std::move(top);
    }

    // Directory builds: the stage and its position; only a stop of everything cancels them.
    class BuildProgress : public IDIRBuildCallback {
    public:
        explicit BuildProgress(ScanSession& session) : m_session(session) {}
        // Each stage starts its position at 0; the value from Answer tells the builder whether to
        // go on.
        int BeginStage(const std::u16string& text, int64_t range) override {
            std::lock_guard lock(m_session.m_mutex);
            m_session.m_progress.stageText = text;
            m_session.m_progress.stageRange = range;
            m_session.m_progress.stagePosition = 0;
            return Answer();
        }
        int Advance(int64_t delta) override {
            std::lock_guard lock(m_session.m_mutex);
            m_session.m_progress.stagePosition += delta;
            return Answer();
        }
        int SetPosition(int64_t position) override {
            std::lock_guard lock(m_session.m_mutex);
            m_session.m_progress.stagePosition = position;
            return Answer();
        }
        int FinishStage() override { return Answer(); }
        int Poll() override { return Answer(); }
        bool IsCancelled() override { return m_session.Stopping(StopEverything); }
        std::u16string GetText(int stringId) override { return GetString(stringId); }

    private:
        // -1 asks the builder to stop, and only StopEverything produces it, so a StopScan lets a
        // listing run to its end.
        int Answer() const { return m_session.Stopping(StopEverything) ? -1 : 0; }
        ScanSession& m_session;
    };

private:
    ScanSession& m_session;
    // Defaults to construction time in case OnStart is never called.
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

namespace {

// The save's progress into the session's counters; any stop cancels it.
class SaveProgress : public IFileRecoverCallback {
public:
    // The counters are references to the session's atomics, so Progress reads them while the save
    // runs.
    SaveProgress(std::atomic<uint32_t>& files, std::atomic<uint64_t>& bytes, std::function<bool()> stopping,
                 std::function<void(std::string_view)> current)
        : m_files(files), m_bytes(bytes), m_stopping(std::move(stopping)), m_current(std::move(current)) {}
    void BeginRecovery(int, uint64_t) override {}
    int FilesDone(int count) override {
        m_files += static_cast<uint32_t>(count);
        return Answer();
    }
    int BytesDone(uint64_t bytes) override {
        m_bytes += bytes;
        return Answer();
    }
    // Reverses an earlier BytesDone by subtracting from the same counter.
    void BytesUndone(int bytes) override { m_bytes -= static_cast<uint64_t>(bytes); }
    int FileStarted(std::string_view name) override {
        m_current(name);
        return Answer();
    }
    int Poll() override { return Answer(); }

private:
    // RunSave binds the stopping function to StopScan, the lowest stop level.
    int Answer() const { return m_stopping() ? RecoverCancel : 0; }
    std::atomic<uint32_t>& m_files;
    std::atomic<uint64_t>& m_bytes;
    std::function<bool()> m_stopping;
    std::function<void(std::string_view)> m_current;
};

}  // namespace

// Copies the global search settings; later changes to them do not reach this session.
ScanSession::ScanSession() : ScanSession(GetSearchSettings()) {}

ScanSession::ScanSession(const SearchSettings& settings) : m_settings(settings) {}

// Raises the stop to the highest level and then joins, so the worker's job never outlives the
// session.
ScanSession::~ScanSession() {
    RequestStop(StopEverything);
    if (m_worker.joinable()) m_worker.join();
}

// Refuses while busy or when a source is already open. On failure the partly filled source is
// reset and the state returns to Idle, so a later Open can start clean.
bool ScanSession::Open(const std::string& argument, SourceError& error) {
    if (IsBusy() || m_source.device != nullptr) {
        error.text = "a source is already open";
        return false;
    }
    SetState(SessionState::Opening);
    if (!OpenScanSource(argument, m_source, error)) {
        m_source = ScanSource{};
        SetState(SessionState::Idle);
        return false;
    }
    SetState(SessionState::Idle);
    return true;
}

// Wraps the caller's device in a mapped device the session owns; a device reporting 0 sectors is
// refused.
bool ScanSession::OpenDevice(IStorageDev* device, std::optional<VolumeSelection> volume) {
    if (IsBusy() || m_source.device != nullptr || device == nullptr || device->GetSectorCount() == 0) return false;
    m_ownMapped = std::make_unique<CMappedStorageDevice>(device);
    m_source.device = m_ownMapped.get();
    m_source.volume = volume;
    return true;
}

// Prefers the session's own mapped device, then the first analysed disk's; null when neither
// exists.
CMappedStorageDevice* ScanSession::MappedDevice() const {
    if (m_ownMapped) return m_ownMapped.get();
    return m_source.disks.empty() ? nullptr : m_source.disks.front().mapped.get();
}

// Maps a sector of the scanned device onto the mapped disk. The sector is unchanged when the
// device is that disk, or offset by the window's first sector when it is a partition window on it:
// sector 100 of a window at 2048 becomes 2148. The guard keeps the sum from overflowing.
uint64_t ScanSession::DiskSectorOf(uint64_t sector) const {
    if (m_source.device == MappedDevice()) return sector;
    if (auto* window = dynamic_cast<CPartitionDevice*>(m_source.device);
        window && window->GetBase() == MappedDevice() && sector <= UINT64_MAX - window->GetFirstSector())
        return window->GetFirstSector() + sector;
    // UINT64_MAX means no disk position, the same value Start sets m_scanReached to.
    return UINT64_MAX;  // not a stretch of one disk: the map says nothing of it
}

bool ScanSession::LoadUnreadableMap(const std::string& mapFile, std::string& error) {
    CMappedStorageDevice* mapped = MappedDevice();
    // Only allowed before a tree exists and when there is a mapped device to mark.
    if (IsBusy() || mapped == nullptr || m_tree) {
        error = "open the source first";
        return false;
    }
    // A mapfile of a disk of many terabytes in bad shape is a few megabytes.
    std::string text;
    // ReadSmallFile is given a limit of 64 MiB.
    if (const int err = ReadSmallFile(mapFile, 64u << 20, text); err != 0) {
        error = "cannot read " + mapFile + ": " + std::strerror(err);
        return false;
    }
    std::vector<SectorRange> ranges;
    if (!ParseDdrescueMap(text, ranges, error)) {
        error = mapFile + " is not a GNU ddrescue mapfile: " + error;
        return false;
    }
    const uint64_t total = mapped->GetSectorCount();
    // Ranges starting past the end are skipped and the rest are clipped: 100 sectors from sector
    // 990 on a 1000-sector device marks only 10.
    for (const SectorRange& r : ranges)
        if (r.first < total) mapped->Map().Mark(r.first, std::min(r.count, total - r.first), r.status);
    // The image holds zeros where the rescue tool could not read: there is nothing to trim.
    m_mapLoaded = true;
    // m_mapLoaded makes TrimAfterScan do nothing from now on.
    return true;
}

// Retries failing areas after a completed scan, unless a loaded map already describes them or
// nothing has failed.
void ScanSession::TrimAfterScan() {
    CMappedStorageDevice* mapped = MappedDevice();
    if (mapped == nullptr || m_mapLoaded || mapped->Map().Empty()) return;
    TrimLimits limits;
    // Bounded: a card that fails everywhere must not keep the user waiting longer than the scan did.
    const auto scanTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(Progress().scanSeconds));
    // The deadline is now plus the longer of the scan time and 30 seconds: a 10-second scan gets
    // 30 seconds, a 5-minute scan gets 5 minutes.
    limits.deadline = std::chrono::steady_clock::now() + std::max<std::chrono::steady_clock::duration>(
                                                             scanTime, std::chrono::seconds(30));
    // A StopScan request also ends the trim early.
    limits.stopping = [this] { return Stopping(StopScan); };
    // The areas stay as the scan left them when the device breaks off the trim.
    try {
        const uint64_t reads = mapped->TrimFailingAreas(limits);
        LogA(2, "trimmed the failing areas with %llu reads: %llu sectors unreadable",
             static_cast<unsigned long long>(reads), static_cast<unsigned long long>(mapped->Map().Total()));
    } catch (const std::exception& e) {
        LogA(2, "trimming the failing areas stopped: %s", e.what());
    }
}

// Records the total of unreadable sectors in the save outcome. Only when that total is nonzero
// does it write a ddrescue-style map, bounded by m_scanReached, into the destination. A write
// failure is logged and leaves no map name.
void ScanSession::KeepUnreadableMap(const CDirHandle& folder) {
    CMappedStorageDevice* mapped = MappedDevice();
    if (mapped == nullptr) return;
    SaveOutcome& out = m_saveOutcome;
    out.sourceUnreadableSectors = mapped->Map().Total();
    if (out.sourceUnreadableSectors == 0) return;
    const std::string text = FormatDdrescueMap(mapped->Map().Ranges(), mapped->GetSectorCount(), m_scanReached);
    std::string name;
    if (const int err = WriteUnreadableMap(folder, text, name); err != 0) {
        LogA(2, "cannot write the map of unreadable sectors: errno %d", err);
        return;
    }
    out.unreadableMapFile = name;
}

void ScanSession::SetState(SessionState state) {
    std::lock_guard lock(m_mutex);
    m_state = state;
}

SessionState ScanSession::State() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void ScanSession::Post(SessionEvent event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
}

// Moves out everything queued and empties the queue under the lock, so each event is handed out
// once.
std::vector<SessionEvent> ScanSession::TakeEvents() {
    std::lock_guard lock(m_mutex);
    std::vector<SessionEvent> out(std::make_move_iterator(m_events.begin()), std::make_move_iterator(m_events.end()));
    m_events.clear();
    return out;
}

// One consistent copy taken under the mutex, joined with the atomic counters. Unreadable sectors
// and failed reads are summed over the owned device and every analysed disk.
SessionProgress ScanSession::Progress() const {
    std::lock_guard lock(m_mutex);
    SessionProgress p = m_progress;
    p.state = m_state;
    p.sectorsDone = m_sectorsDone.load();
    p.positionsDone = m_positionsDone.load();
    p.sectorsTotal = m_source.device ? m_source.device->GetSectorCount() : 0;
    p.filesSaved = m_filesSaved.load();
    p.bytesSaved = m_bytesSaved.load();
    auto add = [&p](const CMappedStorageDevice* d) {
        if (!d) return;
        p.unreadableSectors += d->Map().Total();
        p.failedReads += d->FailedReads();
        p.failedReadSeconds += d->FailedReadSeconds();
    };
    add(m_ownMapped.get());
    for (const AnalyzedDisk& disk : m_source.disks) add(disk.mapped.get());
    return p;
}

// Stop levels only rise. The compare-exchange retries when another thread changed the value and
// ends once the stored level is already as high, so StopScan after StopEverything leaves
// StopEverything. Only the Start functions reset it.
void ScanSession::RequestStop(StopLevel level) {
    int current = m_stop.load();
    while (current < level && !m_stop.compare_exchange_weak(current, level)) {
    }
}

bool ScanSession::IsBusy() const { return m_busy.load(); }

bool ScanSession::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Returns false when the timeout passes while a job is still running.
    return m_finished.wait_for(lock, timeout, [this] { return !m_busy.load(); });
}

void ScanSession::Wait() {
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [this] { return !m_busy.load(); });
}

CFileSystemNode* ScanSession::Tree() const {
    const SessionState state = State();
    // The tree is visible only in Ready or StoppedEarly, so it is hidden during builds and saves.
    return state == SessionState::Ready || state == SessionState::StoppedEarly ? m_tree.get() : nullptr;
}

bool ScanSession::HasFailure() const {
    std::lock_guard lock(m_mutex);
    return !m_progress.failure.empty();
}

// Stores the text where HasFailure sees it and posts it as StageFailed; setting the state is left
// to the caller.
void ScanSession::Fail(const std::string& text) {
    LogA(4, "scan session failed: %s", text.c_str());
    {
        std::lock_guard lock(m_mutex);
        m_progress.failure = text;
    }
    Post({SessionEvent::StageFailed, 0, text});
}

void ScanSession::Launch(SessionState state, std::function<void()> job) {
    // Joins the previous worker, which callers have already found not busy, before starting the
    // next job.
    if (m_worker.joinable()) m_worker.join();
    m_busy.store(true);
    SetState(state);
    m_worker = std::thread([this, job = std::move(job)] {
        // The scan reads the settings it was given, whatever a front end changes meanwhile.
        ScopedSearchSettings use(m_settings);
        try {
            // Any exception from the job records a failure and ends in the Failed state.
            job();
        } catch (const std::exception& e) {
            Fail(std::string("unexpected error: ") + e.what());
            SetState(SessionState::Failed);
        } catch (...) {
            Fail("unexpected error");
            SetState(SessionState::Failed);
        }
        // busy is cleared under the mutex before notifying, so Wait and WaitFor cannot miss the
        // change between checking their predicate and starting to wait.
        std::lock_guard lock(m_mutex);
        m_busy.store(false);
        m_finished.notify_all();
    });
}

bool ScanSession::Start(const ScanOptions& options) {
    // Once a tree exists a new scan is refused.
    if (IsBusy() || m_source.device == nullptr || m_tree) return false;
    m_options = options;
    m_cutShort = false;
    m_scanReached = UINT64_MAX;
    // Pictures and media by default; the types the user named whatever the mode.
    m_settings.RawTypeSelection.clear();
    const CFileTypeTable& table = GetFileTypeTable();
    if (options.allTypes) {
        table.AppendAllTypes(m_settings.RawTypeSelection);
    } else {
        table.AppendGroupTypes(FileGroupGraphics, m_settings.RawTypeSelection);
        table.AppendGroupTypes(FileGroupMultimedia, m_settings.RawTypeSelection);
    }
    // Named types are appended only when absent, so a type already in a group is not listed twice.
    for (int type : options.namedTypes)
        if (std::find(m_settings.RawTypeSelection.begin(), m_settings.RawTypeSelection.end(), type) ==
            m_settings.RawTypeSelection.end())
            m_settings.RawTypeSelection.push_back(type);
    // Quick mode has no full scan, so it starts directly in BuildingTrees.
    Launch(options.mode == ScanMode::Quick ? SessionState::BuildingTrees : SessionState::Scanning,
           [this] { RunScan(); });
    return true;
}

void ScanSession::RunScan() {
    // The observer lives on the worker's stack for the whole job.
    Observer observer(*this);
    if (m_options.mode == ScanMode::Quick)
        RunQuick(observer);
    else
        RunFull(observer);
    FinishTree();
}

void ScanSession::FinishTree() {
    // Does nothing when the job already set Failed. A missing tree becomes a failure with a
    // reason, unless a failure text is already recorded.
    if (State() == SessionState::Failed) return;
    // The second level keeps nothing, also when a listing it cut short returned what it had so far.
    if (Stopping(StopEverything)) m_tree.reset();
    if (!m_tree) {
        if (Stopping(StopEverything)) {
            Fail("stopped before anything was built");
        } else if (!HasFailure()) {
            Fail("no tree could be built");
        }
        SetState(SessionState::Failed);
        return;
    }
    // Deleted pictures that break where they lie are joined from free clusters, after the scan.
    {
        std::lock_guard lock(m_mutex);
        m_progress.stageText = GetString(StrCheckingDeletedPictures);
        m_progress.stagePosition = m_progress.stageRange = 0;
    }
    // Shared by the three passes; it returns false to stop a pass, which happens only on
    // StopEverything.
    const auto stageProgress = [this](size_t done, size_t total) {
        std::lock_guard lock(m_mutex);
        m_progress.stagePosition = int64_t(done);
        m_progress.stageRange = int64_t(total);
        return !Stopping(StopEverything);
    };
    std::vector<JpegReassemblyOutcome> reassembled =
        ReassembleFragmentedJpegs(m_tree.get(), m_source.device, {}, stageProgress);
    // Deleted MP4/MOV clips likewise, joined only where their boxes and NAL lengths prove it.
    const std::vector<JpegReassemblyOutcome> clips =
        ReassembleFragmentedIsoMedia(m_tree.get(), m_source.device, reassembled, {}, stageProgress);
    // MarkDamagedPictures receives the joined JPEGs and clips together.
    reassembled.insert(reassembled.end(), clips.begin(), clips.end());
    // Pictures that still do not decode to their end are listed and saved as damaged, never as whole.
    {
        std::lock_guard lock(m_mutex);
        m_progress.stageText = GetString(StrCheckingPictures);
        m_progress.stagePosition = m_progress.stageRange = 0;
    }
    MarkDamagedPictures(m_tree.get(), m_source.device, reassembled, stageProgress);
    // Statistics are recomputed because the passes may have changed the tree.
    m_tree->RecomputeStatistics();
    Post({SessionEvent::TreeReady, 0, {}});
    // A stop that came after the last sector was read left nothing out.
    SetState(m_cutShort ? SessionState::StoppedEarly : SessionState::Ready);
}

// Passes on the front end's partition indices and rank-only flag. The kept candidates go to
// m_candidates for StartBuildFound, and suggested partitions are built when nothing matches.
void ScanSession::RunFull(Observer& observer) {
    ScanFlowOptions options;
    options.partitionsToBuild = m_options.foundPartitions;
    options.rankOnly = m_options.rankOnly;
    options.keep = &m_candidates;
    options.applyFileTypeFilter = !m_options.allFiles;
    options.buildSuggestedWhenNoMatch = true;
    const VolumeSelection* volume = m_source.volume ? &*m_source.volume : nullptr;
    // A stop of everything during a directory build discards the whole result.
    if (!BuildRootFileNode(m_source.device, m_source.records, volume, observer, options)) m_tree.reset();
}

// Reads existing file systems without a full scan. When lost partitions are named, only those are
// read, by index into the last search's results and as whole volumes.
void ScanSession::RunQuick(Observer& observer) {
    m_tree = MakeTopNode();
    if (!m_options.lostPartitions.empty()) {
        const std::vector<LostPartitionInfo> lost = LostPartitions();
        std::vector<SourceVolume> volumes;
        for (size_t i : m_options.lostPartitions) {
            if (i >= lost.size()) {
                // Indices count from 0 but the message counts from 1: index 2 reports lost
                // partition 3.
                Fail("there is no lost partition " + std::to_string(i + 1));
                m_tree.reset();
                return;
            }
            volumes.push_back({lost[i].device.get(), lost[i].fileSystemType, lost[i].startSector});
        }
        AddVolumeTrees(observer, volumes, false, true);
        return;
    }
    AddVolumeTrees(observer, m_source.Volumes(), false, false);
    // An empty tree not caused by a stop posts VolumeNotRecognised when no volume of the source
    // had a known file-system type.
    if (m_tree && m_tree->GetFirstChild() == nullptr && !Stopping(StopScan)) {
        bool recognised = false;
        for (const SourceVolume& v : m_source.Volumes()) recognised |= v.fileSystemType != FsTypeNone;
        if (!recognised) Post({SessionEvent::VolumeNotRecognised, 0, {}});
    }
}

// Reads volumes of the source through their own file systems and moves what they hold under the
// tree.
void ScanSession::AddVolumeTrees(Observer& observer, const std::vector<SourceVolume>& volumes, bool exFatOnly,
                                 bool whole) {
    // exFatOnly skips other types and also ignores StopScan.
    for (const SourceVolume& volume : volumes) {
        if (exFatOnly && volume.fileSystemType != FsTypeExFat) continue;
        // A first stop keeps the volumes read so far.
        if (Stopping(StopScan) && !exFatOnly) {
            m_cutShort = true;
            break;
        }
        std::unique_ptr<IDIRBuildCallback> progress = observer.CreateDirBuildCallback();
        FileSystemTree found;
        uint64_t lost = 0;
        const ExistingTreeResult result =
            whole ? BuildWholeVolumeTree(volume.window, volume.fileSystemType, progress.get(), found, &lost)
                  : BuildExistingFileSystemTree(volume.window, volume.fileSystemType, progress.get(), found, &lost);
        if (lost > 0) Post({SessionEvent::RecordsLost, lost, {}});
        // A cancelled build discards the whole session tree, not just this volume.
        if (result == ExistingTreeResult::Cancelled) {
            m_tree.reset();
            return;
        }
        // Results other than Built and Cancelled skip the volume silently.
        if (result != ExistingTreeResult::Built) continue;
        // Built on the volume's window, read through the scanned device.
        ShiftDeviceLocations(found.get(), volume.firstSector);
        // Children move one at a time from the volume's root to the session tree, filtered unless
        // all files are wanted; the emptied root is freed along with found.
        while (CFileNode* child = found->GetFirstChild()) {
            found->RemoveChild(child);
            if (m_options.allFiles || ApplyFileTypeFilter(child, m_settings.RawTypeSelection))
                m_tree->AppendChild(child);
            else
                DeleteSubtree(child);
        }
    }
}

namespace {

// The search's progress into the session's counters; any stop ends it.
class LostSearchProgress : public IPartitionSearchCallback {
public:
    LostSearchProgress(std::atomic<uint64_t>& done, std::function<void(uint64_t)> total,
                       std::function<bool()> stopping, std::function<void(const LostPartitionInfo&)> found)
        : m_done(done), m_total(std::move(total)), m_stopping(std::move(stopping)), m_found(std::move(found)) {}
    // Each step adds one to the session's position counter, read by Progress.
    void StepOne() override { ++m_done; }
    bool IsCancelled() override { return m_stopping(); }
    void SetStep(int64_t) override {}
    void Start(uint64_t, uint64_t total) override { m_total(total); }
    void OnPartitionFound(const LostPartitionInfo& record) override { m_found(record); }

private:
    std::atomic<uint64_t>& m_done;
    std::function<void(uint64_t)> m_total;
    std::function<bool()> m_stopping;
    std::function<void(const LostPartitionInfo&)> m_found;
};

}  // namespace

bool ScanSession::StartLostSearch() {
    if (IsBusy() || m_source.device == nullptr) return false;
    // Resets the stop level so a stop from an earlier job does not cancel this search.
    m_stop.store(0);
    Launch(SessionState::SearchingPartitions, [this] { RunLostSearch(); });
    return true;
}

void ScanSession::RunLostSearch() {
    // Previous results are cleared first; the new positionsTotal arrives through the callback's
    // Start.
    m_positionsDone.store(0);
    {
        std::lock_guard lock(m_mutex);
        m_lost.clear();
        m_progress.positionsTotal = 0;
    }
    // Images and disks that answer no geometry get 255 heads and 63 sectors, the common one.
    DiskGeometry geometry;
    // Geometry is queried only from the analysed disk whose raw or mapped device is the one
    // scanned; otherwise the defaults stay.
    for (const AnalyzedDisk& d : m_source.disks)
        if (d.disk.get() == m_source.device || d.mapped.get() == m_source.device) d.disk->QueryGeometry(geometry);
    LostSearchProgress progress(
        m_positionsDone,
        [this](uint64_t total) {
            std::lock_guard lock(m_mutex);
            m_progress.positionsTotal = total;
        },
        [this] { return Stopping(StopScan); },
        [this](const LostPartitionInfo& r) { Post({SessionEvent::PartitionFound, r.startSector, {}}); });
    std::vector<LostPartitionInfo> lost =
        SearchLostPartitions(m_source.device, geometry.TracksPerCylinder, geometry.SectorsPerTrack, &progress);
    const size_t count = lost.size();
    {
        std::lock_guard lock(m_mutex);
        m_lost = std::move(lost);
    }
    Post({SessionEvent::PartitionsSearched, count, {}});
    SetState(SessionState::Idle);
}

bool ScanSession::StartBuildFound(const std::vector<size_t>& partitions) {
    // Needs candidates kept by an earlier full scan. Every index is checked before anything
    // starts, so one bad index rejects the whole request.
    if (IsBusy() || m_candidates.controllers.empty() || partitions.empty()) return false;
    for (size_t i : partitions)
        if (i >= m_candidates.partitions.size()) return false;
    m_stop.store(0);
    m_cutShort = false;
    Launch(SessionState::BuildingTrees, [this, partitions] { RunBuildFound(partitions); });
    return true;
}

void ScanSession::RunBuildFound(const std::vector<size_t>& partitions) {
    Observer observer(*this);
    // The old tree is dropped first, so a cancelled build leaves no tree and FinishTree reports
    // the failure.
    m_tree.reset();
    std::vector<CSearchedPartitionInfo*> chosen;
    // Indices refer to the ranked list in m_candidates, and the tree index there keeps counting
    // from the earlier scan.
    for (size_t i : partitions) chosen.push_back(m_candidates.partitions[i].get());
    ScanFlowOptions options;
    options.applyFileTypeFilter = !m_options.allFiles;
    FileSystemTree top = MakeTopNode();
    // A cancelled build discards every tree of this request.
    if (BuildChosenPartitions(m_candidates, chosen, m_source.device, observer, options, top.get())) {
        top->RecomputeStatistics();
        m_tree = std::move(top);
    }
    FinishTree();
}

std::vector<LostPartitionInfo> ScanSession::LostPartitions() const {
    std::lock_guard lock(m_mutex);
    return m_lost;
}

// The first problem found wins. The checks run in order: destination on a source path unless
// forced, a file in the way, folder creation, writability, then free space against the checked
// size when a tree exists.
DestinationCheck ScanSession::CheckDestination(const std::string& destination, bool force) const {
    DestinationCheck check;
    for (const std::string& path : m_source.paths) {
        if (!force && IsDestinationOnSource(destination, path)) {
            check.result = DestinationCheck::OnSource;
            check.source = path;
            return check;
        }
    }
    if (!(check.inTheWay = FileInTheWay(destination)).empty()) {
        check.result = DestinationCheck::NotAFolder;
        return check;
    }
    std::vector<std::string> created;
    if ((check.error = CreateFolderPath(destination, &created)) != 0) {
        check.result = DestinationCheck::CannotCreate;
    } else if ((check.error = ProbeWritable(destination)) != 0) {
        check.result = DestinationCheck::NotWritable;
    } else if (m_tree) {
        NodeStatistics selected;
        m_tree->GetStatistics(selected);
        check.freeBytes = FreeBytesAt(destination);
        // Too little space is not reported when forced.
        if (check.freeBytes < selected.checkedSize && !force) check.result = DestinationCheck::TooLittleSpace;
    }
    // A run that stops before saving leaves no empty folders behind.
    if (!m_tree || check.result != DestinationCheck::Ok) RemoveCreatedFolders(created);
    return check;
}

bool ScanSession::StartSave(const std::string& destination) {
    if (IsBusy() || Tree() == nullptr) return false;
    // The state before saving is restored afterwards, so the tree stays available for another
    // save.
    const SessionState after = State();
    NodeStatistics selected;
    m_tree->GetStatistics(selected);
    {
        std::lock_guard lock(m_mutex);
        m_progress.filesToSave = selected.checkedFileCount;
        m_progress.bytesToSave = selected.checkedSize;
        m_progress.currentFile.clear();
    }
    m_filesSaved.store(0);
    m_bytesSaved.store(0);
    // A stop asked during the scan must not cancel the save that follows it.
    m_stop.store(0);
    m_saveOutcome = SaveOutcome{};
    Launch(SessionState::Saving, [this, destination, after] {
        // What breaks a save off ends the save, not the session: the found files stay, to be saved
        // elsewhere.
        try {
            RunSave(destination);
        } catch (const std::exception& e) {
            SaveFailed(std::string("the save failed: ") + e.what());
        } catch (...) {
            SaveFailed("the save failed");
        }
        Post({SessionEvent::SaveFinished, 0, {}});
        SetState(after);
    });
    return true;
}

void ScanSession::SaveFailed(const std::string& text) {
    LogA(4, "%s", text.c_str());
    m_saveOutcome.failure = text;
    Post({SessionEvent::StageFailed, 0, text});
}

// Opens the destination, reserves the report's space, saves the files, then writes the unreadable
// map and the report. A destination error stops everything after it.
void ScanSession::RunSave(const std::string& destination) {
    SaveProgress progress(
        m_filesSaved, m_bytesSaved, [this] { return Stopping(StopScan); },
        [this](std::string_view name) {
            std::lock_guard lock(m_mutex);
            m_progress.currentFile.assign(name);
        });
    SaveOutcome& out = m_saveOutcome;
    CDirHandle folder;
    if (const int err = folder.OpenPath(destination, true); err != 0) {
        out.destinationError = err;
        LogA(2, "cannot write into the destination: errno %d", err);
        return;
    }
    // The report's room is taken first: the files may fill the destination.
    CSaveReport report;
    uint64_t files = 0, pathBytes = 0;
    // Counts checked files, folders excluded, and the lengths of their paths to size the
    // reservation.
    ForEachBreadthFirst(m_tree.get(), [&](CFileNode* node) {
        const IFileProperties* p = node->GetFileProperties();
        if (p == nullptr || IsFolderNode(node) || p->GetCheckState() != CheckStateChecked) return;
        ++files;
        pathBytes += PathBelowFileSystem(*node).size();
    });
    // A failed reservation is only logged, and the save goes on.
    if (const int err = report.Reserve(folder, files, pathBytes); err != 0)
        LogA(2, "no room could be reserved for the report: errno %d", err);
    SaveCheckedFiles(progress, destination);
    if (out.destinationError) return;
    KeepUnreadableMap(folder);
    out.reportError = report.Write(out);
    out.reportName = report.TextName();
    if (out.reportError) LogA(4, "the report could not be written: errno %d", out.reportError);
}

// Saves each top-level file system that is not unchecked as one job. A destination error, a cancel
// or a full destination ends the loop, and the results of earlier jobs stay in the outcome.
void ScanSession::SaveCheckedFiles(IFileRecoverCallback& progress, const std::string& destination) {
    SaveOutcome& out = m_saveOutcome;
    for (CFileNode* fs = m_tree->GetFirstChild(); fs != nullptr; fs = fs->GetNextSibling()) {
        IFileProperties* p = fs->GetFileProperties();
        if (p == nullptr || p->GetCheckState() == CheckStateUnchecked) continue;
        CRecoverTreeJob job(&progress, m_source.device, fs, destination);
        job.Run();
        const TreeJobResult& result = job.Result();
        if (result.destinationError) {
            out.destinationError = result.destinationError;
            LogA(2, "cannot write into the destination: errno %d", result.destinationError);
            return;
        }
        out.counts.Add(result.counts);
        out.files.insert(out.files.end(), result.files.begin(), result.files.end());
        out.writeError = result.writeError;
        if (result.status == RecoverCancelled) {
            out.cancelled = true;
            return;
        }
        if (result.destinationFull) {
            out.destinationFull = true;
            return;
        }
    }
}

int64_t ScanSession::ReadFileContents(const CFileNode& node, uint64_t offset, uint8_t* buffer, size_t length) const {
    // Returns -1 while a job runs, without a source, or when the node cannot be opened; otherwise
    // the result of the reader's Read.
    if (IsBusy() || m_source.device == nullptr) return -1;
    CFileContentReader reader(m_source.device);
    if (!reader.Open(node)) return -1;
    return reader.Read(offset, buffer, length);
}

}  // namespace quarra
