/*
 * Entry point of the command-line tool: it first removes every --verbose argument and starts the
 * run log, then treats the first remaining argument as the command and hands the rest to the
 * matching command function, whose status becomes the exit code. Help and version are answered
 * here; no command, or an unknown one, prints the usage to stderr with ExitUsage.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "log/RunLog.h"

namespace {

// Printed to stdout when help is asked for and to stderr when the command line is wrong.
const char* const Usage =
    "usage: quarra COMMAND [options]\n"
    "\n"
    "Quarra Photo Recovery reads a disk, a memory card or a disk image without ever writing to it,\n"
    "rebuilds the FAT, exFAT and NTFS file systems it finds (deleted files included), carves files\n"
    "by their content, and saves what you choose to another drive.\n"
    "\n"
    "commands:\n"
    "  devices [IMAGE...]          list the disks of this machine and their volumes; with IMAGE files\n"
    "                              (or disks) named, list those: their partitions and dynamic volumes\n"
    "  scan SOURCE [--json]        full scan; summary (or the tree as JSON)\n"
    "  recover SOURCE --to DIR     full scan, then save what was found below DIR\n"
    "  partitions SOURCE           the partitions of the table; with --lost those whose partition is\n"
    "                              gone, with --full those the full scan reconstructs\n"
    "\n"
    "SOURCE, always opened read-only, is one of:\n"
    "  /dev/sdX                    a whole disk (any block device)\n"
    "  IMAGE                       a disk-image file\n"
    "  IMAGE:N                     partition N of an image or a disk, counted from 1 as\n"
    "                              'quarra devices IMAGE' numbers them\n"
    "  DISK1,DISK2:dN              dynamic volume N of the disks or images named together, as\n"
    "                              'quarra devices DISK1 DISK2' numbers them (d1, d2, ...)\n"
    "\n"
    "options:\n"
    "  -h, --help                  this text; 'quarra COMMAND --help' tells more about a command\n"
    "  -V, --version               print the version\n"
    "  --verbose                   also write the log on stderr (every run keeps its own log file in\n"
    "                              $XDG_STATE_HOME/quarra, the last ten runs)\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace quarra::cli;
    // Run log: a file of its own for every run; "--verbose", wherever it stands, also echoes it on
    // stderr and is taken out before the commands parse their arguments.
    {
        bool verbose = false;
        // argv[0] is kept in place; each argument other than --verbose slides down over the
        // removed ones.
        int kept = argc > 0 ? 1 : 0;
        for (int i = 1; i < argc; ++i) {
            if (std::string_view(argv[i]) == "--verbose")
                verbose = true;
            else
                argv[kept++] = argv[i];
        }
        // kept never exceeds argc, so this writes at most into argv[argc], keeping the list
        // null-terminated as argv is on entry.
        argv[kept] = nullptr;
        argc = kept;
        // A failed log is reported only under --verbose; the run goes on either way.
        if (!quarra::StartRunLog(verbose, nullptr) && verbose)
            std::fputs("quarra: no run log could be made in the state folder\n", stderr);
    }
    // This also covers a line holding only --verbose, since it was removed above.
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    const std::string command = argv[1];
    // Commands see only their own arguments, without the program name or the command.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Usage, stdout);
        return ExitOk;
    }
    if (command == "--version" || command == "-V") {
        // QUARRA_VERSION is pasted into the literal, so it must expand to a string literal.
        std::puts("quarra " QUARRA_VERSION);
        return ExitOk;
    }
    if (command == "scan") return ScanCommand(args);
    if (command == "recover") return RecoverCommand(args);
    if (command == "devices") return DevicesCommand(args);
    if (command == "partitions") return PartitionsCommand(args);
    std::fprintf(stderr, "quarra: unknown command '%s'\n\n%s", command.c_str(), Usage);
    return ExitUsage;
}
