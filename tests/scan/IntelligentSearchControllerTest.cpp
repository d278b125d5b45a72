/*
 * Drives CIntelligentSearchController over fake devices and fake search controllers, checking what
 * each controller is shown, in what order and with what bytes. CountingDevice stamps every sector
 * with its own number, counts reads per sector and can fail a sector range. RecordingController
 * reads each chunk through the device the scan hands it and keeps copies, while RecordingCallback
 * records progress and can cancel after a set number of chunks. The scan works in 1000-sector
 * chunks and ChunksFrom builds the expected list, so cancellation, exceptions, bad sectors, mapped
 * devices and threading are all checked by comparing chunk lists and bytes.
 */
#include "scan/IntelligentSearchController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/MappedStorageDevice.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using Chunk = std::pair<uint64_t, uint64_t>;  // first sector, sector count

// Sectors carry their number; the device counts how often each sector was read and can fail a range.
class CountingDevice : public CMemoryStorageDevice {
public:
    // The base device is built over the stamped bytes, and reads gets one zero counter per sector.
    explicit CountingDevice(uint64_t sectors) : CMemoryStorageDevice(Stamped(sectors)), reads(sectors, 0) {}

    // Every call counts its sectors whether it fails or not, so reads also shows retries. A
    // request overlapping [failFrom, failEnd) returns false with the buffer filled with 0xEE, so
    // only a scan that replaces that buffer passes the zero checks. With both bounds zero, nothing
    // overlaps.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        for (uint64_t s = first; s < first + count && s < reads.size(); ++s) ++reads[s];
        if (first < failEnd && first + count > failFrom) {
            std::memset(buffer, 0xEE, count * SectorSize);
            return false;
        }
        return CMemoryStorageDevice::ReadSectors(buffer, first, count);
    }

    static std::vector<uint8_t> Stamped(uint64_t sectors) {
        std::vector<uint8_t> bytes(sectors * SectorSize);
        for (uint64_t s = 0; s < sectors; ++s)
            for (uint32_t o = 0; o < SectorSize; o += 8) std::memcpy(&bytes[s * SectorSize + o], &s, 8);
        return bytes;
    }

    std::vector<int> reads;
    uint64_t failFrom = 0, failEnd = 0;
};

// Reads every chunk it is shown through the scan's device and keeps what it saw.
class RecordingController : public IFileSystemSearchController {
public:
    explicit RecordingController(uint64_t throwOnFirst = UINT64_MAX) : m_throwOnFirst(throwOnFirst) {}

    void SetStorageDevice(IStorageDev* device) override { m_device = device; }
    void SetChunkSectors(int sectors) override { chunkSectors = sectors; }
    void BeginSearch() override { ++begins; }
    void EndSearch() override { ++ends; }
    // Reads through whatever device the scan supplied, so a read the scan serves itself counts as
    // a success. The throw comes after the read but before recording, so a throwing chunk leaves
    // no entry in chunks.
    int SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) override {
        ++(*statistics)[8];   // restarts every chunk
        ++(*statistics)[10];  // runs through the scan
        std::vector<uint8_t> data(count * SectorSize);
        if (!m_device->ReadSectors(data.data(), first, count)) readFailures++;
        if (first == m_throwOnFirst) throw std::runtime_error("damaged structure");
        chunks.emplace_back(first, count);
        contents.push_back(std::move(data));
        return 0;
    }
    void CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>&) override {}
    void SetFoundFileSet(CFoundFileSet*) override {}
    int GetControllerKind() override { return ControllerKindRAW; }

    std::vector<Chunk> chunks;
    std::vector<std::vector<uint8_t>> contents;
    int begins = 0, ends = 0, chunkSectors = 0, readFailures = 0;

private:
    IStorageDev* m_device = nullptr;
    uint64_t m_throwOnFirst;
};

class RecordingCallback : public IIntelligentSearchCallback {
public:
    void OnChunkDone(uint64_t chunk) override {
        done.push_back(chunk);
        // Records GetScannedSectors at the moment each chunk is reported, showing whether the
        // count is updated before OnChunkDone.
        if (scan) scannedAtChunkDone.push_back(scan->GetScannedSectors());
    }
    void OnStart(uint64_t first, uint64_t count) override { start = {first, count}; ++starts; }
    // With a limit of n, this turns true once n chunks are done; a limit of 0 cancels before the
    // first chunk.
    bool IsCancelled() override { return done.size() >= cancelAfterChunks; }
    void GetScanStatistics(ScanStatistics& out) override { out = last; }
    void SetScanStatistics(const ScanStatistics& in) override { last = in; }

    // The 99s let a test see that OnStart ran; the empty-device test expects zeros in their place.
    std::pair<uint64_t, uint64_t> start{99, 99};
    int starts = 0;
    std::vector<uint64_t> done;
    size_t cancelAfterChunks = SIZE_MAX;
    ScanStatistics last;
    const CIntelligentSearchController* scan = nullptr;
    std::vector<uint64_t> scannedAtChunkDone;
};

// Like the file-system controllers, reads through the scan's device once more in EndSearch: the
// last chunk it was shown, which is the chunk the scan's cache holds when the loop ends.
class EndReadingController : public RecordingController {
public:
    void EndSearch() override {
        RecordingController::EndSearch();
        // With no chunk seen it reads the first eight sectors instead, so EndSearch reads
        // something even when a cancel came first.
        const Chunk at = chunks.empty() ? Chunk{0, 8} : chunks.back();
        readAtEnd.assign(at.second * SectorSize, 0);
        endReadAt = at.first;
        endReadOk = m_endDevice->ReadSectors(readAtEnd.data(), at.first, at.second);
    }
    void SetStorageDevice(IStorageDev* device) override {
        RecordingController::SetStorageDevice(device);
        // The base class keeps its device private, so this copy is the device EndSearch reads
        // through.
        m_endDevice = device;
    }

    std::vector<uint8_t> readAtEnd;
    uint64_t endReadAt = 0;
    bool endReadOk = false;

private:
    IStorageDev* m_endDevice = nullptr;
};

std::vector<Chunk> ChunksFrom(uint64_t firstChunk, uint64_t lastChunk, uint64_t total) {
    std::vector<Chunk> chunks;
    // Chunk i starts at i*1000 and the last one is shortened: for total 4500 and i 4 this gives
    // {4000, 500}. lastChunk*1000 must stay below total.
    for (uint64_t i = firstChunk; i <= lastChunk; ++i) chunks.emplace_back(i * 1000, std::min<uint64_t>(1000, total - i * 1000));
    return chunks;
}

TEST(IntelligentSearchController, ShowsEveryChunkInOrderToEveryController) {
    CountingDevice device(2500);
    RecordingController first, second;
    RecordingCallback callback;
    CIntelligentSearchController scan;
    callback.scan = &scan;
    scan.SetDevice(&device);
    scan.AddController(&first);
    scan.AddController(&second);
    ASSERT_TRUE(scan.Run(&callback));
    EXPECT_TRUE(scan.IsDone());
    EXPECT_EQ(scan.GetScannedSectors(), 2500u);
    // The scanned count is already updated when each OnChunkDone runs, and the last chunk adds
    // only its 500 sectors.
    EXPECT_EQ(callback.scannedAtChunkDone, (std::vector<uint64_t>{1000, 2000, 2500}));
    EXPECT_FALSE(scan.StoppedEarly());
    EXPECT_FALSE(scan.Failed());
    EXPECT_EQ(scan.FailureText(), "");

    const std::vector<Chunk> expected{{0, 1000}, {1000, 1000}, {2000, 500}};
    for (const RecordingController* c : {&first, &second}) {
        EXPECT_EQ(c->chunks, expected);
        EXPECT_EQ(c->begins, 1);
        EXPECT_EQ(c->ends, 1);
        EXPECT_EQ(c->chunkSectors, 1000);
        EXPECT_EQ(c->readFailures, 0);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(0, std::memcmp(c->contents[i].data(), device.Bytes().data() + expected[i].first * SectorSize,
                                     c->contents[i].size()));
    }
    // OnStart gets the first chunk index and the chunk count; 2500 sectors make three chunks.
    EXPECT_EQ(callback.start, std::make_pair(uint64_t{0}, uint64_t{3}));
    EXPECT_EQ(callback.done, (std::vector<uint64_t>{0, 1, 2}));
    // The per-chunk counter restarts, the running one does not.
    EXPECT_EQ(callback.last[8], 2);
    // Three chunks times two controllers give six on the running counter, while the per-chunk
    // counter holds only the last chunk's two.
    EXPECT_EQ(callback.last[10], 6);
    EXPECT_EQ(scan.GetStatistics()[10], 6);
}

TEST(IntelligentSearchController, EmptyDeviceStillBeginsAndEndsTheSearch) {
    CountingDevice device(0);
    RecordingController controller;
    RecordingCallback callback;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&controller);
    ASSERT_TRUE(scan.Run(&callback));
    // With no chunks, OnStart still runs with a count of zero, and BeginSearch and EndSearch still
    // pair up.
    EXPECT_EQ(callback.start, std::make_pair(uint64_t{0}, uint64_t{0}));
    EXPECT_TRUE(controller.chunks.empty());
    EXPECT_EQ(controller.begins, 1);
    EXPECT_EQ(controller.ends, 1);
    EXPECT_EQ(scan.GetScannedSectors(), 0u);
    EXPECT_FALSE(scan.StoppedEarly());
}

TEST(IntelligentSearchController, CancelStopsBeforeTheNextChunkAndStillEndsTheSearch) {
    CountingDevice device(20000);
    RecordingController controller;
    RecordingCallback callback;
    callback.cancelAfterChunks = 8;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&controller);
    ASSERT_TRUE(scan.Run(&callback));
    // Eight chunks done make IsCancelled true before the ninth, so chunks 0 to 7 of twenty are
    // seen.
    EXPECT_EQ(controller.chunks, ChunksFrom(0, 7, 20000));
    EXPECT_EQ(controller.ends, 1);
}

// The cache may still be showing a chunk of the read-ahead memory when the loop ends; EndSearch reads
// it. Under AddressSanitizer a read of memory freed too early fails here.
TEST(IntelligentSearchController, EndSearchReadsTheLastChunkAfterACancelAtAnyMoment) {
    CountingDevice device(4500);
    const std::vector<Chunk> all = ChunksFrom(0, 4, 4500);
    // cancelAfter runs from 0 to 6: 0 cancels before any chunk and 1 to 4 part way. 5 and 6 cancel
    // only after the last chunk, which must not count as stopping early.
    for (size_t cancelAfter = 0; cancelAfter <= all.size() + 1; ++cancelAfter) {
        SCOPED_TRACE(cancelAfter);
        EndReadingController first, second;
        RecordingCallback callback;
        callback.cancelAfterChunks = cancelAfter;
        CIntelligentSearchController scan;
        scan.SetDevice(&device);
        scan.AddController(&first);
        scan.AddController(&second);
        ASSERT_TRUE(scan.Run(&callback));
        const size_t seen = std::min(cancelAfter, all.size());
        // The scanned count is the end of the last chunk shown, for example 3000 after three
        // chunks, and 0 when none was shown.
        EXPECT_EQ(scan.GetScannedSectors(), seen == 0 ? 0 : all[seen - 1].first + all[seen - 1].second);
        EXPECT_EQ(scan.StoppedEarly(), seen < all.size());
        EXPECT_FALSE(scan.Failed());
        for (const EndReadingController* c : {&first, &second}) {
            EXPECT_EQ(c->chunks, std::vector<Chunk>(all.begin(), all.begin() + seen));
            EXPECT_EQ(c->ends, 1);
            ASSERT_TRUE(c->endReadOk);
            // For every cancel point, the bytes read in EndSearch must equal the device's bytes at
            // the chunk it read.
            EXPECT_EQ(0, std::memcmp(c->readAtEnd.data(), device.Bytes().data() + c->endReadAt * SectorSize,
                                     c->readAtEnd.size()));
        }
    }
}

// A front end cancels from its own thread whenever the user clicks.
TEST(IntelligentSearchController, CancelFromAnotherThreadAtRandomMomentsEndsCleanly) {
    CountingDevice device(4500);
    const std::vector<Chunk> all = ChunksFrom(0, 4, 4500);
    struct SlowController : EndReadingController {
        int SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) override {
            // The sleep spreads five chunks over at least 1.5 ms, so random delays of up to 6 ms
            // land before, inside and after the scan.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            return EndReadingController::SearchSectors(first, count, statistics);
        }
    };
    struct FlagCallback : RecordingCallback {
        bool IsCancelled() override { return cancel.load(); }
        std::atomic<bool> cancel{false};
    };
    // A fixed seed makes the forty delays the same on every run, so a failing round can be
    // repeated from its trace.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayMicroseconds(0, 6000);
    for (int round = 0; round < 40; ++round) {
        SlowController controller;
        FlagCallback callback;
        CIntelligentSearchController scan;
        scan.SetDevice(&device);
        scan.AddController(&controller);
        const auto delay = std::chrono::microseconds(delayMicroseconds(random));
        SCOPED_TRACE(delay.count());
        std::thread canceller([&] {
            std::this_thread::sleep_for(delay);
            callback.cancel = true;
        });
        ASSERT_TRUE(scan.Run(&callback));
        canceller.join();
        const size_t seen = controller.chunks.size();
        // Wherever the cancel lands, the chunks seen must be a gap-free prefix of the full list.
        EXPECT_EQ(controller.chunks, std::vector<Chunk>(all.begin(), all.begin() + seen));
        EXPECT_EQ(scan.GetScannedSectors(), seen == 0 ? 0 : all[seen - 1].first + all[seen - 1].second);
        EXPECT_EQ(scan.StoppedEarly(), seen < all.size());
        EXPECT_EQ(controller.ends, 1);
        ASSERT_TRUE(controller.endReadOk);
        EXPECT_EQ(0, std::memcmp(controller.readAtEnd.data(),
                                 device.Bytes().data() + controller.endReadAt * SectorSize, controller.readAtEnd.size()));
    }
}

TEST(IntelligentSearchController, ThrowingControllerLosesOnlyTheRestOfThatChunk) {
    CountingDevice device(6000);
    // thrower throws on the chunk that starts at sector 3000.
    RecordingController before, thrower(3000), behind;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    for (auto* c : {&before, &thrower, &behind}) scan.AddController(c);
    // Run accepts a null callback.
    ASSERT_TRUE(scan.Run(nullptr));

    // before runs ahead of thrower and sees every chunk. behind also misses chunk 3, because the
    // throw ends that chunk for the controllers after it. The scan still goes on to chunks 4 and 5
    // and is not marked failed.
    EXPECT_EQ(before.chunks, ChunksFrom(0, 5, 6000));
    std::vector<Chunk> withoutThree = ChunksFrom(0, 5, 6000);
    withoutThree.erase(withoutThree.begin() + 3);
    EXPECT_EQ(thrower.chunks, withoutThree);
    EXPECT_EQ(behind.chunks, withoutThree);
    EXPECT_EQ(behind.ends, 1);
    EXPECT_EQ(scan.GetScannedSectors(), 6000u);
    EXPECT_FALSE(scan.StoppedEarly());
    EXPECT_FALSE(scan.Failed());
}

// A front end's callback that throws ends the scan where it is, not the process; the controllers still
// end their search and the scan says why it stopped.
TEST(IntelligentSearchController, ThrowingCallbackEndsTheScanCleanlyAndIsReported) {
    enum class Where { OnStart, IsCancelled, SetScanStatistics, OnChunkDone };
    struct ThrowingCallback : RecordingCallback {
        Where where = Where::OnStart;
        // Maybe throws only at the chosen call and only when done holds atChunk entries; foreign
        // throws an int rather than a std exception.
        size_t atChunk = 0;  // chunks done when it throws
        bool foreign = false;
        void Maybe(Where at) {
            if (at != where || done.size() != atChunk) return;
            if (foreign) throw 42;
            throw std::runtime_error("display gone");
        }
        void OnStart(uint64_t first, uint64_t count) override {
            Maybe(Where::OnStart);
            RecordingCallback::OnStart(first, count);
        }
        bool IsCancelled() override {
            Maybe(Where::IsCancelled);
            return false;
        }
        void SetScanStatistics(const ScanStatistics& in) override {
            Maybe(Where::SetScanStatistics);
            RecordingCallback::SetScanStatistics(in);
        }
        void OnChunkDone(uint64_t chunk) override {
            Maybe(Where::OnChunkDone);
            RecordingCallback::OnChunkDone(chunk);
        }
    };
    struct Case {
        Where where;
        size_t atChunk;
        bool foreign;
        size_t chunksSeen;
    };
    // The cases fix the call order within a chunk. IsCancelled comes before the search, since a
    // throw there with two chunks done leaves two seen. SetScanStatistics comes after the search
    // but before OnChunkDone, since a throw there with one chunk done still leaves two seen.
    const Case cases[] = {
        {Where::OnStart, 0, false, 0},         {Where::IsCancelled, 2, false, 2},
        {Where::SetScanStatistics, 1, false, 2}, {Where::OnChunkDone, 1, false, 2},
        {Where::OnChunkDone, 4, true, 5},
    };
    CountingDevice device(4500);
    const std::vector<Chunk> all = ChunksFrom(0, 4, 4500);
    for (const Case& c : cases) {
        // Combines the place and the chunk count into one number that labels each case.
        SCOPED_TRACE(static_cast<int>(c.where) * 100 + static_cast<int>(c.atChunk));
        EndReadingController controller;
        ThrowingCallback callback;
        callback.where = c.where;
        callback.atChunk = c.atChunk;
        callback.foreign = c.foreign;
        CIntelligentSearchController scan;
        scan.SetDevice(&device);
        scan.AddController(&controller);
        ASSERT_TRUE(scan.Run(&callback));
        EXPECT_TRUE(scan.IsDone());
        EXPECT_TRUE(scan.Failed());
        // A std exception's message reaches FailureText; an exception of any other type is
        // reported as "callback failed".
        EXPECT_NE(scan.FailureText().find(c.foreign ? "callback failed" : "display gone"), std::string::npos)
            << scan.FailureText();
        // A throwing callback counts as Failed, not as stopping early, and EndSearch still runs
        // once with its read intact.
        EXPECT_FALSE(scan.StoppedEarly());
        EXPECT_EQ(controller.chunks, std::vector<Chunk>(all.begin(), all.begin() + c.chunksSeen));
        EXPECT_EQ(scan.GetScannedSectors(), c.chunksSeen == 0 ? 0 : all[c.chunksSeen - 1].first + all[c.chunksSeen - 1].second);
        EXPECT_EQ(controller.ends, 1);
        ASSERT_TRUE(controller.endReadOk);
        EXPECT_EQ(0, std::memcmp(controller.readAtEnd.data(), device.Bytes().data() + controller.endReadAt * SectorSize,
                                 controller.readAtEnd.size()));
    }
}

// Long enough for the read-ahead to run far ahead and reuse its memory several times.
TEST(IntelligentSearchController, ReadsEverySectorOnceAndShowsEachChunkAsItIsOnTheDevice) {
    CountingDevice device(50300);
    RecordingController a, b;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    for (auto* controller : {&a, &b}) scan.AddController(controller);
    ASSERT_TRUE(scan.Run(nullptr));
    // Every sector is read exactly once from the device, so each controller read is served from
    // that single pass. Here that is 51 chunks, the last of 300 sectors.
    EXPECT_EQ(std::set<int>(device.reads.begin(), device.reads.end()), std::set<int>{1});
    EXPECT_EQ(scan.GetStatistics().UnreadableSectors, 0u);
    ASSERT_EQ(b.chunks, ChunksFrom(0, 50, 50300));
    for (size_t i = 0; i < b.chunks.size(); ++i)
        ASSERT_EQ(0, std::memcmp(b.contents[i].data(), device.Bytes().data() + b.chunks[i].first * SectorSize,
                                 b.contents[i].size()))
            << "chunk " << i;
}

TEST(IntelligentSearchController, UnreadableChunkArrivesZeroFilledAndTheScanGoesOn) {
    CountingDevice device(5000);
    device.failFrom = 2000;
    device.failEnd = 3000;
    RecordingController controller;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&controller);
    ASSERT_TRUE(scan.Run(nullptr));

    ASSERT_EQ(controller.chunks, ChunksFrom(0, 4, 5000));
    EXPECT_EQ(controller.readFailures, 0);  // served from the zero-filled chunk
    // The device's 0xEE fill must not reach controllers: the whole failed chunk arrives as zeros
    // and counts as 1000 unreadable sectors.
    EXPECT_EQ(controller.contents[2], std::vector<uint8_t>(1000 * SectorSize, 0));
    EXPECT_EQ(scan.GetStatistics().UnreadableSectors, 1000u);
    EXPECT_EQ(0, std::memcmp(controller.contents[3].data(), device.Bytes().data() + 3000 * SectorSize,
                             1000 * SectorSize));
}

// A chunk with a few bad sectors loses only those; a large bad area loses at most a few good sectors
// around it, and a dead area costs a bounded number of reads per sector.
TEST(IntelligentSearchController, BadSectorsCostOnlyThemselvesAndWhatLiesCloseToThem) {
    struct Case {
        uint64_t failFrom, failEnd, margin;  // good sectors within margin of the bad area may be lost
        int maxReadsPerSector;
    };
    // maxReadsPerSector bounds how often any single sector is read over the whole scan.
    const Case cases[] = {
        {2500, 2501, 0, 14},  // one bad sector
        {2998, 3003, 0, 14},  // across a chunk border
        {2000, 2001, 0, 14},  // a chunk's first sector
        {2100, 2900, 32, 8},  // most of a chunk
        {1000, 4500, 32, 8},  // three dead chunks in a row and half of the next
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failFrom);
        CountingDevice device(5000);
        device.failFrom = c.failFrom;
        device.failEnd = c.failEnd;
        RecordingController controller;
        CIntelligentSearchController scan;
        scan.SetDevice(&device);
        scan.AddController(&controller);
        ASSERT_TRUE(scan.Run(nullptr));
        ASSERT_EQ(controller.chunks, ChunksFrom(0, 4, 5000));
        const std::vector<uint8_t> zeros(SectorSize, 0);
        for (size_t i = 0; i < controller.chunks.size(); ++i) {
            for (uint64_t k = 0; k < 1000; ++k) {
                const uint64_t s = controller.chunks[i].first + k;
                const uint8_t* got = controller.contents[i].data() + k * SectorSize;
                // Sectors inside the bad area must be zero, sectors farther than margin from it
                // must be exact, and those within margin may be either.
                if (s >= c.failFrom && s < c.failEnd) {
                    ASSERT_EQ(0, std::memcmp(got, zeros.data(), SectorSize)) << "sector " << s;
                } else if (s + c.margin < c.failFrom || s >= c.failEnd + c.margin) {
                    ASSERT_EQ(0, std::memcmp(got, device.Bytes().data() + s * SectorSize, SectorSize)) << "sector " << s;
                }
            }
        }
        EXPECT_LE(*std::max_element(device.reads.begin(), device.reads.end()), c.maxReadsPerSector);
        const uint64_t bad = c.failEnd - c.failFrom, unreadable = scan.GetStatistics().UnreadableSectors;
        EXPECT_GE(unreadable, bad);
        // Lost good sectors come only from the margins: with 800 bad sectors and a margin of 32,
        // between 800 and 864 sectors may count as unreadable.
        EXPECT_LE(unreadable, bad + 2 * c.margin);
    }
}

// A device that keeps a map is read as a rescue tool reads: failing areas skipped with a growing
// step, and no sector asked for a third time, also by the pass that trims their edges afterwards.
TEST(IntelligentSearchController, AMappedDeviceIsAskedForNoSectorThriceAndFailingAreasAreSkipped) {
    struct Case {
        const char* name;
        uint64_t failFrom, failEnd;
        uint64_t maxFailedReads;  // in the scan
    };
    const Case cases[] = {
        {"one sector", 2500, 2501, 2},
        {"eight sectors", 12996, 13004, 6},  // across a chunk border
        {"a dead band", 1000, 9000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingDevice device(30000);
        device.failFrom = c.failFrom;
        device.failEnd = c.failEnd;
        // The wrapper sits between the scan and the counting device, so device.reads counts what
        // reaches the real device and FailedReads counts failures seen through the wrapper.
        CMappedStorageDevice mapped(&device);
        RecordingController controller;
        CIntelligentSearchController scan;
        scan.SetDevice(&mapped);
        scan.AddController(&controller);
        ASSERT_TRUE(scan.Run(nullptr));
        ASSERT_EQ(controller.chunks, ChunksFrom(0, 29, 30000));
        EXPECT_LE(*std::max_element(device.reads.begin(), device.reads.end()), 2);
        EXPECT_LE(mapped.FailedReads(), c.maxFailedReads);
        // Before the failing area and past the skips the scan sees every sector as it is.
        for (size_t i = 0; i < controller.chunks.size(); ++i) {
            const uint64_t first = controller.chunks[i].first;
            // Only chunks wholly before the failing area, or starting at least 4000 sectors past
            // its end, are compared, since skipped sectors near it may be lost.
            if (first + 1000 <= c.failFrom || first >= c.failEnd + 4000) {
                ASSERT_EQ(0, std::memcmp(controller.contents[i].data(), device.Bytes().data() + first * SectorSize,
                                         1000 * SectorSize))
                    << "chunk " << i;
            }
        }
        // The trimming pass must also keep every sector at two device reads or fewer.
        mapped.TrimFailingAreas({});
        EXPECT_LE(*std::max_element(device.reads.begin(), device.reads.end()), 2);
        // The map ends where the failing area ends.
        const std::vector<SectorRange> ranges = mapped.Map().Ranges();
        ASSERT_FALSE(ranges.empty());
        // After trimming, the first mapped range begins exactly at failFrom.
        EXPECT_EQ(ranges.front().first, c.failFrom);
        EXPECT_EQ(ranges.back().first + ranges.back().count, c.failEnd);
    }
}

// The caller's worker runs the scan: controllers and callback are called on the thread that calls Run.
TEST(IntelligentSearchController, RunScansOnTheCallingThread) {
    CountingDevice device(3000);
    struct ThreadController : RecordingController {
        int SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) override {
            threads.insert(std::this_thread::get_id());
            return RecordingController::SearchSectors(first, count, statistics);
        }
        void EndSearch() override {
            threads.insert(std::this_thread::get_id());
            RecordingController::EndSearch();
        }
        std::set<std::thread::id> threads;
    } controller;
    struct ThreadCallback : RecordingCallback {
        void OnChunkDone(uint64_t chunk) override {
            threads.insert(std::this_thread::get_id());
            RecordingCallback::OnChunkDone(chunk);
        }
        std::set<std::thread::id> threads;
    } callback;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&controller);
    ASSERT_TRUE(scan.Run(&callback));
    const std::set<std::thread::id> caller{std::this_thread::get_id()};
    // Every thread id recorded must be the caller's, so the scan calls controllers and callback
    // only on the thread that runs Run.
    EXPECT_EQ(controller.threads, caller);
    EXPECT_EQ(callback.threads, caller);
    EXPECT_EQ(controller.chunks.size(), 3u);
}

TEST(IntelligentSearchController, RunWithoutDeviceScansNothing) {
    RecordingController controller;
    CIntelligentSearchController scan;
    scan.AddController(&controller);
    // Without SetDevice, Run returns false before BeginSearch, so the controller never begins.
    EXPECT_FALSE(scan.Run(nullptr));
    EXPECT_EQ(controller.begins, 0);
}

}  // namespace
}  // namespace quarra
