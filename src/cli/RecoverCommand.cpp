/*
 * Implements the recover command. It validates every option into a ScanRequest and a
 * FileSelection, then opens the source, checks the destination, and runs the scan. Next it marks
 * the selected files in the resulting tree, checks the destination again against the selected
 * size, saves while following the session, and prints a summary. Every usage problem is detected
 * before the source is opened and gives status 2. A stop, a cancellation, a failed or partial
 * file, or a destination or report error gives status 1.
 */
#include <cerrno>
#include <cstring>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Progress.h"
#include "cli/ScanCommand.h"
#include "cli/Text.h"
#include "scanflow/FileNameMask.h"
#include "scanflow/FileSearch.h"

namespace quarra::cli {

namespace {

const char* const RecoverUsage =
    "usage: quarra recover SOURCE --to DIR [filters] [--quick] [--all-types] [--all-files] [--partition ID]\n"
    "                     [--force] [--quiet]\n"
    "\n"
    "Scans SOURCE (read-only) and saves what was found below DIR, one folder per file system. SOURCE is a\n"
    "block device (/dev/sdb), a disk-image file, partition N of either (IMAGE:N), or dynamic volume N of a\n"
    "set of dynamic disks (DISK1,DISK2:dN). Ctrl-C stops the scan and saves what was found so far; a second\n"
    "Ctrl-C stops everything. Files already saved are always kept.\n"
    "\n"
    "Filters (all that are given must hold; without any, everything found is saved):\n"
    "  --type jpg,png   only these types (by extension; carved files by their type); they are carved and\n"
    "                   kept even when the other options would leave them out\n"
    "  --deleted        only deleted and lost files\n"
    "  --carved         only files found by their content\n"
    "  --existing       only files that still exist on the file system\n"
    "  --path GLOB      only files whose path below their file system matches (e.g. '/DCIM/*')\n"
    "  --name MASK      only files whose name matches, in any case ('IMG_*.JPG'; * any run, ? one\n"
    "                   character; a mask without * finds names that contain it)\n"
    "  --modified-after DATE   only files last written at or after DATE (2024-05-01, '2024-05-01 13:45')\n"
    "  --modified-before DATE  only files last written before DATE (carved files have no date)\n"
    "  --min-size SIZE  only files at least this large (512, 64K, 10M, ...)\n"
    "  --max-size SIZE  only files at most this large\n"
    "  --state LIST     only files in any of these states: existing, deleted, lost, carved, damaged,\n"
    "                   partial (e.g. deleted,carved)\n"
    "  --skip-damaged   leave out pictures that do not decode to their end (listed as damaged)\n"
    "\n"
    "  --force          save even onto the scanned device, or with too little free space\n";

// The C library's text for an errno value.
std::string ErrorText(int error) { return std::strerror(error); }

// Prints one sentence on stdout whose extra clauses appear only for nonzero counts. Then each file
// whose outcome is not Saved goes to stderr, marked partial or failed, with its reason.
void PrintSummary(const SaveOutcome& out, const std::string& destination) {
    const RecoveryCounts& c = out.counts;
    std::printf("Saved %s (%s) below %s; %u failed", CountText(c.filesSaved, "file", "files").c_str(),
                SizeText(c.bytesWritten).c_str(), Printable(destination).c_str(), c.filesFailed);
    if (c.filesPartial)
        std::printf("; %s cut short, kept under \".partial\" names",
                    CountText(c.filesPartial, "file", "files").c_str());
    if (c.filesWithReadErrors)
        std::printf("; %s zeros for %s", CountText(c.filesWithReadErrors, "file holds", "files hold").c_str(),
                    CountText(c.unreadableSectors, "unreadable sector", "unreadable sectors").c_str());
    if (c.filesWithOutsideRuns)
        std::printf("; %s zeros for %s outside the volume (damaged file records, not a failing disk)",
                    CountText(c.filesWithOutsideRuns, "file holds", "files hold").c_str(),
                    CountText(c.outsideSectors, "sector its runs place", "sectors their runs place").c_str());
    if (c.efsBackups)
        std::printf("; %s kept in the raw EFS backup format (import them on Windows)",
                    CountText(c.efsBackups, "encrypted file", "encrypted files").c_str());
    std::printf(".\n");
    for (const SavedFile& f : out.files) {
        if (f.outcome == FileSaveState::Saved) continue;
        std::fprintf(stderr, "quarra recover: %s %s: %s\n", f.outcome == FileSaveState::Partial ? "partial" : "failed",
                     Printable(f.sourcePath).c_str(), Printable(f.why).c_str());
    }
}

// Says why the destination cannot take the selection; true when it can.
bool DestinationAccepted(const DestinationCheck& check, const std::string& destination, uint64_t needed) {
    switch (check.result) {
    case DestinationCheck::Ok: return true;
    case DestinationCheck::OnSource:
        std::fprintf(stderr,
                     "quarra recover: the destination %s lies on the scanned source %s; saving there could "
                     "overwrite the files being recovered. Choose a folder on another drive (or --force).\n",
                     Printable(destination).c_str(), Printable(check.source).c_str());
        return false;
    case DestinationCheck::NotAFolder:
        std::fprintf(stderr, "quarra recover: cannot save into %s: %s is a file, not a folder; choose a folder\n",
                     Printable(destination).c_str(), Printable(check.inTheWay).c_str());
        return false;
    case DestinationCheck::CannotCreate:
        std::fprintf(stderr, "quarra recover: cannot create %s: %s\n", Printable(destination).c_str(),
                     ErrorText(check.error).c_str());
        return false;
    case DestinationCheck::NotWritable:
        std::fprintf(stderr, "quarra recover: cannot write into %s: %s\n", Printable(destination).c_str(),
                     ErrorText(check.error).c_str());
        return false;
    case DestinationCheck::TooLittleSpace:
        std::fprintf(stderr,
                     "quarra recover: %s has %s free but the selection needs %s; free some space, choose another "
                     "folder, narrow the selection, or use --force to save what fits\n",
                     Printable(destination).c_str(), SizeText(check.freeBytes).c_str(), SizeText(needed).c_str());
        return false;
    }
    return false;
}

// The criteria the desktop program's search offers; a usage error's text, or "".
std::string ReadSearchCriteria(const ParsedArguments& parsed, FileSelection& selection) {
    if (parsed.Has("--max-size") && !ParseSize(parsed.Get("--max-size"), selection.maxSize))
        return "--max-size takes a size such as 4096, 64K or 10M";
    if (parsed.Has("--name")) {
        selection.nameMask = Utf16(parsed.Get("--name"));
        // An empty mask such as --name '' is refused along with invalid ones.
        if (selection.nameMask.empty() || !IsValidNameMask(selection.nameMask))
            return "--name takes a file-name mask such as 'IMG_*.JPG', without \\ / : \" < > |";
    }
    uint64_t time = 0;
    if (parsed.Has("--modified-after")) {
        if (!ParseDate(parsed.Get("--modified-after"), time))
            return "--modified-after takes a date such as 2024-05-01 or '2024-05-01 13:45'";
        selection.modifiedFrom = time;
    }
    // "after" keeps time itself (inclusive), while "before" stores time - 1 (exclusive). For
    // 2024-05-01, modifiedTo is one 100 ns FILETIME tick before that midnight.
    if (parsed.Has("--modified-before")) {
        // A zero time is refused because time - 1 would wrap around to the largest value.
        if (!ParseDate(parsed.Get("--modified-before"), time) || time == 0)
            return "--modified-before takes a date such as 2024-05-01 or '2024-05-01 13:45'";
        selection.modifiedTo = time - 1;
    }
    std::string unknown;
    // A list that parses to no state at all is refused too.
    if (parsed.Has("--state") &&
        (!ParseStateList(parsed.Get("--state"), selection.states, unknown) || selection.states == 0))
        return "--state takes states from existing, deleted, lost, carved, damaged, partial; '" + Printable(unknown) +
               "' is not one";
    return {};
}

}  // namespace

// Each check runs only while usageError is still empty, so the first problem found is the one
// reported.
int RecoverCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed = ParseArguments(
        args, {"--deleted", "--carved", "--existing", "--skip-damaged", "--all-types", "--all-files", "--quick", "--force", "--quiet", "--help"},
        {"--to", "--type", "--path", "--min-size", "--max-size", "--name", "--modified-after", "--modified-before",
         "--state", "--bad-map", "--partition"});
    if (parsed.Has("--help")) {
        // The scan options are shared with scan, so their help follows the recover usage.
        std::printf("%s%s", RecoverUsage, ScanOptionsHelp);
        return ExitOk;
    }
    std::string usageError = parsed.error;
    if (usageError.empty() && parsed.positional.size() != 1) usageError = "give one SOURCE";
    if (usageError.empty() && parsed.Get("--to").empty()) usageError = "give the destination folder with --to DIR";
    ScanRequest request;
    // The return value is not needed: usageError carries the outcome.
    if (usageError.empty()) ScanRequestFrom(parsed, request, usageError);
    FileSelection selection;
    // Types named with --type also act as a selection filter.
    selection.types = request.options.namedTypes;
    selection.deleted = parsed.Has("--deleted");
    selection.carved = parsed.Has("--carved");
    selection.existing = parsed.Has("--existing");
    selection.skipDamaged = parsed.Has("--skip-damaged");
    selection.pathGlob = parsed.Get("--path");
    // The pattern is checked only when --path was given.
    if (usageError.empty() && parsed.Has("--path") && !IsValidPattern(selection.pathGlob))
        usageError = "--path takes a pattern such as '/DCIM/*'; '" + Printable(selection.pathGlob) +
                     "' is not one (an unclosed '[' or an empty pattern)";
    if (usageError.empty() && parsed.Has("--min-size") && !ParseSize(parsed.Get("--min-size"), selection.minSize))
        usageError = "--min-size takes a size such as 4096, 64K or 10M";
    if (usageError.empty()) usageError = ReadSearchCriteria(parsed, selection);
    if (!usageError.empty()) {
        std::fprintf(stderr, "quarra recover: %s\n%s%s", usageError.c_str(), RecoverUsage, ScanOptionsHelp);
        return ExitUsage;
    }
    const std::string destination = parsed.Get("--to");
    const bool force = parsed.Has("--force");

    ScanSession session;
    // For a table partition, SourceArgument turns SOURCE into SOURCE:N.
    if (const int status = OpenSource(session, SourceArgument(parsed.positional[0], request), "recover");
        status != ExitOk)
        return status;
    // Refused before the scan: a long scan should not end in this message. Only the free space
    // waits until the selection is known.
    if (!DestinationAccepted(session.CheckDestination(destination, force), destination, 0)) return ExitFailure;
    // A nonzero status here (the scan could not start, was cancelled, or lacked an F partition)
    // means the save never begins.
    if (const int status = RunScan(session, request, "recover"); status != ExitOk) {
        std::fputs("quarra recover: nothing was saved\n", stderr);
        return status;
    }
    // Read before StartSave, which moves the session into its saving state.
    const bool stoppedEarly = session.State() == SessionState::StoppedEarly;
    CFileSystemNode& top = *session.Tree();
    // SelectFiles marks the matching files. GetStatistics then totals the marked files and their
    // sizes.
    SelectFiles(top, selection);
    NodeStatistics selected;
    top.GetStatistics(selected);
    std::printf("Selected %s, %s.\n", CountText(selected.checkedFileCount, "file", "files").c_str(),
                SizeText(selected.checkedSize).c_str());
    // With nothing selected there is no save and no space check. The status is 1 only if the scan
    // was stopped early.
    if (selected.checkedFileCount == 0) return stoppedEarly ? ExitFailure : ExitOk;
    // The second check passes the selected size, so the free-space test can now apply unless
    // --force is given.
    if (!DestinationAccepted(session.CheckDestination(destination, force), destination, selected.checkedSize))
        return ExitFailure;

    session.StartSave(destination);
    // The save reports no events of interest. A press during it asks the session to stop
    // everything.
    WatchSession(session, request.quiet, [](const SessionEvent&) {});
    const SaveOutcome& out = session.LastSave();
    // The summary below is still printed after this error.
    if (out.destinationError) {
        std::fprintf(stderr, "quarra recover: cannot write into %s: %s\n", Printable(destination).c_str(),
                     ErrorText(out.destinationError).c_str());
    }
    PrintSummary(out, destination);
    if (out.reportError)
        std::fprintf(stderr,
                     "quarra recover: cannot write the report into %s: %s; no report was left there, the saved "
                     "files are kept\n",
                     Printable(destination).c_str(), ErrorText(out.reportError).c_str());
    if (!out.unreadableMapFile.empty())
        std::fprintf(stderr,
                     "quarra recover: the map of the source's %s is %s (GNU ddrescue's mapfile format)\n",
                     CountText(out.sourceUnreadableSectors, "unreadable sector", "unreadable sectors").c_str(),
                     Printable(out.unreadableMapFile).c_str());
    if (stoppedEarly)
        std::fputs("quarra recover: the scan was stopped early; the files it had found were saved\n", stderr);
    if (out.cancelled) std::fputs("quarra recover: cancelled; the files saved so far are kept\n", stderr);
    if (out.destinationFull)
        std::fprintf(stderr,
                     "quarra recover: the destination %s is full (%s); the %s saved before are kept intact. Free "
                     "some space or choose another drive, then recover the rest.\n",
                     Printable(destination).c_str(), ErrorText(out.writeError ? out.writeError : ENOSPC).c_str(),
                     CountText(out.counts.filesSaved, "file", "files").c_str());
    // Failed or partial files count as failure even when the save itself ran to its end.
    const bool failed = stoppedEarly || out.cancelled || out.destinationError || out.destinationFull ||
                        out.counts.filesFailed || out.counts.filesPartial || out.reportError;
    return failed ? ExitFailure : ExitOk;
}

}  // namespace quarra::cli
