/*
 * Runs the full scan on the caller's thread. ScanLoop resets the results and wraps the device in a
 * locking serialiser, a read-ahead prefetcher and a chunk cache, then prepares every controller.
 * ExamineChunks shows each chunk to the controllers in list order and reports progress through the
 * callback. Controller exceptions are swallowed, while a throwing callback or a failed read ends
 * the scan and keeps the first failure text.
 */
#include "scan/IntelligentSearchController.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "scan/ChunkPrefetcher.h"
#include "storage/StorageDeviceWithCache.h"

namespace quarra {

namespace {

// 16 slots of ChunkSectors (1000) sectors of 512 bytes give 8,192,000 bytes of read-ahead memory.
constexpr size_t ReadAheadChunks = 16;  // 8 MB

// A controller's failure is its own: it never ends the scan.
template <typename Call>
void Contained(Call&& call) {
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

CIntelligentSearchController::~CIntelligentSearchController() = default;

void CIntelligentSearchController::AddController(IFileSystemSearchController* controller) {
    if (controller) m_controllers.push_back(controller);
}

void CIntelligentSearchController::SetDevice(IStorageDev* device) { m_device = device; }

bool CIntelligentSearchController::Run(IIntelligentSearchCallback* callback) {
    if (!m_device) return false;
    m_callback = callback;
    ScanLoop();
    return true;
}

void CIntelligentSearchController::Fail(std::string text) {
    // Only the first failure is kept. The release store comes after the text is written, so a
    // caller that sees Failed() true through its acquire load also sees the text.
    if (m_failed.load(std::memory_order_relaxed)) return;
    m_failureText = std::move(text);
    m_failed.store(true, std::memory_order_release);
}

template <typename Call>
bool CIntelligentSearchController::Notify(Call&& call) {
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        Fail(std::string("the progress callback failed: ") + e.what());
    } catch (...) {
        Fail("the progress callback failed");
    }
    return false;
}

void CIntelligentSearchController::ScanLoop() {
    struct DoneOnExit {
        std::atomic<int>& done;
        // doneOnExit is declared before the prefetcher and the cache, so it is destroyed after
        // them. IsDone turns true only once the read-ahead thread is joined, on every return and
        // on an exception.
        ~DoneOnExit() { done.store(1, std::memory_order_release); }
    } doneOnExit{m_done};
    // The results are reset at the start, so a second run on the same object does not report the
    // previous scan's state.
    m_done.store(0, std::memory_order_relaxed);
    m_scannedSectors.store(0, std::memory_order_relaxed);
    m_stoppedEarly.store(false, std::memory_order_relaxed);
    m_failed.store(false, std::memory_order_relaxed);
    m_failureText.clear();
    if (!m_device) return;

    CSerializedStorageDevice device(m_device);
    // Declared before the cache, so it outlives it: the cache shows the last chunk straight from the
    // read-ahead memory until it is gone itself.
    CChunkPrefetcher prefetcher(&device, device.GetSectorCount(), ChunkSectors, ReadAheadChunks);
    CStorageDeviceWithCache cache(&device);
    cache.SetBlockSize(ChunkSectors);

    // Each step finishes for every controller before the next step begins, so all controllers have
    // the cache and the chunk size before any BeginSearch. A controller that throws is only
    // skipped for that step.
    for (auto* controller : m_controllers) Contained([&] { controller->SetStorageDevice(&cache); });
    for (auto* controller : m_controllers) Contained([&] { controller->SetChunkSectors(ChunkSectors); });
    for (auto* controller : m_controllers) Contained([&] { controller->BeginSearch(); });

    try {
        ExamineChunks(cache, prefetcher);
    } catch (const std::exception& e) {
        Fail(std::string("the scan stopped: ") + e.what());
    } catch (...) {
        Fail("the scan stopped");
    }
    // Nothing is read ahead any more, but the chunk the cache shows stays where it is while the
    // controllers read through the cache in EndSearch.
    prefetcher.Stop();

    // EndSearch also runs after a cancel or a failure, while the last adopted chunk is still in
    // the stopped prefetcher's memory.
    for (auto* controller : m_controllers) Contained([&] { controller->EndSearch(); });
}

void CIntelligentSearchController::ExamineChunks(CStorageDeviceWithCache& cache, CChunkPrefetcher& prefetcher) {
    const uint64_t total = cache.GetSectorCount();
    const uint64_t chunkCount = (total + ChunkSectors - 1) / ChunkSectors;
    if (m_callback && !Notify([&] { m_callback->OnStart(0, chunkCount); })) return;

    // With zero chunks no thread is started. If Start fails, NextChunk is never asked, and
    // LoadBlock reads every chunk through the cache.
    const bool readingAhead = chunkCount > 0 && prefetcher.Start();
    for (uint64_t i = 0; i < chunkCount; ++i) {
        bool cancelled = false;
        if (m_callback && !Notify([&] { cancelled = m_callback->IsCancelled(); })) return;
        if (cancelled) {
            m_stoppedEarly.store(true, std::memory_order_release);
            return;
        }
        m_statistics.ResetChunkCounters();
        const uint8_t* chunk = readingAhead ? prefetcher.NextChunk() : nullptr;
        // A null chunk or a refused adoption falls back to LoadBlock, which reads the block
        // through the serialised device.
        if (!chunk || !cache.AdoptBlock(static_cast<int64_t>(i), chunk)) cache.LoadBlock(static_cast<int64_t>(i));

        const uint64_t first = i * ChunkSectors;
        // The last chunk may be short: with 2500 sectors chunkCount is 3, and the third chunk has
        // first 2000 and count 500.
        const uint64_t count = std::min<uint64_t>(ChunkSectors, total - first);
        try {
            for (auto* controller : m_controllers) controller->SearchSectors(first, count, &m_statistics);
        } catch (...) {
            // The rest of this chunk is lost for the controllers behind the one that threw.
        }
        // This is set after the controllers, so a chunk a controller threw on still counts as
        // scanned.
        m_scannedSectors.store(first + count, std::memory_order_relaxed);
        if (readingAhead) m_statistics.UnreadableSectors = prefetcher.UnreadableSectors();
        // If Notify returns false, Fail has already recorded the failure text, and the scan ends
        // here.
        if (m_callback && !Notify([&] {
                m_callback->SetScanStatistics(m_statistics);
                m_callback->OnChunkDone(i);
            }))
            return;
    }
}

}  // namespace quarra
