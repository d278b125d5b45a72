#pragma once
#include <cstdint>

#include "model/RawFileInfo.h"

namespace quarra {

class IStorageDev;
class CRAWSearchController;

// Why an end-marker search ended.
enum EndMarkerReason : int {
    EndMarkerFound = 0,      // position is the first byte of the match
    NextFileStarted = 1,     // position is the first byte of the next recognised file
    SearchLimitReached = 2,  // position is the start of the sector where the distance ran out
};

// One carvable file format: recognises its header at the start of a sector and works out the file's size.
class IRawFileAnalyser {
public:
    explicit IRawFileAnalyser(int typeId = -1) : m_typeId(typeId) {}
    virtual ~IRawFileAnalyser() = default;

    // Works out info.size by reading the file through device: the recent chunks of the scan from memory,
    // the rest from the scanned device, whose sector count it reports. Reads past the device end fail;
    // a read that crosses it gets the sectors that remain and zeros behind them.
    virtual int ComputeSize(CRawFileInfo& /*info*/, IStorageDev& /*device*/) { return 1; }
    // Streamed analysers register sector feelers or an end-marker search here, right after recognition.
    virtual int BeginStream(CRawFileInfo& /*info*/, const uint8_t* /*firstSector*/,
                            CRAWSearchController* /*controller*/) {
        return 1;
    }
    // Non-zero when the 512 bytes at sector are this format's header; then sets info.typeId and may set
    // info.size. controller may be null outside a scan.
    virtual int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController* controller) = 0;
    // A sector asked for through AddSectorFeeler has arrived; data holds sectorCount sectors.
    virtual void OnSectorFeeler(CRawFileInfo& /*info*/, const uint8_t* /*data*/, uint64_t /*sector*/,
                                uint32_t /*sectorCount*/, int /*parameter*/, CRAWSearchController* /*controller*/) {}
    // The end-marker search for info ended at bytePosition (device byte offset) for reason (EndMarkerReason).
    virtual void OnEndMarker(CRawFileInfo& /*info*/, uint64_t /*bytePosition*/, int /*reason*/) {}
    virtual bool IsStreamed() const { return false; }

    // Lets the scan skip this analyser cheaply: false only for a first byte with which Recognize can
    // never succeed. The default asks for every sector.
    virtual bool CanStartWith(uint8_t /*firstByte*/) const { return true; }

    // Formats laid out by offsets (TIFF and the raw files on it) account only for the ranges their offsets
    // name: headers inside their extent are still looked for. The others walk every byte they claim.
    virtual bool AccountsForEveryByte() const { return true; }
    // Whether the structure of info places another file offset bytes into it (a preview an IFD points at).
    // Asked only of analysers that do not account for every byte.
    virtual bool PlacesFileAt(const CRawFileInfo& /*info*/, IStorageDev& /*device*/, uint64_t /*offset*/) {
        return true;
    }
    // Another file starts limit bytes into info where its structure placed none: sizes info again without
    // trusting anything at or past there. The size becomes a guess.
    virtual void SizeBefore(CRawFileInfo& info, IStorageDev& /*device*/, uint64_t limit) {
        if (info.size == 0 || info.size > limit) info.size = limit;
        info.sizeGuessed = true;
    }
    // A checked walk of the structure proves where the file ends: the device end bounds it, not the
    // carving size bound, which stays for ends that are guessed.
    virtual bool ProvesEnd() const { return false; }

    int GetTypeId() const { return m_typeId; }

protected:
    int m_typeId;
};

}  // namespace quarra
