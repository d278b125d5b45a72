// Runs every picture analyser over one input placed on an in-memory device: recognition of each sector
// start, and sizing of every file recognised there. Sizes must stay within the device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "raw/AnalyserFactory.h"
#include "model/RawFileInfo.h"
#include "model/SearchSettings.h"
#include "storage/MemoryStorageDevice.h"

namespace {

const char* const PictureClasses[] = {"FileJPGAnalyser", "FileTIFAnalyser", "FilePNGAnalyser", "FileGIFAnalyser",
                                      "FileBMPAnalyser", "FilePSDAnalyser", "FileEMFAnalyser", "FileEPSAnalyser",
                                      "FileRAFAnalyser", "FileX3FAnalyser", "FileMRWAnalyser", "FileCRWAnalyser"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarra;
    static std::vector<std::unique_ptr<IRawFileAnalyser>> analysers = [] {
        std::vector<std::unique_ptr<IRawFileAnalyser>> list;
        for (const char* name : PictureClasses) list.push_back(CreatePictureAnalyser(name));
        // A small bound makes walks reach it often.
        GetSearchSettings().MaxRawFileSize = 256 * 1024;
        return list;
    }();
    if (size == 0 || size > (1u << 20)) return 0;

    CMemoryStorageDevice device(std::vector<uint8_t>(data, data + size));
    const uint64_t sectors = device.GetSectorCount();
    std::vector<uint8_t> sector(SectorSize);
    for (uint64_t s = 0; s < sectors && s < 8; ++s) {
        if (!device.ReadSectors(sector.data(), s, 1)) std::abort();
        for (auto& analyser : analysers) {
            CRawFileInfo info;
            if (!analyser->Recognize(sector.data(), info, nullptr)) continue;
            info.startSector = s;
            info.analyser = analyser.get();
            analyser->ComputeSize(info, device);
            if (info.size > (sectors - s) * SectorSize) std::abort();
        }
    }
    return 0;
}
