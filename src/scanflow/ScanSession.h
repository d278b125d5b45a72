#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/FileSystemNode.h"
#include "model/SearchSettings.h"
#include "partsearch/LostPartitionInfo.h"
#include "recovery/RecoveryWriter.h"
#include "scan/ScanStatistics.h"
#include "scanflow/FileSelection.h"
#include "scanflow/ScanSource.h"
#include "storage/MappedStorageDevice.h"

namespace quarra {

enum class SessionState {
    Idle,           // nothing opened yet
    Opening,        // a source is being opened
    SearchingPartitions,  // the lost-partition search probes where partitions usually start
    Scanning,       // the full scan reads the source
    BuildingTrees,  // file systems are being read into the tree
    Saving,         // checked files are being saved
    Ready,          // the tree is complete
    StoppedEarly,   // the user stopped the scan: the tree holds what was found until then
    Failed,         // nothing usable: see the progress snapshot's failure text
};

enum class ScanMode {
    Full,   // every sector: file systems found anywhere, carving
    Quick,  // the intact volumes of the source read through their own file systems only
};

// What a scan looks for and keeps.
struct ScanOptions {
    ScanMode mode = ScanMode::Full;
    bool allTypes = false;  // carve every known type, not only pictures, video and audio
    bool allFiles = false;  // keep every file the file systems hold, whatever its type
    // Types the user named: carved and kept whatever the mode.
    std::set<int> namedTypes;
    // Full scan: the found partitions to build (from 0, best first as the scan ranks them) instead of
    // those that match the partition table.
    std::vector<size_t> foundPartitions;
    // Quick read: the lost partitions to read (from 0, as LostPartitions lists them) instead of the
    // volumes of the source; they are read whole, live files included.
    std::vector<size_t> lostPartitions;
    // Full scan: rank the found partitions and build no tree from them (the tree stays empty).
    bool rankOnly = false;
};

// One found partition as the scan reconstructed it, best first.
struct FoundPartitionSummary {
    int fileSystemType = 7;
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
    double rank = 0;
    bool suggested = false;
    std::u16string label;
};

// Something a front end may want to react to once; drained with TakeEvents.
struct SessionEvent {
    enum Kind {
        ScanFinished,         // the full scan ended; the snapshot holds its statistics and partitions
        ScanStopped,          // the user stopped the scan at value (a sector); what was found is built
        SuggestedInstead,     // no partition record matched: value suggested partitions are built
        VolumeNotRecognised,  // the quick read found no FAT, NTFS or exFAT volume
        RecordsLost,          // value file records of a volume could not be read: their files are missing
        StageFailed,          // text says what failed; the session goes on where it can
        TreeReady,
        SaveFinished,
        PartitionFound,      // the lost-partition search found a volume starting at sector value
        PartitionsSearched,  // the lost-partition search ended with value lost partitions
    } kind;
    uint64_t value = 0;
    std::string text;
};

// Progress of the session, copied whole for a front end to show.
struct SessionProgress {
    SessionState state = SessionState::Idle;
    uint64_t sectorsDone = 0;  // of the full scan
    uint64_t sectorsTotal = 0;
    ScanStatistics statistics;
    double scanSeconds = 0;  // how long the full scan ran
    std::vector<FoundPartitionSummary> partitions;
    // The lost-partition search: positions probed of those it will probe.
    uint64_t positionsDone = 0;
    uint64_t positionsTotal = 0;
    // The current tree-building stage ("Reading folders...") and its position in its range.
    std::u16string stageText;
    int64_t stagePosition = 0;
    int64_t stageRange = 0;
    // Saving.
    uint32_t filesToSave = 0;
    uint64_t bytesToSave = 0;
    uint32_t filesSaved = 0;
    uint64_t bytesSaved = 0;
    std::string currentFile;
    std::string failure;  // why the session failed
    // The source's unreadable sectors found so far, the reads that failed and the time they took.
    uint64_t unreadableSectors = 0;
    uint64_t failedReads = 0;
    double failedReadSeconds = 0;
};

// What a finished save did.
struct SaveOutcome {
    bool cancelled = false;
    bool destinationFull = false;
    int destinationError = 0;  // errno when the destination could not be opened or made
    int writeError = 0;        // errno of the last failed write
    std::string failure;       // what broke the save off, when something unexpected did
    RecoveryCounts counts;
    std::vector<SavedFile> files;  // every file started on; partial ones say why
    int reportError = 0;     // errno when the report could not be written whole (none is left then)
    std::string reportName;  // the text report's name in the destination, once written
    uint64_t sourceUnreadableSectors = 0;
    std::string unreadableMapFile;  // the map of them written into the destination, when there are any
};

// Why a destination cannot take the selection (checked before the scan and again before saving).
struct DestinationCheck {
    enum Result { Ok, OnSource, CannotCreate, NotWritable, TooLittleSpace, NotAFolder } result = Ok;
    int error = 0;                // errno for CannotCreate and NotWritable
    std::string source;           // the source path it lies on, for OnSource
    uint64_t freeBytes = 0;       // for TooLittleSpace
    std::string inTheWay;         // the existing file where a folder is needed, for NotAFolder
};

// The one flow from a source to found files and saved copies, for every front end. The session
// owns the source, a snapshot of the search settings, the scan and the tree, and does all engine
// work on its own worker thread; the front end polls Progress, drains TakeEvents, asks for a stop,
// and reads the tree once the session is Ready or StoppedEarly.
class ScanSession {
public:
    // Stops at the first level end the scan (what was found is still built); at the second
    // everything stops and nothing more is built.
    enum StopLevel { StopScan = 1, StopEverything = 2 };

    // settings: the snapshot the scan runs with (the process-wide settings by default).
    ScanSession();
    explicit ScanSession(const SearchSettings& settings);
    ~ScanSession();  // stops everything and waits for the worker
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // Opens the source read-only (on the calling thread: it reads only the partition tables).
    bool Open(const std::string& argument, SourceError& error);
    // Scans a device the caller keeps alive (an in-memory image, a device a front end opened) as a
    // whole disk without partition records, or as the volume given.
    bool OpenDevice(IStorageDev* device, std::optional<VolumeSelection> volume = std::nullopt);
    const ScanSource& Source() const { return m_source; }
    // Takes the ranges a GNU ddrescue mapfile does not call finished as unreadable sectors of the
    // opened disk: an image made by a rescue tool holds zeros there, not data. Before Start.
    bool LoadUnreadableMap(const std::string& mapFile, std::string& error);
    // The map of the scanned disk's unreadable sectors (null before a source is open).
    CMappedStorageDevice* MappedDevice() const;

    // Starts the scan on the worker thread; false when no source is open or work is running.
    bool Start(const ScanOptions& options);
    // Looks on the worker thread for volumes whose partition is gone from the table; the state returns
    // to Idle afterwards (also after a stop, keeping what was found). False when no source is open or
    // work is running.
    bool StartLostSearch();
    // The volumes the last lost-partition search found that the partition table does not list, in
    // the order of their start sectors; their windows read through Device().
    std::vector<LostPartitionInfo> LostPartitions() const;
    // After a full scan: builds the found partitions given (from 0, best first as Progress().partitions
    // lists them) in place of the tree, from what that scan found, without scanning again. False when
    // work is running, no full scan ran, or a number is not in the list.
    bool StartBuildFound(const std::vector<size_t>& partitions);
    // Saves every checked file below destination (one folder per file system) on the worker
    // thread; false when the tree is not ready or work is running.
    bool StartSave(const std::string& destination);

    // Asks the worker to stop; a higher level than before takes effect, a lower one is ignored.
    void RequestStop(StopLevel level);
    StopLevel StopRequested() const { return static_cast<StopLevel>(m_stop.load()); }

    // Waits until the worker's current job ends or timeout passes; true when it has ended.
    bool WaitFor(std::chrono::milliseconds timeout);
    void Wait();
    bool IsBusy() const;

    SessionState State() const;
    SessionProgress Progress() const;
    std::vector<SessionEvent> TakeEvents();

    // The found files, or null before the tree is ready. The tree belongs to the session; its
    // nodes read through Device().
    CFileSystemNode* Tree() const;
    IStorageDev* Device() const { return m_source.device; }
    const SaveOutcome& LastSave() const { return m_saveOutcome; }

    // Checks that destination may take the checked files: not on the source (unless force), no file
    // in the way, can be made, is writable and, once there is a tree, has room for the checked bytes
    // (unless force). Before the scan the folders made for the check are removed again; after it they
    // stay only when the destination is accepted.
    DestinationCheck CheckDestination(const std::string& destination, bool force) const;

    // Bytes of a found file from offset (for previews): its runs, sparse holes as zeros,
    // resident data, compressed units decoded, unreadable sectors as zeros. Returns how many
    // bytes were read (fewer only at the end of the file), or -1 when the file has no readable
    // content. Only while no job runs.
    int64_t ReadFileContents(const CFileNode& node, uint64_t offset, uint8_t* buffer, size_t length) const;

private:
    class Observer;
    void RunScan();
    void RunQuick(Observer& observer);
    void RunFull(Observer& observer);
    void AddVolumeTrees(Observer& observer, const std::vector<SourceVolume>& volumes, bool exFatOnly, bool whole);
    void RunLostSearch();
    void RunBuildFound(const std::vector<size_t>& partitions);
    void FinishTree();
    void RunSave(const std::string& destination);
    void SaveCheckedFiles(IFileRecoverCallback& progress, const std::string& destination);
    void TrimAfterScan();
    uint64_t DiskSectorOf(uint64_t sector) const;
    void KeepUnreadableMap(const CDirHandle& folder);
    void SaveFailed(const std::string& text);
    bool HasFailure() const;
    void Launch(SessionState state, std::function<void()> job);
    void SetState(SessionState state);
    void Post(SessionEvent event);
    void Fail(const std::string& text);
    bool Stopping(StopLevel level) const { return m_stop.load() >= level; }

    SearchSettings m_settings;
    ScanSource m_source;
    ScanOptions m_options;
    FullScanCandidates m_candidates;  // what the last full scan found, kept for more trees
    FileSystemTree m_tree;
    SaveOutcome m_saveOutcome;
    std::string m_saveDestination;

    std::unique_ptr<CMappedStorageDevice> m_ownMapped;  // over a device opened by the caller
    uint64_t m_scanReached = UINT64_MAX;  // sectors of the disk the full scan went through
    bool m_mapLoaded = false;
    bool m_cutShort = false;  // a stop ended the scan or the quick read before its end (worker only)
    std::atomic<int> m_stop{0};
    std::atomic<bool> m_busy{false};
    std::atomic<uint64_t> m_sectorsDone{0};
    std::atomic<uint64_t> m_positionsDone{0};
    std::atomic<uint32_t> m_filesSaved{0};
    std::atomic<uint64_t> m_bytesSaved{0};

    mutable std::mutex m_mutex;  // guards the rest of the progress, the events and m_state
    std::condition_variable m_finished;
    SessionState m_state = SessionState::Idle;
    SessionProgress m_progress;
    std::deque<SessionEvent> m_events;
    std::vector<LostPartitionInfo> m_lost;

    std::thread m_worker;
};

}  // namespace quarra
