#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "recovery/IFileRecoverCallback.h"
#include "recovery/RecoveryWriter.h"

namespace quarra {

class CFileNode;
class IStorageDev;

struct TreeJobResult {
    int result = 0;               // 1 when the job ran; 0 when it could not start or had nothing to do
    int status = RecoverWritten;  // RecoverCancelled after a cancel
    int destinationError = 0;     // errno when the destination could not be opened or made
    std::string savedPath;        // the folder created for the start node (else the destination)
    RecoveryCounts counts;
    std::vector<SavedFile> files;  // every file the job started on, in the order saved
    // The destination took no more (no space, quota or file size limit): the job stopped at
    // once with status RecoverFailed; the files saved before are whole, the one cut short
    // was removed.
    bool destinationFull = false;
    int writeError = 0;  // errno of the last write or create that failed, 0 when none did
};

// Saves every checked file below a node into a new folder named after it below the
// destination, which is created when missing. Owns its worker thread.
class CRecoverTreeJob {
public:
    CRecoverTreeJob(IFileRecoverCallback* callback, IStorageDev* device, const CFileNode* start,
                    std::string destination);
    ~CRecoverTreeJob();  // waits for the worker
    CRecoverTreeJob(const CRecoverTreeJob&) = delete;
    CRecoverTreeJob& operator=(const CRecoverTreeJob&) = delete;

    // Starts the worker thread; false when it is already started. A failure inside the job (out of
    // memory) ends it as a failed job, never the process.
    bool Start();
    bool IsDone() const { return m_done.load(std::memory_order_acquire); }
    void Wait();
    // Valid once IsDone.
    const TreeJobResult& Result() const { return m_result; }
    // The job's body on the calling thread.
    void Run();
    // Caps what the job writes (not owned); set before Start or Run.
    void SetOutputBudget(COutputBudget* budget) { m_budget = budget; }

private:
    IFileRecoverCallback* m_callback;
    IStorageDev* m_device;
    const CFileNode* m_start;
    std::string m_destination;
    COutputBudget* m_budget = nullptr;
    TreeJobResult m_result;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Runs a tree job on the calling thread. Returns its result field.
int RecoverTree(IFileRecoverCallback* callback, IStorageDev* device, const CFileNode* start,
                const std::string& destination, TreeJobResult* result = nullptr);

struct SingleFileResult {
    int result = RecoverFailed;
    std::string savedPath;   // path written; for an encrypted file the backup's path
    bool efsBackup = false;  // kept in the raw EFS backup format (no import exists here)
    RecoveryCounts counts;
    std::vector<SavedFile> files;  // the one file, when the writer started on it
    bool destinationFull = false;  // as in TreeJobResult: the partial file was removed
    int writeError = 0;
};

// Saves one file under path (a link there is refused, not followed). Jobs for the same node
// never run at once, in this process or another. Runs on the calling thread. True when the file
// was written.
bool RecoverSingleFile(IFileRecoverCallback* callback, IStorageDev* device, const CFileNode* node,
                       const std::string& path, SingleFileResult* result = nullptr);

}  // namespace quarra
