#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "scan/IContainerofFileSystemSearchController.h"
#include "scan/IFileSystemSearchController.h"
#include "scan/IntelligentSearchCallback.h"
#include "scan/ScanStatistics.h"
#include "storage/IStorageDev.h"

namespace quarra {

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

    // Runs ScanLoop on a worker thread and returns when it has ended. While waiting, the calling
    // thread runs pumpMessages every few tens of milliseconds (its event loop, if it has one).
    // False when there is no device or the thread cannot be started: then nothing was scanned.
    bool Run(IIntelligentSearchCallback* callback, const std::function<void()>& pumpMessages = {});

    // The scan itself, on the calling thread. The callback given to Run (or none) is used.
    void ScanLoop();

    bool IsDone() const;
    const ScanStatistics& GetStatistics() const { return m_statistics; }

private:
    void SetDone();

    std::vector<IFileSystemSearchController*> m_controllers;
    IStorageDev* m_device = nullptr;
    ScanStatistics m_statistics;
    IIntelligentSearchCallback* m_callback = nullptr;
    int m_done = 0;

    mutable std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
};

}  // namespace quarra
