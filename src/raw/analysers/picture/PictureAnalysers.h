#pragma once
#include <cstdint>

#include "raw/IRawFileAnalyser.h"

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
};

// JPEG: sized by walking the markers to the start of scan, then searching the end-of-image marker.
class FileJPGAnalyser : public IRawFileAnalyser {
public:
    FileJPGAnalyser() : IRawFileAnalyser(PictureTypeJPG) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0xFF; }
};

// TIFF in either byte order, and the camera raw files built on it: sized from the first IFD's strips.
class FileTIFAnalyser : public IRawFileAnalyser {
public:
    FileTIFAnalyser() : IRawFileAnalyser(PictureTypeTIF) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'I' || firstByte == 'M'; }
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

}  // namespace quarra
