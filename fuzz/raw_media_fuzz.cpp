// Runs a full RAW search with every media analyser over one input placed on an in-memory device, in
// chunks of a few sectors so that chains of sector feelers cross chunk borders and the ring wraps; then
// feeds the input straight to the box and object chains. Sizes taken from the data must stay within
// the device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model/FoundFileSet.h"
#include "raw/RAWSearchController.h"
#include "raw/analysers/other/OtherAnalysers.h"
#include "model/SearchSettings.h"
#include "storage/MemoryStorageDevice.h"

namespace {

const char* const MediaClasses[] = {"File3GPAnalyser", "FileMP4Analyser", "FileMOVAnalyser",
                                    "FileRIFFAnalyser", "FileASFAnalyser", "FileAUAnalyser",
                                    "FileMIDAnalyser", "FileMP3Analyser", "FileSWFAnalyser",
                                    "FileTransportStreamAnalyser", "FileProgramStreamAnalyser",
                                    "FileAdtsAnalyser", "FileAmrAnalyser",
                                    "FileHEIFAnalyser", "FileCR3Analyser", "FileWEBPAnalyser",
                                    "FileEBMLAnalyser", "FileFLACAnalyser", "FileOGGAnalyser"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarra;
    static const bool init = [] {
        // A small bound makes walks reach it often.
        GetSearchSettings().MaxRawFileSize = 256 * 1024;
        return true;
    }();
    (void)init;
    if (size == 0 || size > (1u << 20)) return 0;

    CMemoryStorageDevice device(std::vector<uint8_t>(data, data + size));
    const uint64_t sectors = device.GetSectorCount();
    AnalyserList analysers;
    for (const char* name : MediaClasses) analysers.push_back(CreateMediaAnalyser(name));

    CFoundFileSet found;
    CRAWSearchController controller;
    ScanStatistics statistics;
    constexpr uint32_t chunk = 4;
    controller.SetStorageDevice(&device);
    controller.SetChunkSectors(int(chunk));
    controller.SetFoundFileSet(&found);
    controller.BeginSearch(std::move(analysers));
    for (uint64_t first = 0; first < sectors; first += chunk)
        controller.SearchSectors(first, std::min<uint64_t>(chunk, sectors - first), &statistics);
    controller.EndSearch();
    for (const auto& [start, info] : found) {
        if (!info->analyser->IsStreamed() && info->size > (sectors - start) * SectorSize) std::abort();
    }

    // The chains directly, with the whole input in hand and the first atom or object at its start.
    std::vector<uint8_t> held(data, data + size);
    held.resize((sectors + 1) * SectorSize, 0);
    for (const auto& analyser : controller.GetAnalysers()) {
        if (!analyser->IsStreamed()) continue;
        CRawFileInfo info;
        info.analyser = analyser.get();
        if (!analyser->BeginStream(info, held.data(), nullptr)) continue;
        for (int step = 1; step <= 2; ++step)
            analyser->OnSectorFeeler(info, held.data(), 0, uint32_t(sectors + 1), step, nullptr);
    }
    return 0;
}
