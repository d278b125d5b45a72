// Scans one input placed on an in-memory device with every document analyser, as the full scan does:
// recognition of each sector start, streamed sizing through sector feelers and end-marker searches
// across small chunks, and sizing of the waiting files. Sizes must stay within the device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model/FoundFileSet.h"
#include "raw/RAWSearchController.h"
#include "raw/analysers/other/OtherAnalysers.h"
#include "scan/ScanStatistics.h"
#include "model/SearchSettings.h"
#include "storage/MemoryStorageDevice.h"

namespace {

const char* const DocumentClasses[] = {
    "FileOLEAnalyser",  "FileLowDocAnalyser", "FileZIPAnalyser",        "FileRARAnalyser", "FileTARAnalyser",
    "FileGZAnalyser",   "FileCABAnalyser",    "FilePDFAnalyser",        "FileRTFAnalyser", "FileHTMAnalyser",
    "FileUnicodeHTMAnalyser", "FileCHMAnalyser", "FileONEAnalyser",     "FileDWGAnalyser", "FileDXFAnalyser",
    "FileFH11Analyser", "FileDBXAnalyser",    "FilePSTAnalyser",        "FileMDBAnalyser"};

constexpr int DwgTypeId = 21;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarra;
    if (size == 0 || size > (1u << 20)) return 0;
    // A small bound makes walks reach it often.
    GetSearchSettings().MaxRawFileSize = 256 * 1024;

    CMemoryStorageDevice device(std::vector<uint8_t>(data, data + size));
    AnalyserList analysers;
    for (const char* name : DocumentClasses) analysers.push_back(CreateDocumentAnalyser(name));
    CFoundFileSet found;
    CRAWSearchController controller;
    ScanStatistics statistics;
    const uint32_t chunk = 4 + static_cast<uint32_t>(data[0] % 8);  // chunk borders fall in many places
    controller.SetStorageDevice(&device);
    controller.SetChunkSectors(int(chunk));
    controller.SetFoundFileSet(&found);
    controller.BeginSearch(std::move(analysers));
    const uint64_t sectors = device.GetSectorCount();
    for (uint64_t first = 0; first < sectors; first += chunk)
        controller.SearchSectors(first, std::min<uint64_t>(chunk, sectors - first), &statistics);
    controller.EndSearch();

    for (const auto& [start, info] : found) {
        // Drawing sizes are taken while the scan runs, where the device end is not known: they keep to the
        // size bound (plus the header block that ends a release 2004 file).
        const uint64_t limit =
            info->typeId == DwgTypeId ? GetSearchSettings().MaxRawFileSize + 108 : (sectors - start) * SectorSize;
        if (info->size > limit) std::abort();
    }
    return 0;
}
