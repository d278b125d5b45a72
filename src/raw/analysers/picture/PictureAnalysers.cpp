/*
 * Builds a picture analyser from its class name: a fixed table pairs each name with a Make
 * instantiation, and CreatePictureAnalyser scans it in order, returning a new object for the first
 * exact match or nullptr when none matches.
 */
#include "raw/analysers/picture/PictureAnalysers.h"

#include "raw/AnalyserFactory.h"

namespace quarra {
namespace {

template <class T>
std::unique_ptr<IRawFileAnalyser> Make() {
    return std::make_unique<T>();
}

struct PictureEntry {
    std::string_view className;
    // A plain function pointer, not a std::function, lets the table below stay constexpr.
    std::unique_ptr<IRawFileAnalyser> (*make)();
};

constexpr PictureEntry PictureAnalysers[] = {
    {"FileJPGAnalyser", Make<FileJPGAnalyser>}, {"FileTIFAnalyser", Make<FileTIFAnalyser>},
    {"FilePNGAnalyser", Make<FilePNGAnalyser>}, {"FileGIFAnalyser", Make<FileGIFAnalyser>},
    {"FileBMPAnalyser", Make<FileBMPAnalyser>}, {"FilePSDAnalyser", Make<FilePSDAnalyser>},
    {"FileEMFAnalyser", Make<FileEMFAnalyser>}, {"FileEPSAnalyser", Make<FileEPSAnalyser>},
    {"FileRAFAnalyser", Make<FileRAFAnalyser>}, {"FileX3FAnalyser", Make<FileX3FAnalyser>},
    {"FileMRWAnalyser", Make<FileMRWAnalyser>}, {"FileCRWAnalyser", Make<FileCRWAnalyser>},
};

}  // namespace

std::unique_ptr<IRawFileAnalyser> CreatePictureAnalyser(std::string_view className) {
    for (const PictureEntry& entry : PictureAnalysers) {
        // The comparison is exact and case-sensitive; a duplicated name would only ever reach its
        // first entry.
        if (entry.className == className) return entry.make();
    }
    return nullptr;
}

}  // namespace quarra
