#pragma once
#include <cstdint>

#include "raw/IRawFileAnalyser.h"

namespace quarra {

enum MediaTypeId : int {
    MediaType3GP = 1,
    MediaTypeAnimatedCursor = 3,
    MediaTypeASF = 5,
    MediaTypeAU = 6,
    MediaTypeAVI = 7,
    MediaTypeCDR = 10,
    MediaTypeCorelArchive = 12,
    MediaTypeCMX = 13,
    MediaTypeCorelSymbols = 16,
    MediaTypeMID = 35,
    MediaTypeMOV = 39,
    MediaTypeMP3 = 40,
    MediaTypeMP4 = 41,
    MediaTypeRIFF = 54,
    MediaTypeSWF = 57,
    MediaTypeWAV = 62,
};

// ISO media files announced by an "ftyp" box whose brands belong to the analyser's family; sized by
// walking the top-level boxes.
class FileIsoMediaAnalyser : public IRawFileAnalyser {
public:
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;

protected:
    // claims: whether the first sector, which starts with an "ftyp" box, is of this family.
    FileIsoMediaAnalyser(int typeId, bool (*claims)(const uint8_t*)) : IRawFileAnalyser(typeId), m_claims(claims) {}

private:
    bool (*m_claims)(const uint8_t*);
};

class FileMP4Analyser : public FileIsoMediaAnalyser {
public:
    FileMP4Analyser();
};

class File3GPAnalyser : public FileIsoMediaAnalyser {
public:
    File3GPAnalyser();
};

// QuickTime: sized by walking the top-level atoms.
class FileMOVAnalyser : public IRawFileAnalyser {
public:
    FileMOVAnalyser() : IRawFileAnalyser(MediaTypeMOV) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
};

// ASF (WMV, WMA): header object, data object and the object after it, through sector feelers.
class FileASFAnalyser : public IRawFileAnalyser {
public:
    FileASFAnalyser() : IRawFileAnalyser(MediaTypeASF) {}
    int BeginStream(CRawFileInfo& info, const uint8_t* firstSector, CRAWSearchController* controller) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    void OnSectorFeeler(CRawFileInfo& info, const uint8_t* data, uint64_t sector, uint32_t sectorCount, int parameter,
                        CRAWSearchController* controller) override;
    bool IsStreamed() const override { return true; }
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0x30; }
};

// RIFF (WAV, AVI, Corel and cursor forms): the chunk size in the header. Taken when sizing, where the
// device end is known.
class FileRIFFAnalyser : public IRawFileAnalyser {
public:
    FileRIFFAnalyser() : IRawFileAnalyser(MediaTypeRIFF) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'R'; }
};

// Sun audio: data offset plus data size from the header.
class FileAUAnalyser : public IRawFileAnalyser {
public:
    FileAUAnalyser() : IRawFileAnalyser(MediaTypeAU) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == '.'; }
};

// Flash movie: the file length in the header.
class FileSWFAnalyser : public IRawFileAnalyser {
public:
    FileSWFAnalyser() : IRawFileAnalyser(MediaTypeSWF) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'F' || firstByte == 'C'; }
};

// Standard MIDI file: sized by walking the track chunks.
class FileMIDAnalyser : public IRawFileAnalyser {
public:
    FileMIDAnalyser() : IRawFileAnalyser(MediaTypeMID) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'M'; }
};

// MP3: ID3 2 tags in front, or none and a run of matching frames; sized by walking the frames and the tags behind.
class FileMP3Analyser : public IRawFileAnalyser {
public:
    FileMP3Analyser() : IRawFileAnalyser(MediaTypeMP3) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'I' || firstByte == 0xFF; }

    // Length in bytes of the frame that the valid header h starts; 0 when h is not a frame header.
    static uint32_t FrameLength(uint32_t h);
};

}  // namespace quarra
