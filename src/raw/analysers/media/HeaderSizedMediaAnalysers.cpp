// RIFF, Sun audio and Flash state their size in the header. Recognition only checks the header; the
// size is taken when sizing, in 64 bits and never past the device end, so that a damaged length field
// cannot make a carved file of gigabytes.
#include <cstring>
#include <strings.h>

#include <algorithm>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

bool SameText(const uint8_t* p, const char* text) {
    return strncasecmp(reinterpret_cast<const char*>(p), text, 4) == 0;
}

int RiffSubType(const uint8_t* s) {
    const uint8_t* form = s + 8;
    const uint8_t* chunk = s + 12;
    if (SameText(form, "WAVE") && SameText(chunk, "fmt ")) return MediaTypeWAV;
    if (SameText(form, "AVI ") && SameText(chunk, "LIST")) return MediaTypeAVI;
    if (SameText(form, "ACON") && (SameText(chunk, "LIST") || SameText(chunk, "anih"))) return MediaTypeAnimatedCursor;
    if (std::memcmp(form, "CMX1", 4) == 0 && std::memcmp(s + 20, "{Corel Binary Meta File}", 24) == 0)
        return MediaTypeCMX;
    if (SameText(chunk, "vrsn")) {
        if (SameText(form, "CARC")) return MediaTypeCorelArchive;
        if (SameText(form, "CSL2")) return MediaTypeCorelSymbols;
        for (const char* cdr : {"CDR7", "CDR8", "CDR9", "CDRA", "CDRB", "CDRC"}) {
            if (SameText(form, cdr)) return MediaTypeCDR;
        }
    }
    return MediaTypeRIFF;
}

uint64_t RiffSize(const uint8_t* s) {
    if (std::memcmp(s, "RIFF", 4) != 0) return 0;
    return uint64_t{Le32Unchecked(s + 4)} + 8;
}

bool AuHeaderValid(const uint8_t* s) { return Be32Unchecked(s + 4) > 23 && Be32Unchecked(s + 8) != 0xFFFFFFFF; }

uint64_t AuSize(const uint8_t* s) {
    if (std::memcmp(s, ".snd", 4) != 0 || !AuHeaderValid(s)) return 0;
    return uint64_t{Be32Unchecked(s + 4)} + Be32Unchecked(s + 8);
}

bool SwfSignature(const uint8_t* s) { return (s[0] == 'F' || s[0] == 'C') && s[1] == 'W' && s[2] == 'S'; }

uint64_t SwfSize(const uint8_t* s) { return SwfSignature(s) ? Le32Unchecked(s + 4) : 0; }

}  // namespace

int FileRIFFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, "RIFF", 4) != 0) return 0;
    // WebP has an analyser of its own, which checks its chunks.
    if (std::memcmp(s + 8, "WEBP", 4) == 0) return 0;
    info.typeId = RiffSubType(s);
    return 1;
}

int FileRIFFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    if (!media::SizeFromHeader(info, device, RiffSize)) return 0;
    // An AVI of more than 1 GiB (OpenDML) goes on in further RIFF chunks of form "AVIX".
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    uint64_t end = info.size;
    for (;;) {
        const uint8_t* next = reader.At(end, 12);
        if (!next || std::memcmp(next, "RIFF", 4) != 0 || std::memcmp(next + 8, "AVIX", 4) != 0) break;
        end += uint64_t{Le32Unchecked(next + 4)} + 8;  // at least 8: the position grows
    }
    info.size = std::min({end, reader.BytesToDeviceEnd(), std::max(info.size, media::MaxFileSize())});
    return 1;
}

int FileAUAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, ".snd", 4) != 0) return 0;
    info.typeId = m_typeId;
    if (!AuHeaderValid(s)) {
        info.size = 0;
        return 0;
    }
    return 1;
}

int FileAUAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    return media::SizeFromHeader(info, device, AuSize);
}

int FileSWFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!SwfSignature(s)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileSWFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    return media::SizeFromHeader(info, device, SwfSize);
}

}  // namespace quarra
