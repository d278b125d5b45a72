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
    // Ours.
    MediaTypeHEIC = 68,
    MediaTypeAVIF = 69,
    MediaTypeWEBP = 70,
    MediaTypeCR3 = 72,
    MediaTypeMKV = 93,
    MediaTypeWEBM = 94,
    MediaTypeM4A = 95,
    MediaTypeM4V = 96,
    MediaTypeFLAC = 97,
    MediaTypeOGG = 98,
};

// ISO media files announced by an "ftyp" box whose brands belong to the analyser's family; sized by
// walking the top-level boxes.
class FileIsoMediaAnalyser : public IRawFileAnalyser {
public:
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    // The "ftyp" box fits the first sector: its 32-bit big-endian size starts with a zero byte.
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0; }
    bool ProvesEnd() const override { return true; }

protected:
    // classify: the type of the family that the first sector's "ftyp" box announces, or 0.
    FileIsoMediaAnalyser(int typeId, int (*classify)(const uint8_t*)) : IRawFileAnalyser(typeId), m_classify(classify) {}

private:
    int (*m_classify)(const uint8_t*);
};

class FileMP4Analyser : public FileIsoMediaAnalyser {
public:
    FileMP4Analyser();
};

class File3GPAnalyser : public FileIsoMediaAnalyser {
public:
    File3GPAnalyser();
};

// HEIF pictures (HEIC, AVIF): the box walk, checked against the item locations of the "meta" box.
class FileHEIFAnalyser : public FileIsoMediaAnalyser {
public:
    FileHEIFAnalyser();
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
};

// Canon CR3 raw files (brand "crx ").
class FileCR3Analyser : public FileIsoMediaAnalyser {
public:
    FileCR3Analyser();
};

// WebP: RIFF form "WEBP", sized by its chunk walk.
class FileWEBPAnalyser : public IRawFileAnalyser {
public:
    FileWEBPAnalyser() : IRawFileAnalyser(MediaTypeWEBP) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'R'; }
};

// Matroska and WebM: the EBML header, then the Segment, sized by its size or by its top-level elements.
class FileEBMLAnalyser : public IRawFileAnalyser {
public:
    FileEBMLAnalyser() : IRawFileAnalyser(MediaTypeMKV) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0x1A; }
};

// FLAC: metadata blocks, then the frame chain with its checksums up to the stream's sample count.
class FileFLACAnalyser : public IRawFileAnalyser {
public:
    FileFLACAnalyser() : IRawFileAnalyser(MediaTypeFLAC) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'f'; }
};

// Ogg (Vorbis, Opus, Theora, FLAC): checksummed pages of the streams begun on the first pages, to their ends.
class FileOGGAnalyser : public IRawFileAnalyser {
public:
    FileOGGAnalyser() : IRawFileAnalyser(MediaTypeOGG) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'O'; }
};

// QuickTime: sized by walking the top-level atoms.
class FileMOVAnalyser : public IRawFileAnalyser {
public:
    FileMOVAnalyser() : IRawFileAnalyser(MediaTypeMOV) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool ProvesEnd() const override { return true; }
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

// Ours: the stream formats of camcorders, DVDs and voice recorders.
enum StreamTypeId : int {
    MediaTypeMTS = 91,
    MediaTypeMPG = 92,
    MediaTypeAAC = 99,
    MediaTypeAMR = 100,
};

// MPEG transport stream (188-byte packets, or 192 with the arrival time of AVCHD): the run of packets of
// the programme that its PAT and PMT name, each PID keeping its continuity counter.
class FileTransportStreamAnalyser : public IRawFileAnalyser {
public:
    FileTransportStreamAnalyser() : IRawFileAnalyser(MediaTypeMTS) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
};

// MPEG program stream: packs, system headers and PES packets by their lengths, to the end code.
class FileProgramStreamAnalyser : public IRawFileAnalyser {
public:
    FileProgramStreamAnalyser() : IRawFileAnalyser(MediaTypeMPG) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0; }
};

// AAC in ADTS frames, with an ID3 2 tag in front or none; sized by the run of frames of one stream.
class FileAdtsAnalyser : public IRawFileAnalyser {
public:
    FileAdtsAnalyser() : IRawFileAnalyser(MediaTypeAAC) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'I' || firstByte == 0xFF; }
};

// AMR narrow- and wide-band speech: the magic, then frames sized by their frame types.
class FileAmrAnalyser : public IRawFileAnalyser {
public:
    FileAmrAnalyser() : IRawFileAnalyser(MediaTypeAMR) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == '#'; }
};

}  // namespace quarra
