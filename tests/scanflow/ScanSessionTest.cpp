// The scan session as its front ends drive it: a client that polls it on a timer like the desktop
// program, stops at both levels and at awkward moments, the settings snapshot, named types, file
// contents for previews, and failures inside the worker.
#include "scanflow/ScanSession.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/FileTypeTable.h"
#include "model/IDataRunList.h"
#include "ntfs/NtfsFixture.h"
#include "scanflow/ExistingFileSystem.h"
#include "scanflow/FileSelection.h"
#include "scanflow/FileTypeFilter.h"
#include "scanflow/SaveReport.h"
#include "ntfs/NTFSDirectoryTree.h"
#include "storage/FaultyDevice.h"
#include "scanflow/TreeHelpers.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {

// Readable states in failure messages.
[[maybe_unused]] static void PrintTo(SessionState state, std::ostream* out) {
    // The names follow SessionState's order from Idle to Failed. An out-of-range value prints "?"
    // instead of reading past the table.
    static const char* const names[] = {"Idle",  "Opening",      "Scanning", "BuildingTrees",
                                        "Saving", "Ready", "StoppedEarly", "Failed"};
    const size_t i = static_cast<size_t>(state);
    *out << (i < std::size(names) ? names[i] : "?");
}

namespace {

using test::SettingsScope;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// QUARRA_SOURCE_DIR from the environment wins over the path built into the test.
std::string SourceRoot() {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    return root ? root : QUARRA_SOURCE_DIR;
}

// A missing or unreadable file gives an empty vector rather than an error; callers test for empty.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Sample(const std::string& relative) { return ReadAll(SourceRoot() + "/tests/data/" + relative); }

// A fresh folder under /tmp for the life of the object. If mkdtemp fails, the path is empty and
// the destructor removes nothing. Removal errors are ignored so the destructor cannot throw.
class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/quarra-session-XXXXXX";
        // mkdtemp rewrites the XXXXXX in tmpl in place, so tmpl itself then holds the created
        // path.
        m_path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// Bytes in memory with a hook before every read: tests hold reads back, watch them or make them throw.
// Reads come from the session's worker and the scan's read-ahead thread.
class HookedDevice : public IStorageDev {
public:
    using Hook = std::function<void(uint64_t first, uint64_t count)>;
    // Pads the bytes with zeros up to whole sectors, so one and a half sectors of data become two
    // readable sectors.
    HookedDevice(std::vector<uint8_t> bytes, int type) : m_bytes(std::move(bytes)), m_type(type) {
        m_bytes.resize((m_bytes.size() + SectorSize - 1) / SectorSize * SectorSize);
    }
    void SetHook(Hook hook) { m_hook = std::move(hook); }  // before the session starts

    // Counts the read, then runs the hook, then checks bounds. A read the hook blocks or throws
    // from is still counted, and a throw leaves the buffer untouched. The bounds test compares
    // count with total - first so first + count cannot overflow; a read past the end returns
    // false.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        m_reads.fetch_add(1);
        if (m_hook) m_hook(first, count);
        const uint64_t total = GetSectorCount();
        if (first >= total || count > total - first) return false;
        std::memcpy(buffer, m_bytes.data() + first * SectorSize, count * SectorSize);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / SectorSize; }
    int GetDeviceType() override { return m_type; }
    // Lets a test prove that nothing read the device after its session was gone.
    uint64_t Reads() const { return m_reads.load(); }

private:
    std::vector<uint8_t> m_bytes;
    int m_type;
    Hook m_hook;
    // Atomic because the session's worker and the scan's read-ahead thread both read.
    std::atomic<uint64_t> m_reads{0};
};

// The longest a held read waits: only reached when a test has already failed, so it never hangs.
constexpr auto HoldLimit = 20s;

// Holds back every read at or past a sector until opened, so a scan cannot end before the test
// has done what it wants mid-scan.
class Gate {
public:
    explicit Gate(uint64_t sector) : m_sector(sector) {}
    // A read ending at or before the gate's sector passes; one reaching it waits. With Gate(8000),
    // a read of 7990 to 7999 passes, while one of 7995 to 8004 waits. Gate(0) holds every read of
    // at least one sector. A held read marks the gate held and wakes WaitUntilHeld before waiting
    // for Open or for HoldLimit.
    void Pass(uint64_t first, uint64_t count) {
        if (first + count <= m_sector) return;
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, HoldLimit, [this] { return m_open; });
    }
    // Once opened the gate stays open: held reads resume and later reads pass.
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Returns once any read has been held, or after HoldLimit if none ever is, so the test goes on
    // to fail rather than hang.
    void WaitUntilHeld() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, HoldLimit, [this] { return m_held; });
    }

private:
    const uint64_t m_sector;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_held = false;
};

// Holds the worker's reads in each working state until the client has seen that state, as a slow
// disk keeps each stage on screen long enough for a 20 ms timer.
class StagePacer {
public:
    // Must be called before the device's hook can run, since Pass reads the session's state.
    void Follow(const ScanSession* session) { m_session = session; }
    // In a working state, a read waits until the client has reported that state through Saw; after
    // that, all later reads in that state pass. Reads in any other state pass at once, so only the
    // worker's working stages are held back.
    void Pass() {
        const SessionState state = m_session->State();
        if (state != SessionState::Scanning && state != SessionState::BuildingTrees && state != SessionState::Saving)
            return;
        std::unique_lock lock(m_mutex);
        m_seen_changed.wait_for(lock, HoldLimit, [&] { return m_seen.count(state) != 0; });
    }
    // Called from the polling client's thread; wakes every read waiting in Pass so each rechecks
    // the set.
    void Saw(SessionState state) {
        std::lock_guard lock(m_mutex);
        m_seen.insert(state);
        m_seen_changed.notify_all();
    }

private:
    const ScanSession* m_session = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_seen_changed;
    // Only grows: a state once seen stays released.
    std::set<SessionState> m_seen;
};

// The second front end: like the desktop program's timer, it wakes every 20 ms, reads the progress
// snapshot and drains the events, until the session's job ends.
class PollingClient {
public:
    // onState runs on the thread calling Watch, once per change of state, before that pass's
    // snapshot is stored.
    explicit PollingClient(ScanSession& session, std::function<void(SessionState)> onState = {})
        : m_session(session), m_onState(std::move(onState)) {}

    // Each pass waits up to 20 ms, then records the state, the snapshot and the events. The pass
    // in which WaitFor reports the job done still records before leaving, so the final state and
    // the last events are kept.
    void Watch() {
        for (;;) {
            const bool done = m_session.WaitFor(20ms);
            const SessionProgress p = m_session.Progress();
            // A state is added only when it differs from the last one. Scanning, Scanning,
            // BuildingTrees records two entries, and a state seen again after another one is
            // recorded again.
            if (states.empty() || states.back() != p.state) {
                states.push_back(p.state);
                if (m_onState) m_onState(p.state);
            }
            snapshots.push_back(p);
            for (SessionEvent& e : m_session.TakeEvents()) events.push_back(std::move(e));
            if (done) break;
        }
    }
    std::vector<SessionEvent::Kind> Kinds() const {
        std::vector<SessionEvent::Kind> out;
        for (const SessionEvent& e : events) out.push_back(e.kind);
        return out;
    }
    int Count(SessionEvent::Kind kind) const {
        return int(std::count_if(events.begin(), events.end(), [&](const SessionEvent& e) { return e.kind == kind; }));
    }
    // The earliest event of that kind, or null when none came.
    const SessionEvent* First(SessionEvent::Kind kind) const {
        for (const SessionEvent& e : events)
            if (e.kind == kind) return &e;
        return nullptr;
    }

    std::vector<SessionState> states;  // each state once per stretch it was seen in
    std::vector<SessionProgress> snapshots;
    std::vector<SessionEvent> events;

private:
    ScanSession& m_session;
    std::function<void(SessionState)> m_onState;
};

// Every byte of a found file through the session, in pieces of `piece` bytes.
std::vector<uint8_t> ReadWhole(const ScanSession& session, const CFileNode& node, size_t piece) {
    // Each call asks for the bytes after those already gathered. The loop ends on the first result
    // of zero or less, so both end of file and a failed read (-1, as for a folder) stop it. A
    // failure part way gives a short result, which the comparisons catch.
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        const int64_t n = session.ReadFileContents(node, out.size(), buffer.data(), piece);
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

// Depth-first with an explicit stack. Children are visited in reverse of their sibling order,
// which no caller depends on.
template <typename Visit>
void ForEachNode(const CFileNode* top, Visit&& visit) {
    std::vector<const CFileNode*> stack{top};
    while (!stack.empty()) {
        const CFileNode* n = stack.back();
        stack.pop_back();
        visit(*n);
        for (const CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
    }
}

// The carved files of a tree by the sector they start at.
std::map<uint64_t, const CFileNode*> CarvedByStart(const CFileNode* top) {
    // Skips nodes without properties, folders, and anything IsCarved rejects. Each carved file is
    // keyed by the start of its first data run. emplace keeps the first node seen at a start, so a
    // second file at the same sector is not counted.
    std::map<uint64_t, const CFileNode*> out;
    ForEachNode(top, [&](const CFileNode& n) {
        IFileProperties* p = n.GetFileProperties();
        if (p == nullptr || (p->GetAttributes() & FileAttrDirectory) || !IsCarved(n)) return;
        IDataRunList* runs = p->GetDataRunList();
        const DataRun* first = runs ? runs->First() : nullptr;
        if (first != nullptr) out.emplace(uint64_t(first->start), &n);
    });
    return out;
}

// ---------------------------------------------------------------------------------------------
// Random bytes with real pictures at known sectors: what the carver must find, and nothing else
// (but the pictures embedded in them). Only samples the carver sizes exactly.

struct Placed {
    uint64_t sector = 0;
    std::vector<uint8_t> bytes;
    // The first sector after the file, rounding a partial last sector up: a file one and a half
    // sectors long placed at sector 150 ends at 152.
    uint64_t EndSector() const { return sector + (bytes.size() + SectorSize - 1) / SectorSize; }
};

struct CarvedImage {
    std::vector<uint8_t> bytes;
    std::vector<Placed> placed;
};

// A fixed seed gives the same noise on every run. If any sample cannot be read, the whole image
// comes back empty, which REQUIRE_PICTURES reports. Samples are copied in order, so a later one
// overwrites any earlier one it overlaps.
CarvedImage MakeCarvedImage(uint64_t sectors, const std::vector<std::pair<uint64_t, std::string>>& samples) {
    CarvedImage image;
    image.bytes.resize(sectors * SectorSize);
    std::mt19937 rng(11);
    // No zero bytes: nothing in the noise ends or pads a file.
    for (uint8_t& b : image.bytes) b = uint8_t(rng() | 1);
    for (const auto& [sector, name] : samples) {
        Placed p{sector, Sample(name)};
        if (p.bytes.empty()) return {};
        // Each sample goes in at its sector's byte offset, over the noise.
        std::copy(p.bytes.begin(), p.bytes.end(), image.bytes.begin() + std::ptrdiff_t(sector * SectorSize));
        // A few zero sectors behind each file, as behind a file on a card.
        std::fill_n(image.bytes.begin() + std::ptrdiff_t(sector * SectorSize + p.bytes.size()), 8 * SectorSize, 0);
        image.placed.push_back(std::move(p));
    }
    return image;
}

// 6 MB: thirteen chunks of the scan, pictures in most of them.
const CarvedImage& PicturesImage() {
    // Built once per process and shared by every test that uses it. Three pictures lie past sector
    // 8000, where the stop tests' gates hold the scan, and six lie before it. wallpaper.png and
    // small.png are each placed twice, at different sectors.
    static const CarvedImage image = MakeCarvedImage(12288, {{150, "raw/canon_exif_jfif.jpg"},
                                                             {1700, "raw/wallpaper.png"},
                                                             {3300, "raw/pillow_le.tif"},
                                                             {4100, "raw/small.png"},
                                                             {5600, "raw/minolta_exif.jpg"},
                                                             {7300, "raw/jfif_small.jpg"},
                                                             {8900, "raw/wallpaper.png"},
                                                             {10500, "raw/small.gif"},
                                                             {11900, "raw/small.png"}});
    return image;
}

// A missing sample fails the test rather than skipping it, unlike REQUIRE_CARD.
#define REQUIRE_PICTURES(image) \
    const CarvedImage& image = PicturesImage(); \
    ASSERT_FALSE(image.placed.empty()) << "the samples of tests/data/raw are missing"

// ---------------------------------------------------------------------------------------------
// A FAT volume made by mkfs.fat and mtools, pictures in it, some deleted.

struct FatCard {
    // A non-empty skip says why no card could be made, and the other fields are then left empty.
    // live and deleted hold the expected contents of the files left on the card and of those
    // deleted from it.
    std::string skip;
    std::vector<uint8_t> bytes;
    int fileSystemType = FsTypeNone;
    std::vector<std::vector<uint8_t>> live, deleted;
};

// Made once per process, on first use. The script needs mkfs.fat and mtools and runs under set -e,
// so any failing step fails the whole recipe. --invariant keeps the image the same from run to
// run. Five pictures are written, two in the root and three in DCIM, and three are then deleted.
// The temporary folder is removed when the lambda returns, after the image has been read into
// memory.
const FatCard& Card() {
    static const FatCard card = [] {
        FatCard c;
        if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && command -v mdel "
                        ">/dev/null") != 0) {
            c.skip = "mkfs.fat or mtools missing (scripts/install-deps.sh installs them)";
            return c;
        }
        TempFolder dir;
        const std::string img = (dir.Path() / "card.img").string();
        const std::string raw = SourceRoot() + "/tests/data/raw/";
        const std::string script =
            "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC; "
            "mkfs.fat --invariant -C '" + img + "' 4096; "
            "mmd -i '" + img + "' ::/DCIM; "
            "mcopy -i '" + img + "' '" + raw + "minolta_exif.jpg' '::/DCIM/Minolta Camera.jpg'; "
            "mcopy -i '" + img + "' '" + raw + "wallpaper.png' '::/Blue Wallpaper.png'; "
            "mcopy -i '" + img + "' '" + raw + "progressive.jpg' '::/DCIM/Progressive Shot.jpg'; "
            "mcopy -i '" + img + "' '" + raw + "small.png' '::/Small Picture.png'; "
            "mcopy -i '" + img + "' '" + raw + "jfif_small.jpg' '::/DCIM/Tiny Photo.jpg'; "
            "mdel -i '" + img + "' '::/DCIM/Minolta Camera.jpg' '::/Small Picture.png' '::/DCIM/Tiny Photo.jpg'";
        // All output is thrown away; only the exit status is checked.
        const std::string command = "bash -c \"" + script + "\" >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            c.skip = "the FAT recipe failed";
            return c;
        }
        c.bytes = ReadAll(img);
        // Same order as the files were copied, so live[0] is the wallpaper and deleted[0] the
        // Minolta picture; the unreadable-sector test relies on both.
        c.live = {Sample("raw/wallpaper.png"), Sample("raw/progressive.jpg")};
        c.deleted = {Sample("raw/minolta_exif.jpg"), Sample("raw/small.png"), Sample("raw/jfif_small.jpg")};
        // The bytes are probed at sector 0 for the type the volume is recognised as. If detection
        // fails, fileSystemType stays FsTypeNone and REQUIRE_CARD fails.
        CMemoryStorageDevice probe(c.bytes, DevTypeVolume);
        FileSystemInfo info;
        if (DetectFileSystem(info, probe, 0)) c.fileSystemType = info.fileSystemType;
        return c;
    }();
    return card;
}

// Missing tools skip the test; a card that was made but not recognised fails it.
#define REQUIRE_CARD(card)                                 \
    const FatCard& card = Card();                          \
    if (!card.skip.empty()) GTEST_SKIP() << card.skip;     \
    ASSERT_NE(card.fileSystemType, int(FsTypeNone)) << "the card's volume is not recognised"

// The save's own report beside the saved files.
bool IsSaveReport(const fs::path& path) { return path.filename().string().rfind("recovery-report", 0) == 0; }

// The contents of every saved file except the report, as a multiset. File names and folders do not
// matter, but a file saved twice counts twice.
std::multiset<std::vector<uint8_t>> SavedFiles(const fs::path& folder) {
    std::multiset<std::vector<uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !IsSaveReport(e.path())) out.insert(ReadAll(e.path()));
    return out;
}

// ---------------------------------------------------------------------------------------------

TEST(ScanSessionClient, APollingClientSeesEveryStageAndSavesTheDeletedPicturesExactly) {
    // A scan, tree build and save of the card, watched only by polling. Each working stage must be
    // seen, progress must stay consistent, and saving the deleted selection must write exactly the
    // three deleted pictures.
    REQUIRE_CARD(card);
    // Declared before the session: its worker may read through them until it is joined.
    StagePacer pacer;
    // Every read, from either thread, goes through the pacer, so the worker cannot leave a working
    // state before the client has recorded it.
    HookedDevice device(card.bytes, DevTypeVolume);
    ScanSession session(GetSearchSettings());
    // Follow comes before the hook is set, since Pass reads the session.
    pacer.Follow(&session);
    device.SetHook([&](uint64_t, uint64_t) { pacer.Pass(); });
    // Selecting the card's own type makes the session build that volume's tree.
    ASSERT_TRUE(session.OpenDevice(&device, VolumeSelection{card.fileSystemType}));

    // Each state the client records is passed to the pacer, releasing the reads held in that
    // state.
    PollingClient scan(session, [&](SessionState s) { pacer.Saw(s); });
    ASSERT_TRUE(session.Start(ScanOptions{}));
    scan.Watch();
    // The pacer is what makes this exact list hold: each working stage stays until a 20 ms poll
    // has seen it.
    EXPECT_EQ(scan.states, (std::vector<SessionState>{SessionState::Scanning, SessionState::BuildingTrees,
                                                      SessionState::Ready}));
    EXPECT_EQ(scan.Kinds(), (std::vector<SessionEvent::Kind>{SessionEvent::ScanFinished, SessionEvent::TreeReady}));
    // The position only moves forward and ends at the last sector.
    uint64_t last = 0;
    // Across all snapshots, the done count never falls and never passes the total.
    for (const SessionProgress& p : scan.snapshots) {
        EXPECT_GE(p.sectorsDone, last);
        EXPECT_LE(p.sectorsDone, p.sectorsTotal);
        last = p.sectorsDone;
    }
    EXPECT_EQ(scan.snapshots.back().sectorsTotal, device.GetSectorCount());
    EXPECT_EQ(scan.snapshots.back().sectorsDone, device.GetSectorCount());
    ASSERT_NE(scan.First(SessionEvent::ScanFinished), nullptr);
    // ScanFinished carries the number of sectors scanned, here the whole device.
    EXPECT_EQ(scan.First(SessionEvent::ScanFinished)->value, device.GetSectorCount());

    CFileSystemNode* tree = session.Tree();
    ASSERT_NE(tree, nullptr);
    FileSelection deletedOnly;
    deletedOnly.deleted = true;
    // Only files in the deleted state are selected, so the save should write exactly the three
    // deleted pictures.
    SelectFiles(*tree, deletedOnly);

    TempFolder out;
    ASSERT_TRUE(session.StartSave(out.Path().string()));
    // A second client is made after StartSave, with the same pacer, so the Saving state is held
    // until seen.
    PollingClient save(session, [&](SessionState s) { pacer.Saw(s); });
    save.Watch();
    EXPECT_EQ(save.states, (std::vector<SessionState>{SessionState::Saving, SessionState::Ready}));
    EXPECT_EQ(save.Kinds(), (std::vector<SessionEvent::Kind>{SessionEvent::SaveFinished}));

    uint64_t deletedBytes = 0;
    for (const auto& d : card.deleted) deletedBytes += d.size();
    const SaveOutcome& outcome = session.LastSave();
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.counts.filesSaved, card.deleted.size());
    EXPECT_EQ(outcome.counts.filesFailed, 0u);
    EXPECT_EQ(outcome.counts.bytesWritten, deletedBytes);
    // Every snapshot of the save shows the same fixed totals, and the counts so far stay within
    // them.
    for (const SessionProgress& p : save.snapshots) {
        EXPECT_EQ(p.filesToSave, card.deleted.size());
        EXPECT_EQ(p.bytesToSave, deletedBytes);
        EXPECT_LE(p.filesSaved, p.filesToSave);
        EXPECT_LE(p.bytesSaved, p.bytesToSave);
    }
    // The last snapshot agrees with the save's own counts.
    EXPECT_EQ(save.snapshots.back().filesSaved, outcome.counts.filesSaved);
    EXPECT_EQ(save.snapshots.back().bytesSaved, outcome.counts.bytesWritten);

    // Exactly the deleted pictures, byte for byte; none of the live ones.
    const std::multiset<std::vector<uint8_t>> expected(card.deleted.begin(), card.deleted.end());
    EXPECT_TRUE(SavedFiles(out.Path()) == expected);
}

// ---------------------------------------------------------------------------------------------

enum class StopMoment { WhileStarting, RightAfterStart, AfterFirstProgress, Midway };

// For each moment of stopping, the scan of the pictures image must stop below the end. It keeps
// only pictures lying wholly before the stop sector, each with its exact bytes, and carves nothing
// from the noise.
TEST(ScanSessionStop, AStoppedScanKeepsExactlyWhatItFoundBeforeTheSectorItReached) {
    REQUIRE_PICTURES(image);
    const struct {
        StopMoment moment;
        const char* name;
    } cases[] = {{StopMoment::WhileStarting, "while Start runs"},
                 {StopMoment::RightAfterStart, "right after Start"},
                 {StopMoment::AfterFirstProgress, "after the first progress"},
                 {StopMoment::Midway, "midway"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads past sector 8000 wait for the stop: the scan cannot finish first.
        Gate gate(8000);
        HookedDevice device(image.bytes, DevTypeDisk);
        device.SetHook([&](uint64_t first, uint64_t count) { gate.Pass(first, count); });
        ScanSession session(GetSearchSettings());
        ASSERT_TRUE(session.OpenDevice(&device));
        uint64_t doneAtStop = 0;
        // The stop races with Start on another thread. Start must still succeed, and doneAtStop
        // stays 0.
        if (c.moment == StopMoment::WhileStarting) {
            std::thread stopper([&] { session.RequestStop(ScanSession::StopScan); });
            const bool started = session.Start(ScanOptions{});
            stopper.join();
            ASSERT_TRUE(started);
        } else {
            ASSERT_TRUE(session.Start(ScanOptions{}));
            // 0 stops at once, 1 waits for the first progress, and 5000 waits until sector 5000 is
            // done. Reads past 8000 are held, so that point comes before the end. The wait also
            // gives up if the job ends.
            const uint64_t wanted = c.moment == StopMoment::AfterFirstProgress ? 1
                                    : c.moment == StopMoment::Midway           ? 5000
                                                                               : 0;
            while (session.Progress().sectorsDone < wanted && session.IsBusy()) session.WaitFor(1ms);
            // Read before the stop request, so the reported stop can be no earlier.
            doneAtStop = session.Progress().sectorsDone;
            session.RequestStop(ScanSession::StopScan);
        }
        // Opened only after the stop is requested, so the held reads resume into a scan that
        // already has to stop.
        gate.Open();
        PollingClient client(session);
        client.Watch();

        ASSERT_EQ(client.states.back(), SessionState::StoppedEarly);
        const std::vector<SessionEvent::Kind> stopped = {SessionEvent::ScanStopped, SessionEvent::ScanFinished,
                                                         SessionEvent::TreeReady};
        // The stop comes first, then the scan's end, then the tree of what was found.
        ASSERT_EQ(client.Kinds(), stopped);
        const uint64_t stoppedAt = client.First(SessionEvent::ScanStopped)->value;
        // The scan's end reports the same sector as the stop.
        EXPECT_EQ(client.First(SessionEvent::ScanFinished)->value, stoppedAt);
        EXPECT_LT(stoppedAt, device.GetSectorCount());
        EXPECT_GE(stoppedAt, doneAtStop);
        // A stop falls on a multiple of 1000 sectors.
        EXPECT_EQ(stoppedAt % 1000, 0u);
        EXPECT_EQ(session.Progress().sectorsDone, stoppedAt);

        ASSERT_NE(session.Tree(), nullptr);
        const std::map<uint64_t, const CFileNode*> carved = CarvedByStart(session.Tree());
        for (const Placed& p : image.placed) {
            SCOPED_TRACE("picture at sector " + std::to_string(p.sector) + ", stopped at " + std::to_string(stoppedAt));
            const auto it = carved.find(p.sector);
            // A picture starting at or after the stop must not be found, and one ending at or
            // before it must be found whole. One that straddles the stop may go either way and is
            // not checked.
            if (p.sector >= stoppedAt) {
                EXPECT_EQ(it, carved.end()) << "found beyond the stop";
            } else if (p.EndSector() <= stoppedAt) {
                ASSERT_NE(it, carved.end()) << "lost although scanned";
                // Read through the session in 64 KiB pieces, the found picture must match the
                // sample.
                EXPECT_EQ(ReadWhole(session, *it->second, 64 * 1024), p.bytes);
            }
        }
        // No carved file may start at or past the stop. Each must start inside a placed picture,
        // as a picture embedded in one does; a start in the noise fails.
        for (const auto& entry : carved) {
            const uint64_t start = entry.first;
            EXPECT_LT(start, stoppedAt);
            EXPECT_TRUE(std::any_of(image.placed.begin(), image.placed.end(),
                                    [&](const Placed& p) { return p.sector <= start && start < p.EndSector(); }))
                << "carved at " << start << " from the noise";
        }
    }
}

// A first stop that comes once every sector was read has nothing to cut short.
TEST(ScanSessionStop, AStopAfterTheLastSectorLeavesTheResultComplete) {
    // With the stop arriving once the scan has read every sector, in either mode, the result must
    // be Ready with no ScanStopped event and every deleted picture present.
    REQUIRE_CARD(card);
    for (const ScanMode mode : {ScanMode::Full, ScanMode::Quick}) {
        SCOPED_TRACE(mode == ScanMode::Full ? "full scan" : "quick read");
        // Gate(0) would hold every read, but the hook below applies it only in BuildingTrees, so
        // the scan reads all sectors first.
        Gate gate(0);
        HookedDevice device(card.bytes, DevTypeVolume);
        ScanSession session(GetSearchSettings());
        device.SetHook([&](uint64_t first, uint64_t count) {
            if (session.State() == SessionState::BuildingTrees) gate.Pass(first, count);
        });
        ASSERT_TRUE(session.OpenDevice(&device, VolumeSelection{card.fileSystemType}));
        ScanOptions options;
        options.mode = mode;
        ASSERT_TRUE(session.Start(options));
        // The first read of the tree build is held here, so the stop lands after the last sector
        // has been scanned.
        gate.WaitUntilHeld();
        session.RequestStop(ScanSession::StopScan);
        gate.Open();
        PollingClient client(session);
        client.Watch();

        EXPECT_EQ(client.states.back(), SessionState::Ready);
        EXPECT_EQ(client.Count(SessionEvent::ScanStopped), 0);
        ASSERT_NE(session.Tree(), nullptr);
        // Every deleted picture is there.
        std::multiset<uint64_t> sizes;
        // The sizes of deleted files across the whole tree must equal those of the three deleted
        // samples, duplicates included.
        ForEachNode(session.Tree(), [&](const CFileNode& n) {
            const IFileProperties* p = n.GetFileProperties();
            if (p && !(p->GetAttributes() & FileAttrDirectory) && (p->GetState() & FileStateDeleted))
                sizes.insert(p->GetSize());
        });
        std::multiset<uint64_t> deleted;
        for (const auto& d : card.deleted) deleted.insert(d.size());
        EXPECT_EQ(sizes, deleted);
    }
}

// A StopEverything during the scan must end in Failed with a reason, no tree and nothing to save,
// whether or not a StopScan came before it.
TEST(ScanSessionStop, StoppingEverythingDuringTheScanBuildsNothing) {
    REQUIRE_PICTURES(image);
    const struct {
        bool scanFirst;
        const char* name;
    } cases[] = {{false, "at once"}, {true, "after a first stop"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate(8000);
        HookedDevice device(image.bytes, DevTypeDisk);
        device.SetHook([&](uint64_t first, uint64_t count) { gate.Pass(first, count); });
        ScanSession session(GetSearchSettings());
        ASSERT_TRUE(session.OpenDevice(&device));
        ASSERT_TRUE(session.Start(ScanOptions{}));
        while (session.Progress().sectorsDone == 0 && session.IsBusy()) session.WaitFor(1ms);
        // In the second case a StopScan comes first, and StopEverything must still raise the
        // level.
        if (c.scanFirst) session.RequestStop(ScanSession::StopScan);
        session.RequestStop(ScanSession::StopEverything);
        EXPECT_EQ(session.StopRequested(), ScanSession::StopEverything);
        session.RequestStop(ScanSession::StopScan);  // a lower level changes nothing
        EXPECT_EQ(session.StopRequested(), ScanSession::StopEverything);
        // Opened after both requests, so the held reads resume into a scan that must stop.
        gate.Open();
        PollingClient client(session);
        client.Watch();

        EXPECT_EQ(client.states.back(), SessionState::Failed);
        EXPECT_EQ(session.Tree(), nullptr);
        EXPECT_FALSE(session.Progress().failure.empty());
        EXPECT_EQ(client.Count(SessionEvent::TreeReady), 0);
        ASSERT_NE(client.First(SessionEvent::StageFailed), nullptr);
        EXPECT_FALSE(client.First(SessionEvent::StageFailed)->text.empty());
        // Nothing to save.
        EXPECT_FALSE(session.StartSave("/nonexistent"));
    }
}

// Destroying the session in each working stage must stop its worker and join it, so the device is
// read no more afterwards.
TEST(ScanSessionStop, DestroyingASessionMidJobStopsAndJoinsItsWorker) {
    REQUIRE_PICTURES(image);
    REQUIRE_CARD(card);
    // Mid-scan, in the tree build, and mid-save.
    for (const SessionState stage : {SessionState::Scanning, SessionState::BuildingTrees, SessionState::Saving}) {
        SCOPED_TRACE(int(stage));
        // The scan stage uses the pictures image, whose gate can sit at sector 8000. The tree and
        // save stages use the card, whose reads are held from the start of the stage.
        const bool onCard = stage != SessionState::Scanning;
        // Mid-scan: reads past sector 8000 wait; later: every read of the stage waits.
        Gate gate(onCard ? 0 : 8000);
        HookedDevice device(onCard ? card.bytes : image.bytes, onCard ? DevTypeVolume : DevTypeDisk);
        TempFolder out;
        // Held through a unique_ptr so it can be destroyed mid-job.
        auto session = std::make_unique<ScanSession>(GetSearchSettings());
        const ScanSession* watched = session.get();
        // The hook reads the state through a plain pointer captured by value, not through the
        // unique_ptr that reset clears.
        device.SetHook([&, watched](uint64_t first, uint64_t count) {
            // During Scanning the gate works by position alone. In later stages it holds only
            // reads made in that stage, so the scan before them runs freely.
            if (stage == SessionState::Scanning || watched->State() == stage) gate.Pass(first, count);
        });
        ASSERT_TRUE(onCard ? session->OpenDevice(&device, VolumeSelection{card.fileSystemType})
                           : session->OpenDevice(&device));
        ASSERT_TRUE(session->Start(ScanOptions{}));
        if (stage == SessionState::Saving) {
            // The scan runs unhindered, since the hook holds nothing outside Saving. A default
            // FileSelection is then applied and the save started, to reach that stage.
            session->Wait();
            ASSERT_NE(session->Tree(), nullptr);
            SelectFiles(*session->Tree(), FileSelection{});
            ASSERT_TRUE(session->StartSave(out.Path().string()));
        }
        // Waits for a held read, then checks that the session is busy in the intended stage.
        gate.WaitUntilHeld();
        EXPECT_TRUE(session->IsBusy());
        EXPECT_EQ(session->State(), stage);
        // Opening before reset lets the held read return. Otherwise the worker would sit in Pass
        // until HoldLimit, and the destructor's join would wait with it.
        gate.Open();
        session.reset();
        // Nothing reads the device any more once the session is gone.
        const uint64_t reads = device.Reads();
        // 20 ms with no new reads shows that neither the worker nor the read-ahead thread outlived
        // the session.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(device.Reads(), reads);
    }
}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// A failing card: bad sectors in a deleted picture, in a live one and a band in free space.

// The first sector of the card holding sample's first bytes.
uint64_t SectorOfSample(const std::vector<uint8_t>& card, const std::vector<uint8_t>& sample) {
    // Only whole-sector positions are compared, using the sample's first sector, or the whole
    // sample if it is shorter. UINT64_MAX means no match.
    for (size_t at = 0; at + SectorSize <= card.size(); at += SectorSize)
        if (std::memcmp(card.data() + at, sample.data(), std::min<size_t>(SectorSize, sample.size())) == 0)
            return at / SectorSize;
    return UINT64_MAX;
}

// Recovers everything from device; the outcome of the save.
SaveOutcome RecoverAll(IStorageDev& device, int fileSystemType, const fs::path& out, const std::string& mapFile = {}) {
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function returning a
    // value. A map, when given, is loaded before Start.
    ScanSession session(GetSearchSettings());
    EXPECT_TRUE(session.OpenDevice(&device, VolumeSelection{fileSystemType}));
    std::string error;
    if (!mapFile.empty()) {
        EXPECT_TRUE(session.LoadUnreadableMap(mapFile, error)) << error;
    }
    EXPECT_TRUE(session.Start(ScanOptions{}));
    session.Wait();
    EXPECT_EQ(session.State(), SessionState::Ready);
    // Without a tree there is nothing to save, so an empty outcome is returned.
    if (session.Tree() == nullptr) return {};
    // A default FileSelection is applied before saving.
    SelectFiles(*session.Tree(), FileSelection{});
    EXPECT_TRUE(session.StartSave(out.string()));
    session.Wait();
    return session.LastSave();
}

// Bad sectors go inside a deleted picture, inside a live one and in a zero band of free space.
// Each must be asked for at most twice. Files touching them are saved as partial with their count,
// and the written map must let a recovery from an image avoid them.
TEST(ScanSessionUnreadable, EveryBadSectorIsAskedForAtMostTwiceAndFilesTouchingOneArePartial) {
    REQUIRE_CARD(card);
    const std::vector<uint8_t>& minolta = card.deleted[0];
    const std::vector<uint8_t>& wallpaper = card.live[0];
    const uint64_t m = SectorOfSample(card.bytes, minolta), w = SectorOfSample(card.bytes, wallpaper);
    ASSERT_NE(m, UINT64_MAX);
    ASSERT_NE(w, UINT64_MAX);
    // A band where the card holds nothing but zeros.
    uint64_t band = UINT64_MAX;
    // Searches downward, starting 100 sectors before the end, for a run of 64 zero sectors;
    // starting there keeps the run inside the card.
    for (uint64_t s = card.bytes.size() / SectorSize - 100; s > 0 && band == UINT64_MAX; --s)
        if (std::all_of(card.bytes.begin() + s * SectorSize, card.bytes.begin() + (s + 64) * SectorSize,
                        [](uint8_t b) { return b == 0; }))
            band = s;
    ASSERT_NE(band, UINT64_MAX);
    // Two sectors inside the deleted Minolta picture and one inside the live wallpaper, counted
    // from the sector each file starts at.
    std::set<uint64_t> bad = {m + 10, m + 11, w + 50};
    // Forty sectors from the middle of the zero run, none at its edges.
    for (uint64_t s = band + 8; s < band + 48; ++s) bad.insert(s);

    CMemoryStorageDevice memory(card.bytes, DevTypeVolume);
    // Reads of the bad sectors fail through this wrapper, which also counts how often each was
    // asked for.
    test::CFaultyDevice faulty(memory, bad);
    TempFolder out;
    const SaveOutcome outcome = RecoverAll(faulty, card.fileSystemType, out.Path());
    // Whatever reads the scan, the trees, the checks and the save made.
    EXPECT_LE(faulty.MostAsked(), 2);
    // Asked() must list as many sectors as were made bad.
    EXPECT_EQ(faulty.Asked().size(), bad.size());

    // A file is partial exactly when it holds unreadable sectors, and says how many.
    std::map<uint64_t, int> partialByCount;
    for (const SavedFile& f : outcome.files) {
        SCOPED_TRACE(f.sourcePath);
        // Complete files are skipped.
        if (f.unreadableSectors == 0) continue;
        EXPECT_EQ(f.outcome, FileSaveState::Partial);
        EXPECT_NE(f.savedPath.find(".partial."), std::string::npos);
        EXPECT_NE(f.why.find(std::to_string(f.unreadableSectors) + " unreadable sector"), std::string::npos) << f.why;
        ++partialByCount[f.unreadableSectors];
    }
    EXPECT_GE(partialByCount[2], 1);  // the deleted picture
    EXPECT_GE(partialByCount[1], 1);  // the live one
    // Files with read errors and partial files must be counted alike.
    EXPECT_EQ(outcome.counts.filesPartial, outcome.counts.filesWithReadErrors);

    // The rest byte for byte; the partial picture holds zeros for its two sectors only.
    const std::multiset<std::vector<uint8_t>> saved = SavedFiles(out.Path());
    // The untouched live picture and the two other deleted ones come out exactly once each.
    for (const auto* sample : {&card.live[1], &card.deleted[1], &card.deleted[2]}) EXPECT_EQ(saved.count(*sample), 1u);
    std::vector<uint8_t> holed = minolta;
    // Sectors 10 and 11 of the Minolta picture, made bad at m + 10 and m + 11, become zeros.
    std::fill(holed.begin() + 10 * SectorSize, holed.begin() + 12 * SectorSize, 0);
    EXPECT_GE(saved.count(holed), 1u);

    // The map names exactly the bad sectors, in GNU ddrescue's format.
    EXPECT_EQ(outcome.sourceUnreadableSectors, bad.size());
    ASSERT_EQ(outcome.unreadableMapFile, UnreadableMapName);
    const std::vector<uint8_t> mapBytes = ReadAll(out.Path() / UnreadableMapName);
    std::vector<SectorRange> ranges;
    std::string error;
    // The map is parsed back and its ranges expanded sector by sector, so the check does not
    // depend on how ranges are merged.
    ASSERT_TRUE(ParseDdrescueMap(std::string(mapBytes.begin(), mapBytes.end()), ranges, error)) << error;
    std::set<uint64_t> mapped;
    for (const SectorRange& r : ranges)
        for (uint64_t s = r.first; s < r.first + r.count; ++s) mapped.insert(s);
    EXPECT_EQ(mapped, bad);

    // An image with zeros where the card failed, recovered with that map, gives the same files and
    // asks for none of the mapped sectors.
    std::vector<uint8_t> image = card.bytes;
    // Each bad sector becomes zeros in the image.
    for (uint64_t s : bad) std::fill(image.begin() + s * SectorSize, image.begin() + (s + 1) * SectorSize, 0);
    CMemoryStorageDevice imageDevice(image, DevTypeVolume);
    // The same bad set is watched on the image, so any request for a mapped sector counts as
    // failed.
    test::CFaultyDevice watched(imageDevice, bad);
    TempFolder again;
    const SaveOutcome fromImage =
        RecoverAll(watched, card.fileSystemType, again.Path(), (out.Path() / UnreadableMapName).string());
    // No failing request: the loaded map kept every read off the mapped sectors.
    EXPECT_EQ(watched.FailedRequests(), 0u);
    const std::vector<uint8_t> mapAgain = ReadAll(again.Path() / UnreadableMapName);
    // The second run writes a map identical to the first, byte for byte.
    EXPECT_EQ(std::string(mapAgain.begin(), mapAgain.end()), std::string(mapBytes.begin(), mapBytes.end()));
    // The file systems' files alike (the carver saw more of the image than of the failing card).
    const auto fromFileSystems = [](const SaveOutcome& o) {
        std::multiset<std::pair<std::string, uint64_t>> files;
        for (const SavedFile& f : o.files)
            if (!(f.state & (FileStateCarved | FileStateRawAlt))) files.emplace(f.savedPath, f.unreadableSectors);
        return files;
    };
    EXPECT_EQ(fromFileSystems(fromImage), fromFileSystems(outcome));
    EXPECT_FALSE(fromFileSystems(outcome).empty());
}

// The session takes its settings when constructed. The process-wide settings are then changed
// mid-scan in ways that would switch carving off, and every picture must still be carved at full
// size.
TEST(ScanSessionSettings, AScanRunsWithItsSnapshotWhateverTheProcessSettingsBecome) {
    REQUIRE_PICTURES(image);
    SettingsScope restore;
    Gate gate(8000);
    HookedDevice device(image.bytes, DevTypeDisk);
    device.SetHook([&](uint64_t first, uint64_t count) { gate.Pass(first, count); });
    ScanSession session(GetSearchSettings());
    ASSERT_TRUE(session.OpenDevice(&device));
    ASSERT_TRUE(session.Start(ScanOptions{}));
    // A read past sector 8000 is held, so the scan is under way when the edits happen.
    gate.WaitUntilHeld();
    // A front end edits the process-wide settings while the scan runs.
    GetSearchSettings().SearchRawFiles = 0;
    GetSearchSettings().RawTypeSelection.clear();
    // Read live, these three edits would carve nothing at all.
    GetSearchSettings().MaxRawFileSize = 1;
    gate.Open();
    session.Wait();

    ASSERT_EQ(session.State(), SessionState::Ready);
    const std::map<uint64_t, const CFileNode*> carved = CarvedByStart(session.Tree());
    for (const Placed& p : image.placed) {
        SCOPED_TRACE(p.sector);
        const auto it = carved.find(p.sector);
        ASSERT_NE(it, carved.end());
        EXPECT_EQ(it->second->GetFileProperties()->GetSize(), p.bytes.size());
    }
    // The session chose its types in its own copy, never in the process-wide settings.
    EXPECT_TRUE(GetSearchSettings().RawTypeSelection.empty());
    EXPECT_EQ(GetSearchSettings().SearchRawFiles, 0);
}

// ---------------------------------------------------------------------------------------------

TEST(ScanSessionTypes, ANamedTypeIsCarvedAndKeptOnlyWhenNamed) {
    // A PDF at sector 300 and a small JPEG at 2500, in 4096 sectors of noise. The picture is
    // carved in every case; the PDF only when it is named or when allTypes is set.
    const std::vector<uint8_t> pdf = Sample("document/page.pdf");
    ASSERT_FALSE(pdf.empty());
    const CarvedImage image = MakeCarvedImage(4096, {{300, "document/page.pdf"}, {2500, "raw/jfif_small.jpg"}});
    ASSERT_EQ(image.placed.size(), 2u);
    // Found by extension; NoFileType means the table does not know PDF.
    const int pdfType = GetFileTypeTable().FindTypeIdByExtension(u"PDF");
    ASSERT_NE(pdfType, NoFileType);

    const struct {
        bool named;
        bool allTypes;
        bool pdfKept;
    } cases[] = {{true, false, true}, {false, false, false}, {false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("named ") + (c.named ? "yes" : "no") + ", all types " + (c.allTypes ? "yes" : "no"));
        CMemoryStorageDevice device(image.bytes);
        ScanSession session(GetSearchSettings());
        ASSERT_TRUE(session.OpenDevice(&device));
        ScanOptions options;
        options.allTypes = c.allTypes;
        // Only the PDF type is named.
        if (c.named) options.namedTypes = {pdfType};
        ASSERT_TRUE(session.Start(options));
        session.Wait();
        ASSERT_EQ(session.State(), SessionState::Ready);
        const std::map<uint64_t, const CFileNode*> carved = CarvedByStart(session.Tree());
        ASSERT_TRUE(carved.count(2500)) << "the picture is always carved";
        const auto it = carved.find(300);
        ASSERT_EQ(it != carved.end(), c.pdfKept);
        if (!c.pdfKept) continue;
        const IFileProperties& p = *it->second->GetFileProperties();
        // The carved file's name maps back to the PDF type.
        EXPECT_EQ(TypeIdOfFileName({p.GetName(), p.GetNameLength()}), pdfType);
        // Read in 1000-byte pieces, the carved PDF matches the sample byte for byte.
        EXPECT_EQ(ReadWhole(session, *it->second, 1000), pdf);
    }
}

// ---------------------------------------------------------------------------------------------

class ScanSessionNtfs : public ::testing::Test {
protected:
    // The fixture volume is scanned once for the whole suite, and its tests share the session.
    // Carving is off, so the tree holds the volume's own files. An empty fixture leaves s_device
    // null, which SetUp turns into a skip; a failed open or start leaves the session short of
    // Ready, which SetUp asserts against.
    static void SetUpTestSuite() {
        const std::vector<uint8_t>& bytes = test::LoadFixtureImage();
        if (bytes.empty()) return;
        s_device = new CMemoryStorageDevice(bytes, DevTypeVolume);
        SearchSettings settings = GetSearchSettings();
        settings.SearchRawFiles = 0;  // the volume's own files only
        s_session = new ScanSession(settings);
        ScanOptions options;
        options.allFiles = true;
        if (!s_session->OpenDevice(s_device, VolumeSelection{FsTypeNtfs}) || !s_session->Start(options)) return;
        s_session->Wait();
    }
    static void TearDownTestSuite() {
        // The session is deleted before the device it was opened on.
        delete s_session;
        delete s_device;
        s_session = nullptr;
        s_device = nullptr;
    }
    // Each test gets a fresh map from path to node under the NTFS node, which is the first child
    // of the tree root.
    void SetUp() override {
        if (s_device == nullptr) GTEST_SKIP() << "zstd is missing: the NTFS fixture cannot be unpacked";
        ASSERT_EQ(s_session->State(), SessionState::Ready);
        const CFileNode* fsNode = s_session->Tree()->GetFirstChild();
        ASSERT_NE(fsNode, nullptr);
        ASSERT_EQ(fsNode->GetFileSystemType(), int(FsTypeNtfs));
        // PathMap takes a non-const node.
        m_paths = test::PathMap(const_cast<CFileNode*>(fsNode));
    }
    const CFileNode* Find(const std::string& path) const {
        const auto it = m_paths.find(path);
        return it == m_paths.end() ? nullptr : it->second;
    }

    static CMemoryStorageDevice* s_device;
    static ScanSession* s_session;
    std::map<std::string, CFileNode*> m_paths;
};

CMemoryStorageDevice* ScanSessionNtfs::s_device = nullptr;
ScanSession* ScanSessionNtfs::s_session = nullptr;

// A bad sector in the MFT costs the quick read and the full scan one record, and the front end is told so.
TEST_F(ScanSessionNtfs, TheScanTellsOfFileRecordsItCouldNotRead) {
    // A bad sector under MFT record 100 must cost exactly one record in both modes, reported
    // through RecordsLost events, while the volume's tree is still built.
    NtfsMftLocation mft;
    ASSERT_TRUE(LocateMft(*s_device, 0, mft));
    // The sector holding record 100; a negative value would mean it could not be placed.
    const int64_t bad = mft.RecordSector(100);
    ASSERT_GE(bad, 0);
    for (const ScanMode mode : {ScanMode::Quick, ScanMode::Full}) {
        SCOPED_TRACE(mode == ScanMode::Quick ? "quick" : "full");
        // A new wrapper per mode around the suite's shared device; this test uses its own session,
        // not the shared one.
        test::CFaultyDevice faulty(*s_device, {static_cast<uint64_t>(bad)});
        SearchSettings settings = GetSearchSettings();
        settings.SearchRawFiles = 0;
        ScanSession session(settings);
        ScanOptions options;
        options.mode = mode;
        options.allFiles = true;
        ASSERT_TRUE(session.OpenDevice(&faulty, VolumeSelection{FsTypeNtfs}));
        ASSERT_TRUE(session.Start(options));
        session.Wait();
        EXPECT_EQ(session.State(), SessionState::Ready);
        uint64_t lost = 0;
        // Events are drained after Wait, and several RecordsLost events add up.
        for (const SessionEvent& e : session.TakeEvents())
            if (e.kind == SessionEvent::RecordsLost) lost += e.value;
        EXPECT_EQ(lost, 1u);
        ASSERT_NE(session.Tree(), nullptr);
        EXPECT_NE(session.Tree()->GetFirstChild(), nullptr);  // the rest of the volume is there
    }
}

// Every expected file whose path and size match must read whole to its hash in 1000-byte pieces,
// and eight random pieces must agree with the whole. Reading at or past the end gives 0, and a
// folder gives -1.
TEST_F(ScanSessionNtfs, EveryFileReadsToItsContentInAnyPieces) {
    // One of each kind of content must be there, or the loop below proves little.
    for (const char* path : {"small.txt", "streams.txt", "Packed/licence.txt", "Packed/mixed.bin", "sparse.dat",
                             "frag/fragmented.bin", "DCIM/100QUARA/IMG_0001.JPG", "tiny.txt"})
        EXPECT_NE(Find(path), nullptr) << path;

    // A fixed seed gives the same pieces on every run.
    std::mt19937 rng(5);
    size_t checked = 0;
    const std::vector<test::ExpectedFile> expected = test::LoadExpected();
    ASSERT_FALSE(expected.empty());
    for (const test::ExpectedFile& e : expected) {
        const CFileNode* node = Find(e.path);
        // A file that is missing or the wrong size is skipped here, and then fails the final
        // count.
        if (node == nullptr || node->GetFileProperties()->GetSize() != e.size) continue;
        SCOPED_TRACE(e.path);
        ++checked;
        const std::vector<uint8_t> whole = ReadWhole(*s_session, *node, 1000);
        ASSERT_EQ(whole.size(), e.size);
        EXPECT_EQ(test::Fnv(whole), e.hash);
        // Pieces anywhere, in no order, agree with the whole.
        for (int i = 0; i < 8 && e.size > 0; ++i) {
            // The offset lies in [0, size) and the length is 1 to 70000 bytes.
            const uint64_t offset = rng() % e.size;
            const size_t length = 1 + rng() % 70000;
            std::vector<uint8_t> piece(length);
            const int64_t n = s_session->ReadFileContents(*node, offset, piece.data(), length);
            // A piece is cut short at the end of the file: reading 100 bytes of a 5000-byte file
            // from offset 4990 gives 10.
            ASSERT_EQ(n, int64_t(std::min<uint64_t>(length, e.size - offset))) << "offset " << offset;
            EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + n, whole.begin() + std::ptrdiff_t(offset)))
                << "offset " << offset << " length " << length;
        }
        uint8_t byte = 0;
        // Both exactly at the end and beyond it give 0.
        EXPECT_EQ(s_session->ReadFileContents(*node, e.size, &byte, 1), 0);
        EXPECT_EQ(s_session->ReadFileContents(*node, e.size + 12345, &byte, 1), 0);
    }
    // Every expected file was found and read.
    EXPECT_EQ(checked, expected.size());

    const CFileNode* folder = Find("Packed");
    ASSERT_NE(folder, nullptr);
    uint8_t byte = 0;
    EXPECT_EQ(s_session->ReadFileContents(*folder, 0, &byte, 1), -1);
}

// The thumbnail loader and the preview read while the interface thread reads too: compressed,
// sparse, resident and fragmented files come out whole from two threads at once.
TEST_F(ScanSessionNtfs, TwoThreadsReadAtOnce) {
    // Both threads read every expected file four times and hash it. The piece sizes differ, 4096
    // and 777, so their reads fall at different offsets. Any mismatch adds to the atomic count.
    const std::vector<test::ExpectedFile> expected = test::LoadExpected();
    ASSERT_FALSE(expected.empty());
    std::vector<std::pair<const CFileNode*, const test::ExpectedFile*>> files;
    for (const test::ExpectedFile& e : expected)
        if (const CFileNode* node = Find(e.path); node && node->GetFileProperties()->GetSize() == e.size)
            files.emplace_back(node, &e);
    // Every expected file must be found, so both threads cover them all.
    ASSERT_EQ(files.size(), expected.size());
    std::atomic<int> wrong{0};
    auto readAll = [&](size_t piece) {
        for (int round = 0; round < 4; ++round)
            for (const auto& [node, e] : files)
                if (test::Fnv(ReadWhole(*s_session, *node, piece)) != e->hash) ++wrong;
    };
    std::thread other(readAll, 4096);
    // The main thread reads while the other one does.
    readAll(777);
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Saving through the shared session must write exactly the bytes the session reads, for two
// compressed files and a sparse one.
TEST_F(ScanSessionNtfs, TheWriterSavesWhatTheReaderReads) {
    TempFolder out;
    // Packed/licence.txt and Packed/mixed.bin (compressed) and sparse.dat.
    FileSelection selection;
    // At the top level this matches Packed and sparse.dat; the save is expected to take the two
    // files inside Packed with it.
    selection.pathGlob = "/[Ps][ap]*";
    SelectFiles(*s_session->Tree(), selection);
    ASSERT_TRUE(s_session->StartSave(out.Path().string()));
    s_session->Wait();
    ASSERT_EQ(s_session->State(), SessionState::Ready);
    EXPECT_EQ(s_session->LastSave().counts.filesSaved, 3u);

    std::map<std::string, fs::path> saved;
    for (const auto& e : fs::recursive_directory_iterator(out.Path()))
        if (e.is_regular_file() && !IsSaveReport(e.path())) saved[e.path().filename().string()] = e.path();
    ASSERT_EQ(saved.size(), 3u);
    std::map<std::string, uint64_t> hashes;
    for (const test::ExpectedFile& e : test::LoadExpected()) hashes[e.path] = e.hash;
    for (const char* path : {"Packed/licence.txt", "Packed/mixed.bin", "sparse.dat"}) {
        SCOPED_TRACE(path);
        const CFileNode* node = Find(path);
        ASSERT_NE(node, nullptr);
        const std::string name = fs::path(path).filename().string();
        ASSERT_TRUE(saved.count(name));
        const std::vector<uint8_t> written = ReadAll(saved[name]);
        // The written file must equal both the session's 1 MiB reads and the expected hash.
        EXPECT_EQ(written, ReadWhole(*s_session, *node, 1 << 20));
        EXPECT_EQ(test::Fnv(written), hashes[path]);
    }
}

// ---------------------------------------------------------------------------------------------

TEST(ScanSessionFailure, AThrowingDeviceEndsTheJobNeverTheProcess) {
    // A hook throws bad_alloc or runtime_error from the device's reads in one stage. The job must
    // end in that stage's own way, and the test process must go on.
    REQUIRE_CARD(card);
    enum Thrown { BadAlloc, RuntimeError };
    const struct {
        ScanMode mode;
        SessionState stage;
        int goodReads;  // reads of the stage that succeed before every read throws
        const char* name;
    } cases[] = {{ScanMode::Full, SessionState::Scanning, 2, "while scanning"},
                 {ScanMode::Full, SessionState::BuildingTrees, 2, "while building"},
                 {ScanMode::Quick, SessionState::BuildingTrees, 0, "in the quick read"},
                 {ScanMode::Full, SessionState::Saving, 2, "while saving"}};
    for (const Thrown thrown : {BadAlloc, RuntimeError}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(thrown == BadAlloc ? "out of memory " : "an error ") + c.name);
            TempFolder out;
            HookedDevice device(card.bytes, DevTypeVolume);
            ScanSession session(GetSearchSettings());
            std::atomic<int> readsInStage{0};
            // Reads are counted only while the session is in the stage under test. fetch_add
            // returns the count before this read, so with goodReads 2 the first two reads pass and
            // the third and all later ones throw.
            device.SetHook([&](uint64_t, uint64_t) {
                if (session.State() != c.stage || readsInStage.fetch_add(1) < c.goodReads) return;
                if (thrown == BadAlloc) throw std::bad_alloc();
                throw std::runtime_error("device gone");
            });
            ASSERT_TRUE(session.OpenDevice(&device, VolumeSelection{card.fileSystemType}));
            ScanOptions options;
            options.mode = c.mode;
            ASSERT_TRUE(session.Start(options));
            PollingClient client(session);
            client.Watch();
            // The scan ran clean, since the hook ignores every state but Saving. The save is then
            // started and watched by the same client, whose states and events keep growing.
            if (c.stage == SessionState::Saving) {
                ASSERT_EQ(session.State(), SessionState::Ready);
                SelectFiles(*session.Tree(), FileSelection{});
                ASSERT_TRUE(session.StartSave(out.Path().string()));
                client.Watch();
            }
            // At least one read threw; otherwise the case would prove nothing.
            ASSERT_GT(readsInStage.load(), c.goodReads) << "the stage read too little to throw";

            const SessionState end = session.State();
            const SessionEvent* failed = client.First(SessionEvent::StageFailed);
            // The text the failure reason must contain for each thrown exception.
            const std::string what = thrown == BadAlloc ? "bad_alloc" : "device gone";
            switch (c.stage) {
            case SessionState::Scanning:
                // The scan loop takes a throwing read as unreadable sectors and goes on.
                EXPECT_EQ(end, SessionState::Ready);
                EXPECT_GT(session.Progress().statistics.UnreadableSectors, 0u);
                break;
            case SessionState::BuildingTrees:
                // A reader may contain its own failure (the volume is then missing from the tree);
                // what escapes it fails the session with the reason.
                if (end == SessionState::Failed) {
                    ASSERT_NE(failed, nullptr);
                    EXPECT_NE(failed->text.find(what), std::string::npos) << failed->text;
                    EXPECT_EQ(session.Progress().failure, failed->text);
                    EXPECT_EQ(session.Tree(), nullptr);
                } else {
                    EXPECT_EQ(end, SessionState::Ready);
                    EXPECT_NE(session.Tree(), nullptr);
                }
                // In the quick read, the throwing build must fail the session outright.
                if (c.mode == ScanMode::Quick) {
                    EXPECT_EQ(end, SessionState::Failed);
                }
                break;
            default:
                // A broken save leaves the found files to be saved elsewhere.
                EXPECT_EQ(end, SessionState::Ready);
                EXPECT_NE(session.Tree(), nullptr);
                EXPECT_EQ(client.Count(SessionEvent::SaveFinished), 1);
                ASSERT_NE(failed, nullptr);
                EXPECT_NE(failed->text.find(what), std::string::npos) << failed->text;
                // The save's outcome holds the same reason as the event, while the session itself
                // reports no failure.
                EXPECT_EQ(session.LastSave().failure, failed->text);
                EXPECT_TRUE(session.Progress().failure.empty());
                break;
            }
        }
    }
}

}  // namespace
}  // namespace quarra
