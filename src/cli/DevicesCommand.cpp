#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/SourceOpener.h"
#include "cli/Text.h"

#include <cstdio>

namespace quarra::cli {

int DevicesCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed = ParseArguments(args, {"--help"}, {});
    if (parsed.Has("--help") || !parsed.error.empty()) {
        std::fputs("usage: quarra devices [IMAGE...]\n\nLists the disk-image files named (size and sectors).\n",
                   parsed.error.empty() ? stdout : stderr);
        return parsed.error.empty() ? ExitOk : ExitUsage;
    }
    int status = ExitOk;
    for (const std::string& path : parsed.positional) {
        Source source;
        std::string error;
        if (!OpenSource(path, source, error)) {
            std::fprintf(stderr, "quarra devices: %s\n", error.c_str());
            status = ExitFailure;
            continue;
        }
        const uint64_t sectors = source.device->GetSectorCount();
        std::printf("%-40s %12s  %llu sectors\n", Printable(path).c_str(), SizeText(sectors * 512).c_str(),
                    (unsigned long long)sectors);
    }
    return status;
}

}  // namespace quarra::cli
