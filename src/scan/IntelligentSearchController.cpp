#include "scan/IntelligentSearchController.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "scan/ChunkPrefetcher.h"
#include "storage/StorageDeviceWithCache.h"

namespace quarra {

namespace {

constexpr size_t ReadAheadChunks = 16;  // 8 MB
constexpr auto PumpInterval = std::chrono::milliseconds(50);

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

bool CIntelligentSearchController::IsDone() const {
    std::lock_guard lock(m_doneMutex);
    return m_done != 0;
}

void CIntelligentSearchController::SetDone() {
    {
        std::lock_guard lock(m_doneMutex);
        m_done = 1;
    }
    m_doneChanged.notify_all();
}

bool CIntelligentSearchController::Run(IIntelligentSearchCallback* callback,
                                       const std::function<void()>& pumpMessages) {
    if (!m_device) return false;
    m_callback = callback;
    {
        std::lock_guard lock(m_doneMutex);
        m_done = 0;
    }
    std::thread worker;
    try {
        worker = std::thread([this] {
            try {
                ScanLoop();
            } catch (...) {
                // Only a callback can get here; the waiting caller is released all the same.
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock lock(m_doneMutex);
    while (!m_done) {
        if (pumpMessages) {
            lock.unlock();
            pumpMessages();
            lock.lock();
        }
        m_doneChanged.wait_for(lock, PumpInterval, [this] { return m_done != 0; });
    }
    lock.unlock();
    worker.join();
    return true;
}

void CIntelligentSearchController::ScanLoop() {
    struct DoneOnExit {
        CIntelligentSearchController* scan;
        ~DoneOnExit() { scan->SetDone(); }
    } doneOnExit{this};
    if (!m_device) return;
    CSerializedStorageDevice device(m_device);
    CStorageDeviceWithCache cache(&device);
    cache.SetBlockSize(ChunkSectors);

    for (auto* controller : m_controllers) Contained([&] { controller->SetStorageDevice(&cache); });
    for (auto* controller : m_controllers) Contained([&] { controller->SetChunkSectors(ChunkSectors); });
    for (auto* controller : m_controllers) Contained([&] { controller->BeginSearch(); });

    const uint64_t total = cache.GetSectorCount();
    const uint64_t chunkCount = (total + ChunkSectors - 1) / ChunkSectors;
    if (m_callback) m_callback->OnStart(0, chunkCount);

    auto prefetcher = std::make_unique<CChunkPrefetcher>(&device, total, ChunkSectors, ReadAheadChunks);
    const bool readingAhead = chunkCount > 0 && prefetcher->Start();

    for (uint64_t i = 0; i < chunkCount; ++i) {
        if (m_callback && m_callback->IsCancelled()) break;
        m_statistics.ResetChunkCounters();
        const uint8_t* chunk = readingAhead ? prefetcher->NextChunk() : nullptr;
        if (!chunk || !cache.AdoptBlock(static_cast<int64_t>(i), chunk)) cache.LoadBlock(static_cast<int64_t>(i));

        const uint64_t first = i * ChunkSectors;
        const uint64_t count = std::min<uint64_t>(ChunkSectors, total - first);
        try {
            for (auto* controller : m_controllers) controller->SearchSectors(first, count, &m_statistics);
        } catch (...) {
            // The rest of this chunk is lost for the controllers behind the one that threw.
        }
        if (readingAhead) m_statistics.UnreadableSectors = prefetcher->UnreadableSectors();
        if (m_callback) {
            m_callback->SetScanStatistics(m_statistics);
            m_callback->OnChunkDone(i);
            m_callback->PumpMessages();
        }
    }
    prefetcher.reset();

    for (auto* controller : m_controllers) Contained([&] { controller->EndSearch(); });
}

}  // namespace quarra
