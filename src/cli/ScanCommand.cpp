/*
 * Holds the scan command and the steps that recover and partitions share with it: turning parsed
 * options into a ScanRequest, opening a source, running the lost-partition search, and running a
 * scan while following it. RunScan is the core. It loads an optional ddrescue map, and for L
 * partitions it runs the lost search first and checks that the numbers exist. It then starts the
 * scan, routes the session's events to the report stream or stderr, and afterwards derives the
 * status from the tree and the stop requests. A null report stream silences all report text, which
 * partitions relies on. Scan points it at stdout, or at stderr when --json takes stdout.
 */
#include "cli/ScanCommand.h"

#include <cctype>

#include "cli/Commands.h"
#include "cli/Progress.h"
#include "cli/SourceOpener.h"
#include "cli/Text.h"
#include "cli/TreeReport.h"
#include "model/FileSystemType.h"

namespace quarra::cli {

// Printed after both the scan and the recover usage, since both commands accept these options.
const char* const ScanOptionsHelp =
    "  --quick          no full scan: read the intact FAT, NTFS and exFAT volumes of SOURCE through their\n"
    "                   own file systems and keep their deleted files only (fast, finds less)\n"
    "  --all-types      carve every known file type, not only pictures, video and audio\n"
    "  --all-files      keep every file the file systems hold, whatever its type (with --quick: every\n"
    "                   deleted file)\n"
    "  --type jpg,pdf   also carve and keep these types, whatever the other options say\n"
    "  --bad-map MAPFILE  SOURCE is an image made by GNU ddrescue with this mapfile: what it could not\n"
    "                   read is taken as unreadable (zeros, files kept as .partial), not as data\n"
    "  --partition ID   read only these partitions, as 'quarra partitions SOURCE' lists them: N (of the\n"
    "                   table), L1,L2 (lost: searched for, then read whole with their live files) or F1,F3\n"
    "                   (found by the full scan, best first)\n"
    "  --quiet          no progress display\n"
    "  --verbose        echo the log on stderr\n";

namespace {

const char* const ScanUsage =
    "usage: quarra scan SOURCE [--json] [--quick] [--all-types] [--all-files] [--type LIST] [--bad-map MAPFILE]\n"
    "                   [--partition ID] [--quiet]\n"
    "\n"
    "Reads every sector of SOURCE (opened read-only), rebuilds the file systems it finds, carves files by\n"
    "their content, and prints what was found. SOURCE is a block device (/dev/sdb), a disk-image file,\n"
    "partition N of either (IMAGE:N, numbered from 1 as 'quarra devices IMAGE' lists them), or dynamic\n"
    "volume N of a set of dynamic disks (DISK1,DISK2:dN).\n"
    "\n"
    "  --json           write the whole tree (names, sizes, times, states, runs) as JSON to stdout\n";

// "2", "L1,L3" or "F2": one kind, numbers from 1.
bool ParsePartitionChoice(const std::string& text, ScanRequest& request, std::string& usageError) {
    // Set in advance so every false return carries it; cleared only on success.
    usageError = "--partition takes N, L1,L2 or F1,F2 as 'quarra partitions SOURCE' lists them";
    size_t at = 0;
    // Runs once per comma-separated id. Empty text or a trailing comma ("L1,") yields an empty id
    // and is refused. After the last id, at becomes size + 1 and the loop ends.
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string id = text.substr(at, end - at);
        // An id without a letter names a partition of the table.
        char kind = 'T';
        if (!id.empty() && (id[0] == 'L' || id[0] == 'l' || id[0] == 'F' || id[0] == 'f')) {
            kind = char(std::toupper(static_cast<unsigned char>(id[0])));
            id.erase(0, 1);
        }
        // At most 6 digits, so stoul stays in range; "1234567" is refused.
        if (id.empty() || id.size() > 6 || id.find_first_not_of("0123456789") != std::string::npos) return false;
        const size_t number = std::stoul(id);
        // A zero partitionKind counts as not yet chosen. Mixing kinds is refused ("L1,F2" fails at
        // F2), and so is 0, since numbers start at 1.
        if (number == 0 || (request.partitionKind && request.partitionKind != kind)) return false;
        request.partitionKind = kind;
        request.partitionNumbers.push_back(number);
        at = end + 1;
    }
    // A table choice takes exactly one number, so "2,3" is refused.
    if (request.partitionKind == 'T' && request.partitionNumbers.size() != 1) return false;
    // Lost partitions force the quick mode and are stored 0-based: L1,L3 becomes {0, 2}.
    if (request.partitionKind == 'L') {
        request.options.mode = ScanMode::Quick;
        for (size_t n : request.partitionNumbers) request.options.lostPartitions.push_back(n - 1);
    }
    // Found partitions are stored 0-based too, but the chosen mode is left as it is.
    if (request.partitionKind == 'F')
        for (size_t n : request.partitionNumbers) request.options.foundPartitions.push_back(n - 1);
    usageError.clear();
    return true;
}

}  // namespace

// Only a table choice is expressed in the source itself: /dev/sdb with --partition 2 becomes
// "/dev/sdb:2". Lost and found choices travel in the scan options instead.
std::string SourceArgument(const std::string& source, const ScanRequest& request) {
    if (request.partitionKind != 'T') return source;
    return source + ":" + std::to_string(request.partitionNumbers[0]);
}

// Installs the handler itself, so only presses from here on count. A stopped search still returns
// 0 after a notice; only a search that cannot start gives 1.
int SearchLost(ScanSession& session, bool quiet, const char* command) {
    InstallCancelHandler();
    if (!session.StartLostSearch()) {
        std::fprintf(stderr, "quarra %s: the lost-partition search could not start\n", command);
        return ExitFailure;
    }
    WatchSession(session, quiet, [](const SessionEvent&) {});
    if (InterruptCount() > 0) {
        std::fprintf(stderr, "quarra %s: the lost-partition search was stopped; what it found so far is kept\n",
                     command);
    }
    return ExitOk;
}

// Returns false at the first problem, with usageError set.
bool ScanRequestFrom(const ParsedArguments& parsed, ScanRequest& request, std::string& usageError) {
    request.options.allTypes = parsed.Has("--all-types");
    request.options.allFiles = parsed.Has("--all-files");
    request.options.mode = parsed.Has("--quick") ? ScanMode::Quick : ScanMode::Full;
    request.quiet = parsed.Has("--quiet");
    request.badMap = parsed.Get("--bad-map");
    // Catches --bad-map given with an empty value.
    if (parsed.Has("--bad-map") && request.badMap.empty()) {
        usageError = "--bad-map takes the mapfile GNU ddrescue wrote with the image";
        return false;
    }
    std::string unknown;
    if (parsed.Has("--type") && !ParseTypeList(parsed.Get("--type"), request.options.namedTypes, unknown)) {
        usageError = "unknown file type '" + Printable(unknown) + "'; the known types are " + KnownExtensions();
        return false;
    }
    if (parsed.Has("--partition")) {
        // Checked before parsing, on the first character only: "--quick --partition F1" is
        // refused.
        if (parsed.Has("--quick") && !parsed.Get("--partition").empty() &&
            std::toupper(static_cast<unsigned char>(parsed.Get("--partition")[0])) == 'F') {
            usageError = "--quick reads no found partitions: F partitions come from the full scan";
            return false;
        }
        if (!ParsePartitionChoice(parsed.Get("--partition"), request, usageError)) return false;
    }
    // An empty list would select every type: the opposite of what was asked.
    if (parsed.Has("--type") && request.options.namedTypes.empty()) {
        usageError = "--type needs at least one type, such as jpg,png; the known types are " + KnownExtensions();
        return false;
    }
    return true;
}

// An open error number is described by OpenErrorText; otherwise the session's own text is shown.
int OpenSource(ScanSession& session, const std::string& source, const char* command) {
    SourceError error;
    if (session.Open(source, error)) return ExitOk;
    const std::string text = error.openError ? OpenErrorText(error.path, error.openError) : error.text;
    std::fprintf(stderr, "quarra %s: %s\n", command, text.c_str());
    return ExitFailure;
}

int RunScan(ScanSession& session, const ScanRequest& request, const char* command) {
    // The map is loaded before any search or scan starts, so a bad mapfile stops the command at
    // once.
    if (std::string error; !request.badMap.empty() && !session.LoadUnreadableMap(request.badMap, error)) {
        std::fprintf(stderr, "quarra %s: %s\n", command, Printable(error).c_str());
        return ExitFailure;
    }
    // SearchLost installs the handler again, moving the baseline to the start of the search.
    InstallCancelHandler();
    if (request.partitionKind == 'L') {
        if (const int status = SearchLost(session, request.quiet, command); status != ExitOk) return status;
        const size_t count = session.LostPartitions().size();
        for (size_t n : request.partitionNumbers) {
            // Example: the search found 2 partitions and L3 was asked for; the scan is never
            // started and the status is 1.
            if (n > count) {
                std::fprintf(stderr, "quarra %s: there is no lost partition L%zu: the search found %s\n", command, n,
                             CountText(count, "lost partition", "lost partitions").c_str());
                return ExitFailure;
            }
        }
    }
    bool missingPartition = false;
    if (!session.Start(request.options)) {
        std::fprintf(stderr, "quarra %s: the scan could not start\n", command);
        return ExitFailure;
    }
    // Captures by reference so the callback can set missingPartition and read request during the
    // watch.
    WatchSession(session, request.quiet, [&](const SessionEvent& e) {
        switch (e.kind) {
        case SessionEvent::ScanFinished: {
            const SessionProgress p = session.Progress();
            // All report text depends on a non-null report stream.
            if (request.report) WriteScanStatistics(request.report, p.statistics, p.scanSeconds, e.value);
            if (p.unreadableSectors && request.report)
                std::fprintf(request.report,
                             "The device is failing: copy it before anything else. %s could not be read (%s "
                             "failed, %s spent on them); none of them is asked for again.\n",
                             CountText(p.unreadableSectors, "sector", "sectors").c_str(),
                             CountText(p.failedReads, "read", "reads").c_str(),
                             DurationText(p.failedReadSeconds).c_str());
            if (request.report) WriteFoundPartitions(request.report, p.partitions);
            // Found partitions exist only once the scan has finished, so F numbers are checked
            // here. A number past the count sets missingPartition, which makes the status 1 even
            // though the tree was built.
            for (size_t n : request.partitionNumbers) {
                if (request.partitionKind != 'F' || n <= p.partitions.size()) continue;
                std::fprintf(stderr, "quarra %s: there is no found partition F%zu: the scan found %s\n", command, n,
                             CountText(p.partitions.size(), "partition", "partitions").c_str());
                missingPartition = true;
            }
            break;
        }
        case SessionEvent::ScanStopped: {
            if (!request.report) break;
            // Example: stopped at sector 500 of 2000 prints 25.0%; a zero total prints 0.0%.
            const uint64_t total = session.Device()->GetSectorCount();
            std::fprintf(request.report,
                         "The scan was stopped at sector %llu of %llu (%.1f%%); what was found up to there is "
                         "listed.\n",
                         (unsigned long long)e.value, (unsigned long long)total, total ? 100.0 * e.value / total : 0.0);
            break;
        }
        case SessionEvent::SuggestedInstead:
            if (request.report)
                std::fprintf(request.report,
                         "No found partition matches a partition record; building the %s the scan "
                         "reconstructed instead.\n",
                         CountText(e.value, "suggested partition", "suggested partitions").c_str());
            break;
        // Goes to stderr whatever the report stream is, since it tells the user to change the
        // mode.
        case SessionEvent::VolumeNotRecognised:
            std::fprintf(stderr, "quarra %s: The file system cannot be recognized. Run the full scan (without "
                                 "--quick) to find what it held.\n",
                         command);
            break;
        case SessionEvent::RecordsLost:
            if (request.report)
                std::fprintf(request.report, "%s of a volume could not be read (bad sectors); the files they held are "
                                         "missing from the list.\n",
                         CountText(e.value, "file record", "file records").c_str());
            break;
        case SessionEvent::StageFailed:
            std::fprintf(stderr, "quarra %s: %s\n", command, Printable(e.text).c_str());
            break;
        default: break;
        }
    });
    // A second Ctrl-C stops everything, also one the ending scan could no longer act on, and also when
    // the session built part of a tree before it stopped: nothing found is listed or saved.
    const bool stopEverything = session.StopRequested() >= ScanSession::StopEverything || InterruptCount() >= 2;
    // A session without a tree gives 1 here with no message. "cancelled" is printed only for a
    // stop-everything.
    if (session.Tree() == nullptr || stopEverything) {
        if (stopEverything) std::fprintf(stderr, "quarra %s: cancelled\n", command);
        return ExitFailure;
    }
    return missingPartition ? ExitFailure : ExitOk;
}

// Same pattern as recover: help first, then one SOURCE, then the shared scan options. The first
// problem found gives status 2.
int ScanCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed =
        ParseArguments(args, {"--json", "--quick", "--all-types", "--all-files", "--quiet", "--help"},
                       {"--type", "--bad-map", "--partition"});
    if (parsed.Has("--help")) {
        std::printf("%s%s", ScanUsage, ScanOptionsHelp);
        return ExitOk;
    }
    ScanRequest request;
    std::string usageError = parsed.error;
    if (usageError.empty() && parsed.positional.size() != 1) usageError = "give one SOURCE";
    if (usageError.empty()) ScanRequestFrom(parsed, request, usageError);
    if (!usageError.empty()) {
        std::fprintf(stderr, "quarra scan: %s\n%s%s", usageError.c_str(), ScanUsage, ScanOptionsHelp);
        return ExitUsage;
    }
    const bool json = parsed.Has("--json");
    // With --json the report text goes to stderr, so stdout carries only the JSON tree.
    request.report = json ? stderr : stdout;
    ScanSession session;
    if (const int status = OpenSource(session, SourceArgument(parsed.positional[0], request), "scan");
        status != ExitOk)
        return status;
    if (const int status = RunScan(session, request, "scan"); status != ExitOk) return status;
    // RunScan returns 0 only when a tree exists, so dereferencing it is valid here.
    if (json)
        WriteTreeJson(stdout, *session.Tree());
    else
        WriteTreeSummary(stdout, *session.Tree());
    // Results from a stopped scan are still printed, but the status is 1.
    if (session.State() == SessionState::StoppedEarly) {
        std::fputs("quarra scan: the scan was stopped; the results above are partial\n", stderr);
        return ExitFailure;
    }
    return ExitOk;
}

}  // namespace quarra::cli
