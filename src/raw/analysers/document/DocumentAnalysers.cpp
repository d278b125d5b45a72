/*
 * Creates document analysers by class name: a fixed table pairs each name with a factory function,
 * and CreateDocumentAnalyser scans it in order, returning a new instance for the first exact match
 * or nullptr when no name matches.
 */
#include "raw/analysers/document/DocumentAnalysers.h"

#include "raw/analysers/other/OtherAnalysers.h"

namespace quarra {
namespace {

// Each instantiation is a plain function with no captures, so its address fits the table's
// function-pointer field and the table can stay constexpr.
template <class T>
std::unique_ptr<IRawFileAnalyser> Make() {
    return std::make_unique<T>();
}

struct DocumentEntry {
    std::string_view className;
    std::unique_ptr<IRawFileAnalyser> (*make)();
};

constexpr DocumentEntry DocumentAnalysers[] = {
    {"FileOLEAnalyser", Make<FileOLEAnalyser>},       {"FileLowDocAnalyser", Make<FileLowDocAnalyser>},
    {"FileZIPAnalyser", Make<FileZIPAnalyser>},       {"FileRARAnalyser", Make<FileRARAnalyser>},
    {"FileTARAnalyser", Make<FileTARAnalyser>},       {"FileGZAnalyser", Make<FileGZAnalyser>},
    {"FileCABAnalyser", Make<FileCABAnalyser>},       {"FilePDFAnalyser", Make<FilePDFAnalyser>},
    {"FileRTFAnalyser", Make<FileRTFAnalyser>},       {"FileHTMAnalyser", Make<FileHTMAnalyser>},
    {"FileUnicodeHTMAnalyser", Make<FileUnicodeHTMAnalyser>}, {"FileCHMAnalyser", Make<FileCHMAnalyser>},
    {"FileONEAnalyser", Make<FileONEAnalyser>},       {"FileDWGAnalyser", Make<FileDWGAnalyser>},
    {"FileDXFAnalyser", Make<FileDXFAnalyser>},       {"FileFH11Analyser", Make<FileFH11Analyser>},
    {"FileDBXAnalyser", Make<FileDBXAnalyser>},       {"FilePSTAnalyser", Make<FilePSTAnalyser>},
    {"FileMDBAnalyser", Make<FileMDBAnalyser>},
};

}  // namespace

std::unique_ptr<IRawFileAnalyser> CreateDocumentAnalyser(std::string_view className) {
    for (const DocumentEntry& entry : DocumentAnalysers) {
        // The comparison is exact and case-sensitive, and each match builds a new analyser, so the
        // caller owns every result.
        if (entry.className == className) return entry.make();
    }
    return nullptr;
}

}  // namespace quarra
