#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/IContainerofFileSystemSearchController.h"
#include "scan/IFileSystemSearchController.h"
#include "scan/IntelligentSearchCallback.h"
#include "scan/ScanStatistics.h"
#include "storage/IStorageDev.h"

namespace quarra {

class CChunkPrefetcher;
class CStorageDeviceWithCache;

// The full scan: reads every sector of a device once, in chunks of ChunkSectors, and shows each chunk
// to every controller in list order. Lives for one scan; owns neither the device nor the controllers.
class CIntelligentSearchController : public IContainerofFileSystemSearchController {
public:
    static constexpr uint32_t ChunkSectors = 1000;

    CIntelligentSearchController() = default;
    ~CIntelligentSearchController() override;
    CIntelligentSearchController(const CIntelligentSearchController&) = delete;
    CIntelligentSearchController& operator=(const CIntelligentSearchController&) = delete;

    void AddController(IFileSystemSearchController* controller) override;
    void SetDevice(IStorageDev* device);

    // Runs ScanLoop with this callback (may be null) on the calling thread, which is the caller's
    // worker: the scan session owns the thread, not the loop. False when there is no device.
    bool Run(IIntelligentSearchCallback* callback);

    // The scan itself, on the calling thread. The callback given to Run (or none) is used.
    void ScanLoop();

    bool IsDone() const { return m_done.load(std::memory_order_acquire) != 0; }
    const ScanStatistics& GetStatistics() const { return m_statistics; }

    // Sectors of the chunks the loop has shown to its controllers (a chunk a controller threw on still
    // counts); the device's sector count once the scan has run to the end. May be asked while it runs.
    uint64_t GetScannedSectors() const { return m_scannedSectors.load(std::memory_order_relaxed); }
    // A cancel ended the scan before its last chunk.
    bool StoppedEarly() const { return m_stoppedEarly.load(std::memory_order_acquire); }
    // The callback (or the loop's own reading) threw: the scan ended there, after EndSearch. Ask
    // FailureText only once the scan is done.
    bool Failed() const { return m_failed.load(std::memory_order_acquire); }
    const std::string& FailureText() const { return m_failureText; }

private:
    void ExamineChunks(CStorageDeviceWithCache& cache, CChunkPrefetcher& prefetcher);
    // Runs one call of the callback; false, and the scan has failed, if it threw.
    template <typename Call>
    bool Notify(Call&& call);
    void Fail(std::string text);

    std::vector<IFileSystemSearchController*> m_controllers;
    IStorageDev* m_device = nullptr;
    ScanStatistics m_statistics;
    IIntelligentSearchCallback* m_callback = nullptr;
    std::atomic<int> m_done{0};

    std::atomic<uint64_t> m_scannedSectors{0};
    std::atomic<bool> m_stoppedEarly{false};
    std::atomic<bool> m_failed{false};
    std::string m_failureText;
};

}  // namespace quarra
