/*
 * Maps an analyser class name to a factory that builds a new media analyser of that class. A fixed
 * table pairs each name with a Make instantiation. CreateMediaAnalyser scans the table in order
 * and calls the factory of the first entry whose name matches exactly. Each call returns a freshly
 * allocated object that the caller owns.
 */
#include "raw/analysers/media/MediaAnalysers.h"

#include "raw/analysers/other/OtherAnalysers.h"

namespace quarra {
namespace {

template <class T>
std::unique_ptr<IRawFileAnalyser> Make() {
    return std::make_unique<T>();
}

struct MediaEntry {
    std::string_view className;
    std::unique_ptr<IRawFileAnalyser> (*make)();
};

// Names are compared exactly and the scan stops at the first match, so a repeated name would only
// ever reach its first entry.
constexpr MediaEntry MediaAnalysers[] = {
    {"File3GPAnalyser", Make<File3GPAnalyser>}, {"FileMP4Analyser", Make<FileMP4Analyser>},
    {"FileMOVAnalyser", Make<FileMOVAnalyser>}, {"FileRIFFAnalyser", Make<FileRIFFAnalyser>},
    {"FileASFAnalyser", Make<FileASFAnalyser>}, {"FileAUAnalyser", Make<FileAUAnalyser>},
    {"FileMIDAnalyser", Make<FileMIDAnalyser>}, {"FileMP3Analyser", Make<FileMP3Analyser>},
    {"FileSWFAnalyser", Make<FileSWFAnalyser>},
    {"FileHEIFAnalyser", Make<FileHEIFAnalyser>}, {"FileCR3Analyser", Make<FileCR3Analyser>},
    {"FileWEBPAnalyser", Make<FileWEBPAnalyser>}, {"FileEBMLAnalyser", Make<FileEBMLAnalyser>},
    {"FileFLACAnalyser", Make<FileFLACAnalyser>}, {"FileOGGAnalyser", Make<FileOGGAnalyser>},
    {"FileTransportStreamAnalyser", Make<FileTransportStreamAnalyser>},
    {"FileProgramStreamAnalyser", Make<FileProgramStreamAnalyser>},
    {"FileAdtsAnalyser", Make<FileAdtsAnalyser>}, {"FileAmrAnalyser", Make<FileAmrAnalyser>},
};

}  // namespace

std::unique_ptr<IRawFileAnalyser> CreateMediaAnalyser(std::string_view className) {
    for (const MediaEntry& entry : MediaAnalysers) {
        if (entry.className == className) return entry.make();
    }
    // An unknown name gives null, so callers must check the result.
    return nullptr;
}

}  // namespace quarra
