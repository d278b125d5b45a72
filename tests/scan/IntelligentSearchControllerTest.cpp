#include "scan/IntelligentSearchController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using Chunk = std::pair<uint64_t, uint64_t>;  // first sector, sector count

// Sectors carry their number; the device counts how often each sector was read and can fail a range.
class CountingDevice : public CMemoryStorageDevice {
public:
    explicit CountingDevice(uint64_t sectors) : CMemoryStorageDevice(Stamped(sectors)), reads(sectors, 0) {}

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
    void OnChunkDone(uint64_t chunk) override { done.push_back(chunk); }
    void OnStart(uint64_t first, uint64_t count) override { start = {first, count}; ++starts; }
    bool IsCancelled() override { return !done.empty() && done.back() >= cancelAfter; }
    void PumpMessages() override { ++pumps; }
    void GetScanStatistics(ScanStatistics& out) override { out = last; }
    void SetScanStatistics(const ScanStatistics& in) override { last = in; }

    std::pair<uint64_t, uint64_t> start{99, 99};
    int starts = 0, pumps = 0;
    std::vector<uint64_t> done;
    uint64_t cancelAfter = UINT64_MAX;
    ScanStatistics last;
};

std::vector<Chunk> ChunksFrom(uint64_t firstChunk, uint64_t lastChunk, uint64_t total) {
    std::vector<Chunk> chunks;
    for (uint64_t i = firstChunk; i <= lastChunk; ++i) chunks.emplace_back(i * 1000, std::min<uint64_t>(1000, total - i * 1000));
    return chunks;
}

TEST(IntelligentSearchController, ShowsEveryChunkInOrderToEveryController) {
    CountingDevice device(2500);
    RecordingController first, second;
    RecordingCallback callback;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&first);
    scan.AddController(&second);
    ASSERT_TRUE(scan.Run(&callback));
    EXPECT_TRUE(scan.IsDone());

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
    EXPECT_EQ(callback.start, std::make_pair(uint64_t{0}, uint64_t{3}));
    EXPECT_EQ(callback.done, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(callback.pumps, 3);
    // The per-chunk counter restarts, the running one does not.
    EXPECT_EQ(callback.last[8], 2);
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
    EXPECT_EQ(callback.start, std::make_pair(uint64_t{0}, uint64_t{0}));
    EXPECT_TRUE(controller.chunks.empty());
    EXPECT_EQ(controller.begins, 1);
    EXPECT_EQ(controller.ends, 1);
}

TEST(IntelligentSearchController, CancelStopsBeforeTheNextChunkAndStillEndsTheSearch) {
    CountingDevice device(20000);
    RecordingController controller;
    RecordingCallback callback;
    callback.cancelAfter = 7;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&controller);
    ASSERT_TRUE(scan.Run(&callback));
    EXPECT_EQ(controller.chunks, ChunksFrom(0, 7, 20000));
    EXPECT_EQ(controller.ends, 1);
}

TEST(IntelligentSearchController, ThrowingControllerLosesOnlyTheRestOfThatChunk) {
    CountingDevice device(6000);
    RecordingController before, thrower(3000), behind;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    for (auto* c : {&before, &thrower, &behind}) scan.AddController(c);
    ASSERT_TRUE(scan.Run(nullptr));

    EXPECT_EQ(before.chunks, ChunksFrom(0, 5, 6000));
    std::vector<Chunk> withoutThree = ChunksFrom(0, 5, 6000);
    withoutThree.erase(withoutThree.begin() + 3);
    EXPECT_EQ(thrower.chunks, withoutThree);
    EXPECT_EQ(behind.chunks, withoutThree);
    EXPECT_EQ(behind.ends, 1);
}

// Long enough for the read-ahead to run far ahead and reuse its memory several times.
TEST(IntelligentSearchController, ReadsEverySectorOnceAndShowsEachChunkAsItIsOnTheDevice) {
    CountingDevice device(50300);
    RecordingController a, b;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    for (auto* controller : {&a, &b}) scan.AddController(controller);
    ASSERT_TRUE(scan.Run(nullptr));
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
        EXPECT_LE(unreadable, bad + 2 * c.margin);
    }
}

// The waiting thread keeps running its own message pump; callbacks come from the scan's thread.
TEST(IntelligentSearchController, RunPumpsTheCallersMessagesWhileTheWorkerScans) {
    CountingDevice device(3000);
    struct SlowController : RecordingController {
        int SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) override {
            workerThread = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return RecordingController::SearchSectors(first, count, statistics);
        }
        std::thread::id workerThread;
    } controller;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&controller);
    const auto caller = std::this_thread::get_id();
    int pumps = 0;
    bool pumpedElsewhere = false;
    ASSERT_TRUE(scan.Run(nullptr, [&] {
        ++pumps;
        pumpedElsewhere |= std::this_thread::get_id() != caller;
    }));
    EXPECT_GE(pumps, 1);
    EXPECT_FALSE(pumpedElsewhere);
    EXPECT_NE(controller.workerThread, caller);
    EXPECT_EQ(controller.chunks.size(), 3u);
}

TEST(IntelligentSearchController, RunWithoutDeviceScansNothing) {
    RecordingController controller;
    CIntelligentSearchController scan;
    scan.AddController(&controller);
    EXPECT_FALSE(scan.Run(nullptr));
    EXPECT_EQ(controller.begins, 0);
}

}  // namespace
}  // namespace quarra
