/*
 * Saves found files from the scanned source into a destination folder tree and records what became
 * of each. RecoverChildren walks the checked nodes with its own stack. It makes folders through
 * CreateUniqueDirectory and files through PrepareFileName, then hands each file to RecoverFile,
 * which runs SaveData and WriteContents to copy pieces from a CFileContentReader through a sink
 * that hashes what the output accepts. Every file that is begun ends as one SavedFile, tallied
 * into m_counts: saved whole, renamed by KeepPartial when cut short, or removed by Discard. An
 * encrypted file with a readable EFS stream is written in EFS backup format to a ".EFS" file
 * instead, and a full destination sets m_destinationFull, after which the walk stops.
 */
#include "recovery/RecoveryWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "model/FileNode.h"
#include "model/IDataRunList.h"
#include "model/IFileProperties.h"
#include "model/IRecordDataSource.h"
#include "recovery/FileContentReader.h"
#include "log/Log.h"
#include "recovery/SafeName.h"
#include "recovery/Sha256.h"
#include "model/FileSystemNode.h"
#include "storage/IStorageDev.h"

namespace quarra {

namespace {

// 1 MiB: a large file costs few reads and writes (64 KiB pieces ran at 70% of cp's speed).
constexpr uint64_t PieceSectors = 2048;
// With 512-byte sectors, 2048 sectors make the 1 MiB above; m_buffer is grown to this size once,
// and each read asks for at most this much.
constexpr size_t PieceBytes = PieceSectors * SectorSize;

// Hashes what reaches the file, so a report can name the bytes really kept.
class CFileSink : public IByteSink {
public:
    CFileSink(CFileOutput& output, CSha256& hash) : m_output(output), m_hash(hash) {}
    // The hash is updated only after the output accepts the bytes, so a failed write leaves that
    // piece out of the hash.
    bool Write(const uint8_t* data, size_t length) override {
        if (!m_output.Write(data, length)) return false;
        m_hash.Update(data, length);
        return true;
    }

private:
    CFileOutput& m_output;
    CSha256& m_hash;
};

bool IsCancel(int answer) { return answer == IFileRecoverCallback::RecoverCancel; }

// An empty folder means the destination root: ("", "a.jpg") gives "a.jpg", ("DCIM", "a.jpg") gives
// "DCIM/a.jpg".
std::string JoinDisplay(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}


// Climbs from node through its parents up to, but not including, the file-system node, then writes
// the names from the top down, each after a '/': a file IMG.JPG under DCIM gives "/DCIM/IMG.JPG".
// A node without properties adds a bare "/", and a file-system node itself gives an empty path.
std::string SourcePathOf(const CFileNode& node) {
    std::vector<const CFileNode*> chain;
    for (const CFileNode* n = &node; n != nullptr && !n->IsFileSystemNode(); n = n->GetParent()) chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const IFileProperties* p = (*it)->GetFileProperties();
        path += '/';
        if (p) path += Utf16ToUtf8({p->GetName(), p->GetNameLength()});
    }
    return path;
}

// (100, 4096) gives "100 of 4096 bytes", for the why texts.
std::string OfBytes(uint64_t done, uint64_t size) {
    return std::to_string(done) + " of " + std::to_string(size) + " bytes";
}

}  // namespace

// The counter for each (folder identity, name) pair lives in m_nextNumber, so a later call resumes
// where the last one stopped. Each taken candidate moves it on, and a success stores the name in
// created and moves it past the number used. Any other error is returned with the counter
// unchanged, so that number is tried again next time. Example: with a.jpg taken and the counter at
// 0, a_000.jpg is tried, then a_001.jpg if that exists; success leaves the counter at 2.
int CRecoveryWriter::CreateNumbered(const CDirHandle& dir, std::string_view name, bool isFolder,
                                    std::string& created, CFileOutput* file) {
    // Folders and files number apart ("/" is in no name).
    unsigned& next = m_nextNumber[{dir.Identity(), (isFolder ? "/" : "") + std::string(name)}];
    // Files keep their extension after the number, while folders get the number after the whole
    // name; when every number up to UINT_MAX is taken the result is EEXIST.
    for (; next < UINT_MAX; ++next) {
        const std::string candidate = NumberedName(name, next, !isFolder);
        const int err = isFolder ? dir.MakeDir(candidate) : file->CreateNew(dir, candidate);
        if (err == EEXIST) continue;
        if (err == 0) {
            created = candidate;
            ++next;
        }
        return err;
    }
    return EEXIST;
}

// The plain name is tried first, and numbering starts only when it exists. Any other failure goes
// to NoteCreateError, which marks the job full only for a destination-full error. On success name
// holds the component actually created.
bool CRecoveryWriter::CreateUniqueDirectory(const CDirHandle& parent, std::string& name, CDirHandle& out) {
    std::string created = name;
    int err = parent.MakeDir(name);
    if (err == EEXIST) err = CreateNumbered(parent, name, true, created, nullptr);
    if (err != 0) {
        NoteCreateError(err);
        return false;
    }
    // Opened without following links: a link swapped in after mkdir is refused.
    if (parent.OpenChild(created, out) != 0) return false;
    name = created;
    return true;
}

// Tries the given folder first, then the root at most once. The second pass happens only when the
// folder is not root and creation failed with ENOENT or ENAMETOOLONG. In the root the display
// loses its folder part, so progress names the file where it really lands. On failure the errno is
// logged and passed to NoteCreateError.
bool CRecoveryWriter::PrepareFileName(const CDirHandle& root, const CDirHandle* folder, const std::string& folderDisplay,
                                      std::u16string_view name, PreparedFile& out) {
    const std::string safe = SafeName(name);
    const CDirHandle* dir = folder ? folder : &root;
    std::string display = folder ? folderDisplay : std::string();
    int err = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string created = safe;
        err = out.output.CreateNew(*dir, safe);
        if (err == EEXIST) err = CreateNumbered(*dir, safe, false, created, &out.output);
        if (err == 0) {
            out.dir = dir;
            out.name = created;
            out.display = JoinDisplay(display, created);
            return true;
        }
        // A folder that went away or takes no such name: the destination root instead.
        if (dir == &root || (err != ENOENT && err != ENAMETOOLONG)) break;
        dir = &root;
        display.clear();
    }
    LogA(1, "Error code:%d", err);
    NoteCreateError(err);
    return false;
}

// Only destination-full errors are kept; other create failures leave m_writeError and the flag as
// they were, so the job goes on with the next file.
void CRecoveryWriter::NoteCreateError(int err) {
    if (!IsDestinationFullError(err)) return;
    m_writeError = err;
    m_destinationFull = true;
}

// err 0 means the output reported no error and the data simply ended early. A destination-full
// error removes the file even when bytes were written, and takes m_counts.bytesWritten back to
// bytesBefore, its value before this file began. Otherwise a file with no bytes is removed and one
// with some is kept partial; either way the result is RecoverFailed.
int CRecoveryWriter::WriteFailed(PreparedFile& file, SavedFile& record, int err, uint64_t bytesBefore,
                                 uint64_t size) {
    if (err != 0) m_writeError = err;
    if (err != 0 && IsDestinationFullError(err)) {
        // What reached the disk is cut short: the file goes, so that nothing truncated is left
        // looking complete.
        m_destinationFull = true;
        Discard(file, record, std::string("the destination is full: ") + std::strerror(err));
        m_counts.bytesWritten = bytesBefore;
        LogA(2, "destination full (error %d): removed %s", err, file.display.c_str());
        return RecoverFailed;
    }
    const std::string why = err != 0 ? std::string("writing failed after ") + OfBytes(record.bytesWritten, size) +
                                           ": " + std::strerror(err)
                                     : "its data end after " + OfBytes(record.bytesWritten, size);
    if (record.bytesWritten == 0) {
        Discard(file, record, why);
    } else {
        m_sha256.clear();  // what reached the file is not known
        KeepPartial(file, record, why);
    }
    return RecoverFailed;
}

// Each Level holds the next sibling to visit at one depth, the open folder its files go to, and
// that folder's display path. The folder is held through a shared_ptr, so copies of the Level keep
// the handle open. A folder that could not be made, or that sits below such a one, has a null
// handle and its files go to root, yet its children are still walked.
int CRecoveryWriter::RecoverChildren(const CDirHandle& root, const CFileNode& folder, const CDirHandle* target,
                                     const std::string& targetDisplay) {
    struct Level {
        const CFileNode* next;
        std::shared_ptr<CDirHandle> dir;  // null: files go to root
        std::string display;
    };
    std::vector<Level> stack;
    std::shared_ptr<CDirHandle> top;
    // A null target, or a failure to reopen it, leaves top null, so every file of the walk goes to
    // root.
    if (target) {
        top = std::make_shared<CDirHandle>();
        // The walk owns its handles; the caller's target stays open and usable.
        if (target->OpenChild(".", *top) != 0) top.reset();
    }
    stack.push_back({folder.GetFirstChild(), top, targetDisplay});

    while (!stack.empty()) {
        // A copy, not a reference: the pop just below would otherwise destroy the folder handle
        // and display this node still uses.
        Level level = stack.back();
        const CFileNode* node = level.next;
        // A level whose last child is taken goes now, so a deep chain of folders keeps only
        // the folders it still needs open.
        if (!node || !node->GetNextSibling()) {
            stack.pop_back();
        } else {
            stack.back().next = node->GetNextSibling();
        }
        if (!node) continue;
        const IFileProperties* properties = node->GetFileProperties();
        if (!properties || properties->GetCheckState() == CheckStateUnchecked) continue;

        // A folder is only visited, not written: its children are pushed as a new level above the
        // current one, so the walk goes depth first.
        if (properties->GetAttributes() & FileAttrDirectory) {
            std::shared_ptr<CDirHandle> sub;
            std::string display;
            if (level.dir) {
                std::string name = SafeName({properties->GetName(), properties->GetNameLength()});
                auto created = std::make_shared<CDirHandle>();
                // On failure sub stays null and the folder's children go to root; the walk stops
                // at once only when the destination is full.
                if (CreateUniqueDirectory(*level.dir, name, *created)) {
                    sub = std::move(created);
                    display = JoinDisplay(level.display, name);
                } else {
                    LogA(2, "recover file fail, :%s", JoinDisplay(level.display, name).c_str());
                    if (m_destinationFull) return RecoverFailed;
                }
            }
            stack.push_back({node->GetFirstChild(), std::move(sub), std::move(display)});
            continue;
        }

        PreparedFile file;
        int result = RecoverFailed;
        if (PrepareFileName(root, level.dir.get(), level.display, {properties->GetName(), properties->GetNameLength()},
                            file)) {
            result = RecoverFile(node, file);
        } else {
            // A file whose name could not be created is still recorded as failed, with the last
            // write error when one is known, so the report also lists it.
            SavedFile record;
            record.sourcePath = SourcePathOf(*node);
            record.state = properties->GetState();
            record.size = properties->GetSize();
            record.why = m_writeError ? std::string("it could not be created: ") + std::strerror(m_writeError)
                                      : "it could not be created";
            Tally(record);
            m_files.push_back(std::move(record));
        }
        // A cancel ends the walk at once; the files already recorded stay in m_files.
        if (result == RecoverCancelled) return RecoverCancelled;
        // Every further file would fail the same way.
        if (m_destinationFull) return RecoverFailed;
        // Any other failed file is only logged, and the walk goes on.
        if (result == RecoverFailed) {
            LogA(2, "recover file fail, :%s",
                        JoinDisplay(level.display, SafeName({properties->GetName(), properties->GetNameLength()}))
                            .c_str());
        }
    }
    return RecoverWritten;
}


// Sums each field of other into this one, so the counts of several recoveries can be combined.
void RecoveryCounts::Add(const RecoveryCounts& other) {
    filesSaved += other.filesSaved;
    filesPartial += other.filesPartial;
    filesFailed += other.filesFailed;
    efsBackups += other.efsBackups;
    filesWithReadErrors += other.filesWithReadErrors;
    unreadableSectors += other.unreadableSectors;
    filesWithOutsideRuns += other.filesWithOutsideRuns;
    outsideSectors += other.outsideSectors;
    bytesWritten += other.bytesWritten;
}

// The record takes the source path, state and size first, so even a file that fails early is
// reported with them. m_sha256 is cleared so that a hash of the previous file can never be
// attached to this one.
int CRecoveryWriter::RecoverFile(const CFileNode* node, PreparedFile& file) {
    SavedFile record;
    if (node && node->GetFileProperties()) {
        record.sourcePath = SourcePathOf(*node);
        record.state = node->GetFileProperties()->GetState();
        record.size = node->GetFileProperties()->GetSize();
    }
    record.savedPath = file.display;
    m_sha256.clear();
    const int result = SaveData(node, file, record);
    // A file the cancel came before was never begun: nothing of it is kept or told.
    if (result == RecoverCancelled && record.savedPath.empty() && record.bytesWritten == 0) return result;
    // A failed result is never reported as saved, and a failure with no reason gets a default one.
    if (result == RecoverFailed && record.outcome == FileSaveState::Saved) record.outcome = FileSaveState::Failed;
    if (record.outcome == FileSaveState::Failed && record.why.empty()) record.why = "it could not be read";
    // Only kept files, whole or partial, carry a hash.
    if (record.outcome != FileSaveState::Failed) record.sha256 = m_sha256;
    Tally(record);
    m_files.push_back(std::move(record));
    return result;
}

// A failed file counts only in filesFailed; the sector counts and the counts of files with read
// errors or outside runs are tallied only for files that were kept.
void CRecoveryWriter::Tally(const SavedFile& record) {
    switch (record.outcome) {
    case FileSaveState::Saved: ++m_counts.filesSaved; break;
    case FileSaveState::Partial: ++m_counts.filesPartial; break;
    case FileSaveState::Failed: ++m_counts.filesFailed; return;
    }
    if (record.unreadableSectors) ++m_counts.filesWithReadErrors;
    if (record.outsideSectors) ++m_counts.filesWithOutsideRuns;
    m_counts.unreadableSectors += record.unreadableSectors;
    m_counts.outsideSectors += record.outsideSectors;
}

// The output is closed before its name is unlinked. Without a folder handle nothing is removed,
// but the record still ends as failed with no saved path.
void CRecoveryWriter::Discard(PreparedFile& file, SavedFile& record, std::string why) {
    file.output.Close();
    if (file.dir) file.dir->Unlink(file.name);
    record.outcome = FileSaveState::Failed;
    record.savedPath.clear();
    record.why = std::move(why);
}

// Renames the file to the PartialName of its name ("a.jpg" gives "a.partial.jpg"), then to
// numbered variants of that while the rename reports EEXIST. Without a folder handle the file
// keeps its name and savedPath, though the record still says partial.
void CRecoveryWriter::KeepPartial(PreparedFile& file, SavedFile& record, std::string why) {
    file.output.Close();
    record.outcome = FileSaveState::Partial;
    record.why = std::move(why);
    if (!file.dir) return;
    const std::string wanted = PartialName(file.name);
    std::string created = wanted;
    int err = file.dir->RenameNoReplace(file.name, wanted);
    for (unsigned n = 0; err == EEXIST && n < UINT_MAX; ++n) {
        created = NumberedName(wanted, n);
        err = file.dir->RenameNoReplace(file.name, created);
    }
    if (err != 0) {
        // Never left looking whole: a partial file that cannot be renamed goes.
        LogA(2, "cannot rename %s as partial (error %d): removed", file.display.c_str(), err);
        Discard(file, record, record.why + "; it could not be kept under a partial name");
        return;
    }
    // Only the last component of the display changes: "DCIM/a.jpg" with name "a.jpg" becomes
    // "DCIM/" plus the new name.
    file.display = file.display.substr(0, file.display.size() - file.name.size()) + created;
    file.name = created;
    record.savedPath = file.display;
}

// The steps run in order. It checks for a partition location, a file and an open output, then
// tells the callback the file starts. It switches to the EFS backup where that applies, copies the
// contents, and only then sets times, closes and decides between saved and partial. Each early
// exit disposes of the output through Discard, KeepPartial or WriteFailed.
int CRecoveryWriter::SaveData(const CFileNode* node, PreparedFile& file, SavedFile& record) {
    uint64_t firstSector = 0;
    uint32_t sectorsPerCluster = 0;
    const IFileProperties* properties = node ? node->GetFileProperties() : nullptr;
    if (!node || !node->GetPartitionLocation(firstSector, sectorsPerCluster) || sectorsPerCluster == 0 ||
        !properties || (properties->GetAttributes() & FileAttrDirectory) || !file.output.IsOpen()) {
        Discard(file, record, "it lies outside any file system");
        return RecoverFailed;
    }
    // m_fileUnreadable is per file; it is reset here so the count of the previous file is not
    // carried over.
    m_fileUnreadable = 0;
    if (m_callback && IsCancel(m_callback->FileStarted(file.display))) {
        Discard(file, record, "cancelled");
        return RecoverCancelled;
    }

    const uint16_t attributes = properties->GetAttributes();
    const bool compressed = (attributes & FileAttrCompressed) != 0;
    // A compressed file whose clusters exceed what CFileContentReader can decode is refused before
    // anything is read.
    if (compressed && sectorsPerCluster > CFileContentReader::MaxCompressedSectorsPerCluster) {
        Discard(file, record, "its compressed data use clusters too large to decode");
        return RecoverFailed;
    }

    // The budget is set on this output; a backup output made by SwitchToEfsBackup gets it again
    // there.
    if (m_budget) file.output.SetBudget(m_budget);
    const uint64_t size = properties->GetSize();
    // A damaged entry may claim more than its clusters hold: only what they hold is read.
    const uint64_t believable = BelievableSize(*node);
    // toWrite starts at the believable size and is the length the reader is held to for raw runs.
    uint64_t toWrite = believable;
    const uint64_t bytesBefore = m_counts.bytesWritten;
    CSha256 hash;
    CFileSink fileSink(file.output, hash);
    IByteSink* sink = &fileSink;
    std::unique_ptr<CEfsBackupWriter> efs;
    std::vector<uint8_t> efsStream;
    // All three must hold; otherwise the encrypted file's raw data go to its plain name like any
    // other file. The EFS writer sits in front of fileSink, so the hash covers the backup-format
    // bytes that reach the file.
    if ((attributes & FileAttrEncrypted) && ReadEfsStreamOf(*node, efsStream) && SwitchToEfsBackup(file)) {
        record.savedPath = file.display;
        efs = std::make_unique<CEfsBackupWriter>(fileSink, size);
        if (!efs->Begin(efsStream.data(), efsStream.size())) {
            return WriteFailed(file, record, file.output.WriteError(), bytesBefore, size);
        }
        sink = efs.get();
        // Both sizes are rounded up to whole sectors and the smaller is kept: with 512-byte
        // sectors, size 1000 and believable 4096 give min(1024, 4096) = 1024.
        toWrite = std::min((size + SectorSize - 1) / SectorSize * SectorSize,
                           (believable + SectorSize - 1) / SectorSize * SectorSize);
    }

    int written;
    uint64_t done = 0;
    CFileContentReader reader(m_device);
    // Without clusters, only an empty file with no run list counts as written, and it stays as an
    // empty file.
    if (!reader.Open(*node)) {
        if (size != 0 || properties->GetDataRunList() != nullptr) {
            Discard(file, record, "no clusters are known for its " + std::to_string(size) + " bytes");
            return RecoverFailed;
        }
        written = RecoverWritten;
    } else {
        // Compressed and resident data end at the size; raw runs may be kept to their last sector.
        if (!compressed && !properties->GetDataRunList()->IsResident()) reader.SetLength(toWrite);
        written = WriteContents(*sink, reader, done);
        // The reader's counts of zero-filled sectors go to the record and to m_fileUnreadable,
        // which decides below whether the file is partial.
        record.unreadableSectors = reader.UnreadableSectors();
        record.outsideSectors = reader.OutsideSectors();
        m_fileUnreadable = record.unreadableSectors;
    }
    // Capped at size because the EFS rounding can make done exceed it: 1024 done for a 1000-byte
    // file records 1000.
    record.bytesWritten = std::min(done, size);
    // A successful copy still fails when the EFS writer cannot finish its format.
    if (written == RecoverWritten && efs && !efs->Finish()) written = RecoverFailed;
    if (written == RecoverFailed) return WriteFailed(file, record, file.output.WriteError(), bytesBefore, size);
    // A cancel before any byte was written removes the file; after some, the bytes are kept under
    // a partial name with their hash.
    if (written == RecoverCancelled) {
        if (done == 0) {
            Discard(file, record, "cancelled");
            return RecoverCancelled;
        }
        m_sha256 = hash.FinishHex();
        KeepPartial(file, record, "the save was cancelled after " + OfBytes(record.bytesWritten, size));
        return RecoverCancelled;
    }

    // Times first: a read-only file must still get them.
    ApplyTimesAndAttributes(*properties, file);
    // Some file systems report a lack of space only when the file is closed.
    if (const int err = file.output.Close(); err != 0) return WriteFailed(file, record, err, bytesBefore, size);
    m_sha256 = hash.FinishHex();
    record.outcome = FileSaveState::Saved;
    std::string why;
    // The why tells the two short cases apart: the clusters hold less than the size (believable <
    // size), or the reader stopped before even that.
    if (done < size)
        why = believable < size ? "its clusters hold " + OfBytes(believable, size)
                                : "its data end after " + OfBytes(done, size);
    // Zeros in place of sectors the source would not give are no copy of the file.
    if (m_fileUnreadable)
        why += (why.empty() ? "" : "; ") + std::to_string(m_fileUnreadable) +
               (m_fileUnreadable == 1 ? " unreadable sector" : " unreadable sectors");
    // A short or damaged file still returns RecoverWritten; only a failed rename, which discards
    // the file, turns it into RecoverFailed.
    if (!why.empty()) {
        KeepPartial(file, record, why);
        if (record.outcome == FileSaveState::Failed) return RecoverFailed;
    }
    if (efs) ++m_counts.efsBackups;
    if (m_fileUnreadable) {
        LogA(2, "unreadable sectors written as zeros: %llu in %s",
             static_cast<unsigned long long>(m_fileUnreadable), file.display.c_str());
    }
    // Bytes past the size (an encrypted file's rounding to sectors) are no data.
    const uint64_t fileBytes = m_counts.bytesWritten - bytesBefore;
    // Example: 1024 bytes counted for a 1000-byte encrypted file leave an excess of 24, which is
    // taken off the counts and given back to the callback through BytesUndone.
    const uint64_t excess = fileBytes > size ? fileBytes - size : 0;
    m_counts.bytesWritten -= excess;
    if (m_callback) {
        m_callback->BytesUndone(static_cast<int>(excess));
        // The file is complete before this check, so a cancel here keeps it as saved.
        if (IsCancel(m_callback->FilesDone(1))) return RecoverCancelled;
    }
    return RecoverWritten;
}

// Only properties that are an IRecordDataSource, with a device present, can give the stream. The
// buffer starts as MaxEfsStreamSize zeros, a length reported beyond it is refused, and the buffer
// is cut to the length read.
bool CRecoveryWriter::ReadEfsStreamOf(const CFileNode& node, std::vector<uint8_t>& stream) {
    auto* source = dynamic_cast<IRecordDataSource*>(node.GetFileProperties());
    if (!source || !m_device) return false;
    stream.assign(MaxEfsStreamSize, 0);
    uint64_t length = 0;
    if (!source->ReadEfsStream(node, *m_device, stream.data(), stream.size(), length) || length > stream.size()) {
        return false;
    }
    stream.resize(static_cast<size_t>(length));
    return true;
}

// The backup name keeps room for ".EFS" within MaxNameBytes: "report.docx" becomes
// "report.docx.EFS", or a numbered variant when that is taken. The backup is created before the
// placeholder is touched, so when creation fails the plain file stays open and the caller writes
// raw data to it.
bool CRecoveryWriter::SwitchToEfsBackup(PreparedFile& file) {
    if (!file.dir) return false;
    const std::string wanted = ShortenKeepingExtension(file.name, MaxNameBytes - 4) + ".EFS";
    std::string created = wanted;
    CFileOutput backup;
    int err = backup.CreateNew(*file.dir, wanted);
    if (err == EEXIST) err = CreateNumbered(*file.dir, wanted, false, created, &backup);
    if (err != 0) {
        LogA(2, "creating efs file fail.");
        return false;
    }
    // The plain name held only a placeholder: the data go to the backup file alone.
    file.output.Close();
    file.dir->Unlink(file.name);
    file.output = std::move(backup);
    if (m_budget) file.output.SetBudget(m_budget);
    file.display = file.display.substr(0, file.display.size() - file.name.size()) + created;
    file.name = created;
    file.efsBackup = true;
    return true;
}

// Access and write times are set only when the mask marks them valid and they are non-zero. A
// failure to set them is logged and the file is still kept, and the read-only attribute comes
// after the times.
void CRecoveryWriter::ApplyTimesAndAttributes(const IFileProperties& properties, PreparedFile& file) {
    const int mask = properties.GetValidMask();
    std::optional<struct timespec> lastAccess, lastWrite;
    // Creation time cannot be set here; a zero time was never recorded.
    if ((mask & ValidLastAccessTime) && properties.GetLastAccessTime() != 0) {
        lastAccess = FileTimeToTimespec(properties.GetLastAccessTime());
    }
    if ((mask & ValidLastWriteTime) && properties.GetLastWriteTime() != 0) {
        lastWrite = FileTimeToTimespec(properties.GetLastWriteTime());
    }
    if (lastAccess || lastWrite) {
        if (const int err = file.output.SetTimes(lastAccess, lastWrite); err != 0) {
            LogA(2, "Set file time fail: %d", err);
        }
    }
    if ((mask & ValidAttributes) && (properties.GetAttributes() & FileAttrReadOnly)) file.output.SetReadOnly();
}

// The bytes are counted before the callback is asked, so a cancel still leaves them in
// bytesWritten.
int CRecoveryWriter::ReportBytes(uint64_t bytes) {
    m_counts.bytesWritten += bytes;
    if (m_callback && IsCancel(m_callback->BytesDone(bytes))) return RecoverCancelled;
    return RecoverWritten;
}

// Reads pieces of at most PieceBytes from offset 0 up to reader.Length(), and asks the callback to
// Poll before each. done follows the end of the last piece the sink accepted. A read of zero or
// less ends the copy as written and leaves the shortfall to the caller, while a sink failure
// returns RecoverFailed.
int CRecoveryWriter::WriteContents(IByteSink& sink, CFileContentReader& reader, uint64_t& done) {
    // One buffer for the whole job: a small file costs no allocation and no clearing of it.
    if (m_buffer.size() < PieceBytes) m_buffer.resize(PieceBytes);
    for (uint64_t offset = 0; offset < reader.Length();) {
        if (m_callback && IsCancel(m_callback->Poll())) return RecoverCancelled;
        const int64_t got = reader.Read(offset, m_buffer.data(), PieceBytes);
        // The runs end before the size: what they hold is written.
        if (got <= 0) break;
        if (!sink.Write(m_buffer.data(), static_cast<size_t>(got))) return RecoverFailed;
        offset += static_cast<uint64_t>(got);
        done = offset;
        if (ReportBytes(static_cast<uint64_t>(got)) == RecoverCancelled) return RecoverCancelled;
    }
    return RecoverWritten;
}

}  // namespace quarra
