#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileOutput.h"
#include "recovery/EfsBackup.h"
#include "recovery/IFileRecoverCallback.h"
#include "recovery/SafeName.h"

namespace quarra {

class CFileContentReader;
class CFileNode;
class IDataRunList;
class IFileProperties;
class IStorageDev;

// Outcome of one file.
enum RecoverResult : int {
    RecoverWritten = 0,
    RecoverFailed = 1,
    RecoverCancelled = 2,
};

// What a recovery really did.
struct RecoveryCounts {
    uint32_t filesSaved = 0;    // whole files
    uint32_t filesPartial = 0;  // kept under a ".partial" name: see SavedFile::why
    uint32_t filesFailed = 0;
    uint32_t efsBackups = 0;           // encrypted files kept in the raw EFS backup format
    uint32_t filesWithReadErrors = 0;  // kept files holding zeros for sectors whose read failed
    uint64_t unreadableSectors = 0;    // written as zeros
    uint32_t filesWithOutsideRuns = 0;  // kept files holding zeros for runs pointing outside the device
    uint64_t outsideSectors = 0;        // written as zeros
    uint64_t bytesWritten = 0;

    void Add(const RecoveryCounts& other);
};

enum class FileSaveState : uint8_t { Saved, Partial, Failed };

// What became of one found file the writer started on.
struct SavedFile {
    std::string sourcePath;  // below its file system, UTF-8 ("/DCIM/IMG_0001.JPG")
    std::string savedPath;   // below the destination; empty when nothing was kept
    uint16_t state = 0;      // its FileStateFlags
    uint64_t size = 0;       // as its file system gives it
    uint64_t bytesWritten = 0;
    FileSaveState outcome = FileSaveState::Failed;
    std::string why;  // for partial and failed files
    uint64_t unreadableSectors = 0;
    uint64_t outsideSectors = 0;
    std::string sha256;  // hex, of the bytes in the kept file
};

// A file created for one found file, still open for writing.
struct PreparedFile {
    const CDirHandle* dir = nullptr;
    std::string name;     // the component created in dir
    std::string display;  // its path below the destination, for progress
    CFileOutput output;
    bool efsBackup = false;  // written in the raw EFS backup format under name
};

// Saves found files. One writer serves one recovery on one thread; it keeps the source's
// geometry of the current file and the counts of what it did.
class CRecoveryWriter {
public:
    CRecoveryWriter(IFileRecoverCallback* callback, IStorageDev* device) : m_callback(callback), m_device(device) {}

    // Writes every checked file below folder into target, rebuilding its folders. Without a
    // target folder (or where a folder cannot be made) files land in root. Returns
    // RecoverWritten, RecoverCancelled after a cancel, or RecoverFailed when the destination
    // became full (nothing more is attempted). Walks with its own stack.
    int RecoverChildren(const CDirHandle& root, const CFileNode& folder, const CDirHandle* target,
                        const std::string& targetDisplay);

    // Creates a free name for name (from the medium) in folder: the name made safe, else its
    // first free numbered variant; in root when folder is null or cannot take it.
    bool PrepareFileName(const CDirHandle& root, const CDirHandle* folder, const std::string& folderDisplay,
                         std::u16string_view name, PreparedFile& out);

    // Writes node's data into file (open and empty), then its times and read-only attribute.
    // Returns RecoverWritten (also for a file kept partial because its data end early),
    // RecoverFailed or RecoverCancelled. A file cut short is renamed "name.partial.ext", except
    // when the destination is full: then it is removed. Every file started is recorded in Files().
    int RecoverFile(const CFileNode* node, PreparedFile& file);

    // Creates the folder name (already safe) below parent, else its first free numbered
    // variant name_000, name_001, ...; name becomes the one created and out holds it open.
    bool CreateUniqueDirectory(const CDirHandle& parent, std::string& name, CDirHandle& out);

    const RecoveryCounts& Counts() const { return m_counts; }
    const std::vector<SavedFile>& Files() const { return m_files; }
    // Names are made to suit a FAT, exFAT or NTFS destination (see MakeSafeName).
    void SetWindowsNames(bool on) { m_windowsNames = on; }
    std::string SafeName(std::u16string_view name) const { return MakeSafeName(name, MaxNameBytes, m_windowsNames); }
    // Writes take from budget (not owned; null: no cap but the destination's own).
    void SetOutputBudget(COutputBudget* budget) { m_budget = budget; }
    // A write or a create failed for want of space, quota or file size: the job must stop.
    bool DestinationFull() const { return m_destinationFull; }
    // errno of the last write or create that failed, 0 when none has.
    int WriteError() const { return m_writeError; }

private:
    int SaveData(const CFileNode* node, PreparedFile& file, SavedFile& record);
    int WriteContents(IByteSink& sink, CFileContentReader& reader, uint64_t& done);
    void KeepPartial(PreparedFile& file, SavedFile& record, std::string why);
    void Discard(PreparedFile& file, SavedFile& record, std::string why);
    void Tally(const SavedFile& record);
    bool ReadEfsStreamOf(const CFileNode& node, std::vector<uint8_t>& stream);
    int ReportBytes(uint64_t bytes);
    int CreateNumbered(const CDirHandle& dir, std::string_view name, bool isFolder, std::string& created,
                       CFileOutput* file);
    bool SwitchToEfsBackup(PreparedFile& file);
    void ApplyTimesAndAttributes(const IFileProperties& properties, PreparedFile& file);
    int WriteFailed(PreparedFile& file, SavedFile& record, int err, uint64_t bytesBefore, uint64_t size);
    void NoteCreateError(int err);

    IFileRecoverCallback* m_callback;
    IStorageDev* m_device;
    uint64_t m_fileUnreadable = 0;
    RecoveryCounts m_counts;
    std::vector<SavedFile> m_files;
    std::string m_sha256;  // of the file just written
    std::vector<uint8_t> m_buffer;  // pieces of runs on their way to the file
    COutputBudget* m_budget = nullptr;
    bool m_destinationFull = false;
    bool m_windowsNames = false;
    int m_writeError = 0;
    // Next number to try per (folder, name): a medium with thousands of equal names costs
    // one attempt per file, not a walk from _000 each time.
    std::map<std::pair<std::string, std::string>, unsigned> m_nextNumber;
};

}  // namespace quarra
