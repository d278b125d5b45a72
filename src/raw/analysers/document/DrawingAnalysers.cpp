// AutoCAD, DXF and FreeHand drawings: sized while the scan runs, from the header or by an end marker.
#include <algorithm>
#include <cstring>

#include "raw/RAWSearchController.h"
#include "raw/analysers/document/DocumentAnalysers.h"
#include "raw/analysers/document/DocumentBytes.h"

namespace quarra {
namespace {

// Recognize accepts all six tags, but BeginStream sizes only AC1018 (by end-marker search) and
// AC1015 to AC1012 (by section locators), so an AC1009 file is recognised yet BeginStream returns
// 0 for it.
constexpr const char* DwgVersions[] = {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009", "AC1012"};

// The start of the stored file header block of release 2004; a copy of the block lies near the end.
constexpr uint8_t Dwg2004HeaderBlock[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                            0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
// When the copy is found, this length is added to its position, so the size runs to the end of the
// copied block.
constexpr uint64_t Dwg2004HeaderBlockLength = 108;
// The end-marker search covers at most this many bytes, and OnSectorFeeler caps it further by the
// size bound.
constexpr uint64_t Dwg2004SearchDistance = 0xA00000;
constexpr uint8_t DwgPreviewSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                            0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};

// Releases 12 to 15: the end of the section that lies furthest into the file. head holds 1024 bytes.
uint64_t SizeFromSectionLocators(const uint8_t* head) {
    const uint32_t preview = Le32Unchecked(head + 13);
    const uint32_t count = Le32Unchecked(head + 21);
    // A count of at most 100 keeps the last record, which ends at 25 + 9*100 = 925, inside the
    // 1024 bytes, and a sentinel offset below SectorSize keeps its 16 bytes inside them too.
    if (preview == 0 || count == 0 || count > 100 || preview >= SectorSize) return 0;
    if (std::memcmp(head + preview, DwgPreviewSentinel, sizeof DwgPreviewSentinel) != 0) return 0;
    int32_t furthest = 0;
    uint32_t furthestSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Records are 9 bytes, with the offset at +1 and the size at +5. The first record seeds
        // the maximum, and offsets compare as signed, so one with the high bit set never beats a
        // positive one.
        const uint8_t* record = head + 25 + 9 * i;
        const auto offset = static_cast<int32_t>(Le32Unchecked(record + 1));
        if (i == 0 || offset > furthest) {
            furthest = offset;
            furthestSize = Le32Unchecked(record + 5);
        }
    }
    if (furthest == 0 || furthestSize == 0) return 0;
    // For example, a furthest offset of 0x20000 with a size of 0x1000 gives 0x21000.
    const uint64_t size = uint64_t(uint32_t(furthest)) + furthestSize;
    // The device end is unknown here: a size beyond the bound is left to the listing to work out.
    return size <= document::MaxSize() ? size : 0;
}

// Size from the end-marker search that began at the file's start.
void SizeFromEndMarker(CRawFileInfo& info, uint64_t bytePosition, int reason, uint64_t markerLength) {
    const uint64_t start = info.startSector * SectorSize;
    if (bytePosition < start) return;
    // A found marker is counted into the size, and any other reason ends the file at bytePosition.
    // For example, a DXF marker 3000 bytes past the start gives 3005.
    info.size = bytePosition - start + (reason == EndMarkerFound ? markerLength : 0);
}

// sizeof counts the terminating NUL, which is why Recognize compares sizeof DxfHeader - 1 bytes.
constexpr uint8_t DxfHeader[] = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n";
constexpr uint8_t DxfEnd[5] = {'E', 'O', 'F', '\r', '\n'};

constexpr uint8_t Fh11Lead[16] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C,
                                  0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01};
constexpr uint8_t Fh11End[11] = {'D', 'e', 'c', 'o', 'd', 'e', 0x00, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

int FileDWGAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    // The two bytes after the six-character tag must be zero.
    if (s[6] != 0 || s[7] != 0) return 0;
    for (const char* version : DwgVersions) {
        if (document::StartsWith(s, version, 6)) {
            info.typeId = m_typeId;
            // Zero until BeginStream or a later end marker supplies the size.
            info.size = 0;
            return 1;
        }
    }
    return 0;
}

int FileDWGAnalyser::BeginStream(CRawFileInfo& info, const uint8_t* d, CRAWSearchController* controller) {
    if (document::StartsWith(d, "AC1018", 6)) {
        // Checks the first sector itself, which arms the end-marker search when the header block
        // sits there.
        OnSectorFeeler(info, d, info.startSector, 1, 0, controller);
        return 1;
    }
    for (const char* version : {"AC1015", "AC1014", "AC1013", "AC1012"}) {
        if (document::StartsWith(d, version, 6)) {
            // A zero result leaves info.size as it was, but the stream is still accepted.
            if (const uint64_t size = SizeFromSectionLocators(d)) info.size = size;
            return 1;
        }
    }
    return 0;
}

void FileDWGAnalyser::OnSectorFeeler(CRawFileInfo& info, const uint8_t* d, uint64_t sector, uint32_t, int,
                                     CRAWSearchController* controller) {
    // Without a controller, or without the header block at offset 128, no search starts and the
    // size stays unchanged.
    if (!controller || std::memcmp(d + 128, Dwg2004HeaderBlock, sizeof Dwg2004HeaderBlock) != 0) return;
    // Searching from the next sector skips the block at offset 128 of this one, so only the copy
    // further on can match.
    controller->SetEndMarkerSearch(Dwg2004HeaderBlock, sizeof Dwg2004HeaderBlock,
                                   std::min(Dwg2004SearchDistance, document::MaxSize()), sector + 1, &info);
}

void FileDWGAnalyser::OnEndMarker(CRawFileInfo& info, uint64_t bytePosition, int reason) {
    SizeFromEndMarker(info, bytePosition, reason, Dwg2004HeaderBlockLength);
}

int FileDXFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, DxfHeader, sizeof DxfHeader - 1) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

// The end group can lie anywhere, so the search begins at the file's own first sector, bounded
// only by the size limit.
int FileDXFAnalyser::BeginStream(CRawFileInfo& info, const uint8_t*, CRAWSearchController* controller) {
    if (!controller) return 0;
    controller->SetEndMarkerSearch(DxfEnd, sizeof DxfEnd, document::MaxSize(), info.startSector, &info);
    return 1;
}

void FileDXFAnalyser::OnEndMarker(CRawFileInfo& info, uint64_t bytePosition, int reason) {
    SizeFromEndMarker(info, bytePosition, reason, sizeof DxfEnd);
}

int FileFH11Analyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    // After the fixed 16-byte lead, bytes 34 and 35 must read "11".
    if (std::memcmp(s, Fh11Lead, sizeof Fh11Lead) != 0 || s[34] != '1' || s[35] != '1') return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileFH11Analyser::BeginStream(CRawFileInfo& info, const uint8_t*, CRAWSearchController* controller) {
    if (!controller) return 0;
    controller->SetEndMarkerSearch(Fh11End, sizeof Fh11End, document::MaxSize(), info.startSector, &info);
    return 1;
}

void FileFH11Analyser::OnEndMarker(CRawFileInfo& info, uint64_t bytePosition, int reason) {
    SizeFromEndMarker(info, bytePosition, reason, sizeof Fh11End);
}

}  // namespace quarra
