#include <cerrno>
#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Progress.h"
#include "cli/ScanCommand.h"
#include "cli/Text.h"
#include "cli/TreeReport.h"
#include "model/TreeWalk.h"
#include "platform/Destination.h"
#include "model/FileTypeTable.h"
#include "recovery/RecoveryJobs.h"
#include "scanflow/FileTypeFilter.h"

namespace quarra::cli {

namespace {

const char* const RecoverUsage =
    "usage: quarra recover SOURCE --to DIR [filters] [--all-types] [--all-files] [--force] [--quiet]\n"
    "\n"
    "Scans SOURCE (read-only) and saves what was found below DIR, one folder per file system.\n"
    "\n"
    "Filters (all that are given must hold; without any, everything found is saved):\n"
    "  --type jpg,png   only these types (by extension; carved files by their type)\n"
    "  --deleted        only deleted and lost files\n"
    "  --carved         only files found by their content\n"
    "  --existing       only files that still exist on the file system\n"
    "  --path GLOB      only files whose path below their file system matches (e.g. '/DCIM/*')\n"
    "  --min-size SIZE  only files at least this large (512, 64K, 10M, ...)\n"
    "\n"
    "  --quick          no full scan: only the deleted files of intact FAT, NTFS and exFAT volumes\n"
    "  --force          save even onto the scanned device, or with too little free space\n";

struct Filters {
    std::set<int> types;
    bool deleted = false, carved = false, existing = false;
    std::string pathGlob;
    uint64_t minSize = 0;
};

bool ParseTypes(const std::string& list, std::set<int>& out, std::string& error) {
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t comma = std::min(list.find(',', pos), list.size());
        std::string name = list.substr(pos, comma - pos);
        pos = comma + 1;
        if (name.empty()) continue;
        std::u16string wide(name.begin(), name.end());
        const int type = GetFileTypeTable().FindTypeIdByExtension(wide);
        if (type == NoFileType) {
            error = "unknown file type '" + name + "'";
            return false;
        }
        out.insert(type);
    }
    return true;
}

bool Matches(const CFileNode& node, const Filters& f) {
    const IFileProperties& p = *node.GetFileProperties();
    const uint16_t state = (p.GetValidMask() & ValidState) ? p.GetState() : 0;
    if (f.deleted && !(state & (FileStateDeleted | FileStateLostItem))) return false;
    if (f.carved && !IsCarved(node)) return false;
    if (f.existing && ((state & (FileStateDeleted | FileStateLostItem)) || IsCarved(node))) return false;
    if (p.GetSize() < f.minSize) return false;
    if (!f.types.empty() && !f.types.count(TypeIdOfFileName({p.GetName(), p.GetNameLength()}))) return false;
    if (!f.pathGlob.empty() && fnmatch(f.pathGlob.c_str(), PathBelowFileSystem(node).c_str(), 0) != 0) return false;
    return true;
}

// Checks exactly the files the filters accept, then brings folder states and totals up to date.
void SelectFiles(CFileSystemNode& top, const Filters& filters) {
    ForEachBreadthFirst(&top, [&](CFileNode* n) {
        IFileProperties* p = n->GetFileProperties();
        if (p == nullptr) return;
        const bool folder = n->IsFileSystemNode() || n->GetFirstChild() || (p->GetAttributes() & FileAttrDirectory);
        p->SetCheckState(!folder && Matches(*n, filters) ? CheckStateChecked : CheckStateUnchecked);
    });
    top.RecomputeCheckStates();
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

int RecoverCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed = ParseArguments(
        args, {"--deleted", "--carved", "--existing", "--all-types", "--all-files", "--quick", "--force", "--quiet", "--help"},
        {"--to", "--type", "--path", "--min-size"});
    if (parsed.Has("--help")) {
        std::fputs(RecoverUsage, stdout);
        return ExitOk;
    }
    std::string usageError = parsed.error;
    if (usageError.empty() && parsed.positional.size() != 1) usageError = "give one SOURCE";
    if (usageError.empty() && parsed.Get("--to").empty()) usageError = "give the destination folder with --to DIR";
    Filters filters;
    filters.deleted = parsed.Has("--deleted");
    filters.carved = parsed.Has("--carved");
    filters.existing = parsed.Has("--existing");
    filters.pathGlob = parsed.Get("--path");
    if (usageError.empty() && parsed.Has("--type")) ParseTypes(parsed.Get("--type"), filters.types, usageError);
    if (usageError.empty() && parsed.Has("--min-size") && !ParseSize(parsed.Get("--min-size"), filters.minSize))
        usageError = "--min-size takes a size such as 4096, 64K or 10M";
    if (!usageError.empty()) {
        std::fprintf(stderr, "quarra recover: %s\n%s", usageError.c_str(), RecoverUsage);
        return ExitUsage;
    }
    const std::string destination = parsed.Get("--to");
    const bool force = parsed.Has("--force");
    Source source;
    std::string error;
    if (!OpenSource(parsed.positional[0], source, error)) {
        std::fprintf(stderr, "quarra recover: %s\n", error.c_str());
        return ExitFailure;
    }
    for (const std::string& path : source.paths) {
        if (force || !IsDestinationOnSource(destination, path)) continue;
        std::fprintf(stderr,
                     "quarra recover: the destination %s lies on the scanned source %s; saving there could overwrite "
                     "the files being recovered. Choose a folder on another drive (or --force).\n",
                     Printable(destination).c_str(), Printable(path).c_str());
        return ExitFailure;
    }

    const ScanRequest request = ScanRequestFrom(parsed);
    InstallCancelHandler();
    ScanOutcome outcome;
    RunScan(source, request, outcome);
    if (outcome.top == nullptr || outcome.cancelled) {
        std::fputs(outcome.cancelled ? "quarra recover: the scan was cancelled; nothing was saved\n"
                                     : "quarra recover: nothing was saved\n",
                   stderr);
        DeleteSubtree(outcome.top);
        return ExitFailure;
    }
    std::unique_ptr<CFileSystemNode, void (*)(CFileSystemNode*)> top(outcome.top,
                                                                     [](CFileSystemNode* n) { DeleteSubtree(n); });
    SelectFiles(*top, filters);
    NodeStatistics selected;
    top->GetStatistics(selected);
    std::printf("Selected %u files, %s.\n", selected.checkedFileCount, SizeText(selected.checkedSize).c_str());
    if (selected.checkedFileCount == 0) return ExitOk;

    if (int e = CreateFolderPath(destination)) {
        std::fprintf(stderr, "quarra recover: cannot create %s: %s\n", Printable(destination).c_str(),
                     ErrorText(e).c_str());
        return ExitFailure;
    }
    if (int e = ProbeWritable(destination)) {
        std::fprintf(stderr, "quarra recover: cannot write into %s: %s\n", Printable(destination).c_str(),
                     ErrorText(e).c_str());
        return ExitFailure;
    }
    const uint64_t freeBytes = FreeBytesAt(destination);
    if (freeBytes < selected.checkedSize && !force) {
        std::fprintf(stderr, "quarra recover: %s has %s free but the selection needs %s; free some space, choose "
                             "another folder, narrow the selection, or use --force to save what fits\n",
                     Printable(destination).c_str(), SizeText(freeBytes).c_str(),
                     SizeText(selected.checkedSize).c_str());
        return ExitFailure;
    }

    CRecoverProgress progress(request.quiet);
    progress.BeginRecovery(int(selected.checkedFileCount), selected.checkedSize);
    RecoveryCounts total;
    bool cancelled = false, failedToStart = false, full = false;
    int writeError = 0;
    for (CFileNode* fs = top->GetFirstChild(); fs != nullptr && !cancelled; fs = fs->GetNextSibling()) {
        IFileProperties* p = fs->GetFileProperties();
        if (p == nullptr || p->GetCheckState() == CheckStateUnchecked) continue;
        TreeJobResult result;
        RecoverTree(&progress, source.device, fs, destination, &result);
        if (result.destinationError) {
            std::fprintf(stderr, "\nquarra recover: cannot write into %s: %s\n", Printable(destination).c_str(),
                         ErrorText(result.destinationError).c_str());
            failedToStart = true;
            break;
        }
        cancelled = result.status == RecoverCancelled;
        full = result.destinationFull;
        writeError = result.writeError;
        total.filesSaved += result.counts.filesSaved;
        total.filesFailed += result.counts.filesFailed;
        total.efsBackups += result.counts.efsBackups;
        total.filesWithReadErrors += result.counts.filesWithReadErrors;
        total.unreadableSectors += result.counts.unreadableSectors;
        total.bytesWritten += result.counts.bytesWritten;
        if (full) break;
    }
    progress.Finish();
    std::printf("Saved %u files (%s) below %s; %u failed", total.filesSaved, SizeText(total.bytesWritten).c_str(),
                Printable(destination).c_str(), total.filesFailed);
    if (total.filesWithReadErrors)
        std::printf("; %u files hold zeros for %llu unreadable sectors", total.filesWithReadErrors,
                    (unsigned long long)total.unreadableSectors);
    if (total.efsBackups)
        std::printf("; %u encrypted files kept in the raw EFS backup format (import them on Windows)", total.efsBackups);
    std::printf(".\n");
    if (cancelled) std::fputs("quarra recover: cancelled; the files saved so far are kept\n", stderr);
    if (full)
        std::fprintf(stderr, "quarra recover: the destination %s is full (%s); the %u files saved before are kept "
                             "intact. Free some space or choose another drive, then recover the rest.\n",
                     Printable(destination).c_str(), ErrorText(writeError ? writeError : ENOSPC).c_str(), total.filesSaved);
    return cancelled || failedToStart || full || total.filesFailed ? ExitFailure : ExitOk;
}

}  // namespace quarra::cli
