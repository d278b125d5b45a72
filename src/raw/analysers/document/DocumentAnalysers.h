#pragma once
#include <cstdint>

#include "raw/IRawFileAnalyser.h"

namespace quarra {

enum DocumentTypeId : int {
    DocumentTypeADP = 2,
    DocumentTypeAI = 4,
    DocumentTypeCAB = 9,
    DocumentTypeCHM = 11,
    DocumentTypeDBX = 18,
    DocumentTypeDOC = 20,
    DocumentTypeDWG = 21,
    DocumentTypeDXF = 22,
    DocumentTypeFH11 = 26,
    DocumentTypeGZ = 28,
    DocumentTypeHTM = 30,
    DocumentTypeMAX = 34,
    DocumentTypeMDB = 36,
    DocumentTypeCompound = 38,  // a compound file of no known kind
    DocumentTypeMPP = 42,
    DocumentTypeOLE = 43,
    DocumentTypeONE = 44,
    DocumentTypePDF = 45,
    DocumentTypePPT = 47,
    DocumentTypePUB = 48,
    DocumentTypePST = 51,
    DocumentTypeNativeContent = 52,
    DocumentTypeRAR = 53,
    DocumentTypeRTF = 55,
    DocumentTypeWPSummary = 56,
    DocumentTypeTAR = 58,
    DocumentTypeVSD = 61,
    DocumentTypePerfectOffice = 63,
    DocumentTypePerfectOfficeNoClass = 64,
    DocumentTypeXLS = 66,
    DocumentTypeZIP = 67,
};

// Compound (OLE2) documents: sized from the allocation table, kind told by the first directory names.
class FileOLEAnalyser : public IRawFileAnalyser {
public:
    FileOLEAnalyser() : IRawFileAnalyser(DocumentTypeOLE) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0xD0; }
};

// Word documents of the versions before compound files: the header states the text's end.
class FileLowDocAnalyser : public IRawFileAnalyser {
public:
    FileLowDocAnalyser() : IRawFileAnalyser(DocumentTypeDOC) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0xDB || firstByte == 0x94; }
};

// ZIP and the formats built on it (Office 2007 documents, OpenDocument): sized by walking the records.
class FileZIPAnalyser : public IRawFileAnalyser {
public:
    FileZIPAnalyser() : IRawFileAnalyser(DocumentTypeZIP) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'P'; }
};

// RAR 1.5-4.x and RAR 5 archives: sized by walking the checked block headers to the end-of-archive block.
class FileRARAnalyser : public IRawFileAnalyser {
public:
    FileRARAnalyser() : IRawFileAnalyser(DocumentTypeRAR) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'R'; }
};

// POSIX tar: sized by walking the checked entry headers to the two zero blocks.
class FileTARAnalyser : public IRawFileAnalyser {
public:
    FileTARAnalyser() : IRawFileAnalyser(DocumentTypeTAR) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
};

// gzip: sized by decoding each member's deflate stream to its end and trailer.
class FileGZAnalyser : public IRawFileAnalyser {
public:
    FileGZAnalyser() : IRawFileAnalyser(DocumentTypeGZ) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0x1F; }
};

// Cabinet: the header states the size.
class FileCABAnalyser : public IRawFileAnalyser {
public:
    FileCABAnalyser() : IRawFileAnalyser(DocumentTypeCAB) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'M'; }
};

// PDF and Illustrator: sized to the end-of-file mark of the last revision, checked against "startxref".
class FilePDFAnalyser : public IRawFileAnalyser {
public:
    FilePDFAnalyser() : IRawFileAnalyser(DocumentTypePDF) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == '%'; }
};

// RTF: sized to the brace that closes the outermost group (escapes and binary data not counted).
class FileRTFAnalyser : public IRawFileAnalyser {
public:
    FileRTFAnalyser() : IRawFileAnalyser(DocumentTypeRTF) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == '{'; }
};

// HTML in a narrow encoding: sized by the closing tag and the blank text behind it.
class FileHTMAnalyser : public IRawFileAnalyser {
public:
    FileHTMAnalyser() : IRawFileAnalyser(DocumentTypeHTM) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == '<' || firstByte == 0xEF; }
};

// HTML in UTF-16 little-endian with a byte-order mark: sized by searching the closing tag.
class FileUnicodeHTMAnalyser : public IRawFileAnalyser {
public:
    FileUnicodeHTMAnalyser() : IRawFileAnalyser(DocumentTypeHTM) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0xFF; }
};

// Compiled HTML help: the header states the size.
class FileCHMAnalyser : public IRawFileAnalyser {
public:
    FileCHMAnalyser() : IRawFileAnalyser(DocumentTypeCHM) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'I'; }
};

// OneNote sections: taken with a fixed size.
class FileONEAnalyser : public IRawFileAnalyser {
public:
    FileONEAnalyser() : IRawFileAnalyser(DocumentTypeONE) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0xE4; }
};

// AutoCAD drawings: releases 12 to 15 from the section locators, 2004 by the copy of the header block
// near the file's end.
class FileDWGAnalyser : public IRawFileAnalyser {
public:
    FileDWGAnalyser() : IRawFileAnalyser(DocumentTypeDWG) {}
    // Reads up to 1024 bytes from firstSector (the sector and the one after it in the chunk buffer).
    int BeginStream(CRawFileInfo& info, const uint8_t* firstSector, CRAWSearchController* controller) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    void OnSectorFeeler(CRawFileInfo& info, const uint8_t* data, uint64_t sector, uint32_t sectorCount, int parameter,
                        CRAWSearchController* controller) override;
    void OnEndMarker(CRawFileInfo& info, uint64_t bytePosition, int reason) override;
    bool IsStreamed() const override { return true; }
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 'A'; }
};

// DXF drawings in text form: sized while the scan runs, by the end-of-file group.
class FileDXFAnalyser : public IRawFileAnalyser {
public:
    FileDXFAnalyser() : IRawFileAnalyser(DocumentTypeDXF) {}
    int BeginStream(CRawFileInfo& info, const uint8_t* firstSector, CRAWSearchController* controller) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    void OnEndMarker(CRawFileInfo& info, uint64_t bytePosition, int reason) override;
    bool IsStreamed() const override { return true; }
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == ' '; }
};

// FreeHand 11: sized while the scan runs, by the closing record.
class FileFH11Analyser : public IRawFileAnalyser {
public:
    FileFH11Analyser() : IRawFileAnalyser(DocumentTypeFH11) {}
    int BeginStream(CRawFileInfo& info, const uint8_t* firstSector, CRAWSearchController* controller) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    void OnEndMarker(CRawFileInfo& info, uint64_t bytePosition, int reason) override;
    bool IsStreamed() const override { return true; }
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0x1C; }
};

// Outlook Express mail folders: the header states the size.
class FileDBXAnalyser : public IRawFileAnalyser {
public:
    FileDBXAnalyser() : IRawFileAnalyser(DocumentTypeDBX) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0xCF || firstByte == 'J'; }
};

// Outlook personal folders: the header states the size (ANSI and Unicode layouts).
class FilePSTAnalyser : public IRawFileAnalyser {
public:
    FilePSTAnalyser() : IRawFileAnalyser(DocumentTypePST) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == '!'; }
};

// Access (Jet) databases: sized by walking the pages while their type bytes look plausible.
class FileMDBAnalyser : public IRawFileAnalyser {
public:
    FileMDBAnalyser() : IRawFileAnalyser(DocumentTypeMDB) {}
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override;
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) override;
    bool CanStartWith(uint8_t firstByte) const override { return firstByte == 0x00; }
};

}  // namespace quarra
