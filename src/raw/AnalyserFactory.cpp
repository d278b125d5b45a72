/*
 * Maps selected type ids to analyser class names, builds analysers through a creator, and decides
 * which type ids a built analyser already covers. BuildAnalyserList asks AnalyserHandlesType with
 * each built analyser's own GetTypeId before adding analysers for the next type, so a shared
 * analyser is not built again when its id is among the covering ids. CreateAnalyser tries the
 * picture family before the others.
 */
#include "raw/AnalyserFactory.h"

#include <algorithm>
#include <initializer_list>

namespace quarra {
namespace {

constexpr int OleAnalyserId = 43;
constexpr int PdfAnalyserId = 45;
// Type ids covered by the analyser with OleAnalyserId; AnalysersForType sends the same ids to
// FileOLEAnalyser.
constexpr int OleTypes[] = {2, 20, 34, 38, 42, 43, 47, 48, 52, 56, 61, 63, 64, 66};
// The PDF analyser covers its own id and 4, matching the two ids sent to FilePDFAnalyser.
constexpr int PdfTypes[] = {45, 4};
constexpr int TifAnalyserId = 59;
// Camera raw types on the TIFF container: CR2, NEF, NRW, ARW, SR2, DNG, ORF, RW2, PEF, SRW, IIQ, 3FR, ERF, KDC, MOS.
constexpr int TiffRawTypes[] = {71, 74, 75, 76, 77, 78, 79, 80, 82, 83, 86, 87, 88, 89, 90};

// Linear search; the lists are short.
bool Contains(std::initializer_list<int> list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Class names of the analysers a type id brings in, in order.
std::vector<std::string_view> AnalysersForType(int typeId) {
    // 20 is also in OleTypes, so it is tested first to bring its second analyser; 30 likewise
    // brings two.
    if (typeId == 20) return {"FileOLEAnalyser", "FileLowDocAnalyser"};
    if (typeId == 30) return {"FileHTMAnalyser", "FileUnicodeHTMAnalyser"};
    if (std::find(std::begin(OleTypes), std::end(OleTypes), typeId) != std::end(OleTypes)) return {"FileOLEAnalyser"};
    // All these ids map to the one RIFF class name.
    if (Contains({3, 7, 10, 12, 13, 16, 54, 62}, typeId)) return {"FileRIFFAnalyser"};
    if (typeId == 4 || typeId == 45) return {"FilePDFAnalyser"};
    if (std::find(std::begin(TiffRawTypes), std::end(TiffRawTypes), typeId) != std::end(TiffRawTypes))
        return {"FileTIFAnalyser"};
    // The remaining ids map one to one, except groups that share a class (41, 95 and 96 for MP4;
    // 68 and 69; 93 and 94); an unknown id yields an empty list and adds nothing.
    switch (typeId) {
        case 1: return {"File3GPAnalyser"};
        case 5: return {"FileASFAnalyser"};
        case 6: return {"FileAUAnalyser"};
        case 8: return {"FileBMPAnalyser"};
        case 9: return {"FileCABAnalyser"};
        case 11: return {"FileCHMAnalyser"};
        case 18: return {"FileDBXAnalyser"};
        case 21: return {"FileDWGAnalyser"};
        case 22: return {"FileDXFAnalyser"};
        case 23: return {"FileEMFAnalyser"};
        case 24: return {"FileEPSAnalyser"};
        case 26: return {"FileFH11Analyser"};
        case 27: return {"FileGIFAnalyser"};
        case 28: return {"FileGZAnalyser"};
        case 32: return {"FileJPGAnalyser"};
        case 35: return {"FileMIDAnalyser"};
        case 36: return {"FileMDBAnalyser"};
        case 39: return {"FileMOVAnalyser"};
        case 40: return {"FileMP3Analyser"};
        case 41: return {"FileMP4Analyser"};
        case 44: return {"FileONEAnalyser"};
        case 46: return {"FilePNGAnalyser"};
        case 49: return {"FilePSDAnalyser"};
        case 51: return {"FilePSTAnalyser"};
        case 53: return {"FileRARAnalyser"};
        case 55: return {"FileRTFAnalyser"};
        case 57: return {"FileSWFAnalyser"};
        case 58: return {"FileTARAnalyser"};
        case 59: return {"FileTIFAnalyser"};
        case 67: return {"FileZIPAnalyser"};
        case 73: return {"FileCRWAnalyser"};
        case 81: return {"FileRAFAnalyser"};
        case 84: return {"FileX3FAnalyser"};
        case 85: return {"FileMRWAnalyser"};
        case 91: return {"FileTransportStreamAnalyser"};
        case 92: return {"FileProgramStreamAnalyser"};
        case 99: return {"FileAdtsAnalyser"};
        case 100: return {"FileAmrAnalyser"};
        case 68: case 69: return {"FileHEIFAnalyser"};
        case 70: return {"FileWEBPAnalyser"};
        case 72: return {"FileCR3Analyser"};
        case 93: case 94: return {"FileEBMLAnalyser"};
        case 95: case 96: return {"FileMP4Analyser"};
        case 97: return {"FileFLACAnalyser"};
        case 98: return {"FileOGGAnalyser"};
        default: return {};
    }
}

}  // namespace

std::unique_ptr<IRawFileAnalyser> CreateAnalyser(std::string_view className) {
    // A name both families know comes from the picture family.
    if (auto analyser = CreatePictureAnalyser(className)) return analyser;
    return CreateOtherAnalyser(className);
}

bool AnalyserHandlesType(int analyserTypeId, int typeId) {
    if (analyserTypeId == OleAnalyserId)
        return std::find(std::begin(OleTypes), std::end(OleTypes), typeId) != std::end(OleTypes);
    if (analyserTypeId == PdfAnalyserId)
        return std::find(std::begin(PdfTypes), std::end(PdfTypes), typeId) != std::end(PdfTypes);
    // The TIF analyser covers its own id and every TIFF-based raw type.
    if (analyserTypeId == TifAnalyserId)
        return typeId == TifAnalyserId ||
               std::find(std::begin(TiffRawTypes), std::end(TiffRawTypes), typeId) != std::end(TiffRawTypes);
    // Ours: one analyser for a family of brands or doc types.
    if (analyserTypeId == 41) return Contains({41, 95, 96}, typeId);
    if (analyserTypeId == 68) return Contains({68, 69}, typeId);
    if (analyserTypeId == 93) return Contains({93, 94}, typeId);
    // Any other analyser covers only its own id.
    return analyserTypeId == typeId;
}

AnalyserList BuildAnalyserList(const std::vector<int>& typeIds, const AnalyserCreator& create) {
    AnalyserList list;
    // With {20, 2}: 20 builds the OLE and low-doc analysers; for 2, an OLE analyser reporting id
    // 43 covers it, so nothing is added.
    for (int typeId : typeIds) {
        const bool handled = std::any_of(list.begin(), list.end(), [typeId](const auto& analyser) {
            return AnalyserHandlesType(analyser->GetTypeId(), typeId);
        });
        // A null from create is left out, so a later type mapping to the same name tries to build
        // it again.
        if (handled) continue;
        for (std::string_view name : AnalysersForType(typeId))
            if (auto analyser = create(name)) list.push_back(std::move(analyser));
    }
    return list;
}

}  // namespace quarra
