#pragma once
#include <cstdint>

#include "raw/IRawFileAnalyser.h"
#include "raw/RawByteReader.h"

namespace quarra {

enum PictureTypeId : int {
    PictureTypeBMP = 8,
    PictureTypeEMF = 23,
    PictureTypeEPS = 24,
    PictureTypeGIF = 27,
    PictureTypeJPG = 32,
    PictureTypePNG = 46,
    PictureTypePSD = 49,
    PictureTypeTIF = 59,
    // Ours: camera raw formats with containers of their own.
    PictureTypeCRW = 73,
    PictureTypeRAF = 81,
    PictureTypeX3F = 84,
    PictureTypeMRW = 85,
};

// JPEG: sized by walking the markers to the start of scan, then searching the end-of-image marker.
class FileJPGAnalyser : public IRawFileAnalyser {
public:
    FileJPGAnalyser() : IRawFileAnalyser(PictureTypeJPG) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0xFF; }
};

// TIFF in either byte order, and the camera raw files built on it (CR2, NEF, ARW, DNG, ORF, RW2, ...): sized
// from the furthest byte its IFDs reach; the raw type comes from the header, or the make and the tags.
class FileTIFAnalyser : public IRawFileAnalyser {
public:
    FileTIFAnalyser() : IRawFileAnalyser(PictureTypeTIF) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'I' || firstByte == 'M'; }
    bool AccountsForEveryByte() const override { return false; }
    // Only JPEG data an IFD points at (previews, JPEG strips and tiles).
    bool PlacesFileAt(const CRawFileInfo& info, IStorageDev& device, uint64_t offset) override;
    void SizeBefore(CRawFileInfo& info, IStorageDev& device, uint64_t limit) override;
    bool ProvesEnd() const override { return true; }
};

// PNG: sized by walking the chunks to IEND.
class FilePNGAnalyser : public IRawFileAnalyser {
public:
    FilePNGAnalyser() : IRawFileAnalyser(PictureTypePNG) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0x89; }
};

// GIF: sized by walking the blocks to the trailer.
class FileGIFAnalyser : public IRawFileAnalyser {
public:
    FileGIFAnalyser() : IRawFileAnalyser(PictureTypeGIF) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'G'; }
};

// BMP: the header states the size (taken when sizing, clamped to the device end).
class FileBMPAnalyser : public IRawFileAnalyser {
public:
    FileBMPAnalyser() : IRawFileAnalyser(PictureTypeBMP) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'B'; }
};

// Photoshop: sized from the section lengths and the pixel data, raw or run-length coded.
class FilePSDAnalyser : public IRawFileAnalyser {
public:
    FilePSDAnalyser() : IRawFileAnalyser(PictureTypePSD) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == '8'; }
};

// Enhanced Metafile: the header record states the size (taken when sizing, clamped to the device end).
class FileEMFAnalyser : public IRawFileAnalyser {
public:
    FileEMFAnalyser() : IRawFileAnalyser(PictureTypeEMF) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
};

// EPS: a binary header's section table states the size (clamped to the device end); a text EPS ends at its
// "%%EOF" line.
class FileEPSAnalyser : public IRawFileAnalyser {
public:
    FileEPSAnalyser() : IRawFileAnalyser(PictureTypeEPS) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0xC5 || firstByte == '%'; }
};

namespace picture {
// The end of the edit recipe Canon's software appends to CRW and CR2 files at end, or end when there is none.
uint64_t CanonTrailerEnd(CRawByteReader& reader, uint64_t end);
}  // namespace picture

// Fujifilm RAF: the header's offsets and lengths of the JPEG, the metadata and the sensor data.
class FileRAFAnalyser : public IRawFileAnalyser {
public:
    FileRAFAnalyser() : IRawFileAnalyser(PictureTypeRAF) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'F'; }
};

// Sigma X3F: the section directory at the end, found by its signature and checked against the pointer to it
// in the file's last four bytes.
class FileX3FAnalyser : public IRawFileAnalyser {
public:
    FileX3FAnalyser() : IRawFileAnalyser(PictureTypeX3F) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'F'; }
};

// Minolta MRW: the header's block chain, then the sensor data its picture-raw block sizes.
class FileMRWAnalyser : public IRawFileAnalyser {
public:
    FileMRWAnalyser() : IRawFileAnalyser(PictureTypeMRW) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0; }
};

// Canon CRW (CIFF): the heap's record table closes the file; found by its records fitting before it and the
// pointer to it behind it.
class FileCRWAnalyser : public IRawFileAnalyser {
public:
    FileCRWAnalyser() : IRawFileAnalyser(PictureTypeCRW) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'I' || firstByte == 'M'; }
};

}  // namespace quarra
