/*
 * Runs recoveries through CRecoveryWriter, either for a whole tree or for one file. The tree job
 * checks its start node and opens or creates the destination. It then makes a uniquely named
 * folder for the start node, recovers the children, and copies the writer's results into
 * TreeJobResult. It can run on its own thread or on the caller's. The single-file job splits the
 * path into folder and name, takes a cross-process bucket lock, truncates the target and fills
 * SingleFileResult.
 */
#include "recovery/RecoveryJobs.h"

#include <exception>
#include <cinttypes>
#include <cstdio>

#include "model/FileNode.h"
#include "platform/Destination.h"
#include "platform/FileOutput.h"
#include "platform/NodeLock.h"
#include "log/Log.h"
#include "recovery/SafeName.h"

namespace quarra {

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Lock files are shared by buckets of nodes, so their number stays small; two nodes in one
// bucket only wait for each other.
std::string NodeLockName(const CFileNode* node) {
    // Bits 4 to 9 of the node's address pick one of 64 buckets; address 0x1234 gives 0x23, so the
    // name is quarra-file-23.lock.
    char name[32];
    std::snprintf(name, sizeof name, "quarra-file-%02" PRIxPTR ".lock",
                  (reinterpret_cast<uintptr_t>(node) >> 4) & 0x3F);
    return name;
}

void RecoverSingleFileJob(IFileRecoverCallback* callback, IStorageDev* device, const CFileNode* node,
                          const std::string& path, SingleFileResult& out) {
    CNodeLock lock;
    // Failing to get the lock is only logged, and the recovery goes on unlocked.
    if (!lock.Acquire(NodeLockName(node))) LogA(2, "node lock unavailable");

    const size_t slash = path.rfind('/');
    // "/x" gives folder "/", "x" gives ".", and "a/b/c" gives "a/b"; a trailing slash leaves an
    // empty name, which is refused below.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    CDirHandle dir;
    PreparedFile file;
    CRecoveryWriter writer(callback, device);
    if (name.empty() || name == "." || name == ".." || dir.OpenPath(folder, false) != 0 ||
        file.output.OpenTruncate(dir, name) != 0) {
        out.result = RecoverFailed;
    } else {
        file.dir = &dir;
        file.name = name;
        file.display = path;
        out.result = writer.RecoverFile(node, file);
        out.efsBackup = file.efsBackup;
        out.savedPath = JoinPath(folder, file.name);
    }
    // The writer's counts and errors are copied even when the open failed, so the result always
    // reflects the writer.
    out.files = writer.Files();
    if (out.result == RecoverFailed) LogA(2, "recover file fail, :%s", path.c_str());
    out.counts = writer.Counts();
    out.destinationFull = writer.DestinationFull();
    out.writeError = writer.WriteError();
}

}  // namespace

CRecoverTreeJob::CRecoverTreeJob(IFileRecoverCallback* callback, IStorageDev* device, const CFileNode* start,
                                 std::string destination)
    : m_callback(callback), m_device(device), m_start(start), m_destination(std::move(destination)) {}

CRecoverTreeJob::~CRecoverTreeJob() { Wait(); }

bool CRecoverTreeJob::Start() {
    // A job that is running, joined or already done cannot be started again.
    if (m_thread.joinable() || IsDone()) return false;
    m_thread = std::thread([this] {
        try {
            Run();
        } catch (const std::exception& e) {
            LogA(4, "recovery job failed: %s", e.what());
            // An exception before the end of Run leaves result at 0 and marks the job done, so
            // waiters are not stuck.
            m_result.status = RecoverFailed;
            m_done.store(true, std::memory_order_release);
        }
    });
    return true;
}

void CRecoverTreeJob::Wait() {
    if (m_thread.joinable()) m_thread.join();
}

void CRecoverTreeJob::Run() {
    // The result is reset so that a second Run does not mix with an earlier one.
    m_result = TreeJobResult{};
    CDirHandle destination;
    const IFileProperties* properties = m_start ? m_start->GetFileProperties() : nullptr;
    // A missing or unchecked start node ends the job with result 0 and nothing written.
    if (!properties || properties->GetCheckState() == CheckStateUnchecked) {
        m_done.store(true, std::memory_order_release);
        return;
    }
    // A destination that does not exist yet is made, not treated as done.
    if (const int err = destination.OpenPath(m_destination, true); err != 0) {
        m_result.destinationError = err;
        m_done.store(true, std::memory_order_release);
        return;
    }
    CRecoveryWriter writer(m_callback, m_device);
    writer.SetOutputBudget(m_budget);
    writer.SetWindowsNames(NeedsWindowsNames(destination.Fd()));
    std::string name = writer.SafeName({properties->GetName(), properties->GetNameLength()});
    CDirHandle target;
    const bool made = writer.CreateUniqueDirectory(destination, name, target);
    // Only a folder that failed because the destination is full makes the job fail. Otherwise the
    // children are recovered, into the new folder when it was made.
    m_result.status = !made && writer.DestinationFull()
                          ? int(RecoverFailed)
                          : writer.RecoverChildren(destination, *m_start, made ? &target : nullptr, made ? name : "");
    m_result.savedPath = made ? JoinPath(m_destination, name) : m_destination;
    m_result.counts = writer.Counts();
    m_result.files = writer.Files();
    m_result.destinationFull = writer.DestinationFull();
    m_result.writeError = writer.WriteError();
    m_result.result = 1;
    // This release store comes last, so a thread that sees IsDone true also sees the filled
    // m_result.
    m_done.store(true, std::memory_order_release);
}

int RecoverTree(IFileRecoverCallback* callback, IStorageDev* device, const CFileNode* start,
                const std::string& destination, TreeJobResult* result) {
    CRecoverTreeJob job(callback, device, start, destination);
    // No worker is started, so the destructor's Wait does nothing.
    job.Run();
    if (result) *result = job.Result();
    return job.Result().result;
}

bool RecoverSingleFile(IFileRecoverCallback* callback, IStorageDev* device, const CFileNode* node,
                       const std::string& path, SingleFileResult* result) {
    SingleFileResult out;
    RecoverSingleFileJob(callback, device, node, path, out);
    if (result) *result = out;
    // True only for RecoverWritten; a cancelled or failed file gives false.
    return out.result == RecoverWritten;
}

}  // namespace quarra
