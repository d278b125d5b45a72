#pragma once
#include <cstdint>
#include <string>

namespace quarra {

constexpr uint32_t FATDirEntrySize = 32;

// Which plausibility tests of dates and times apply to directory entries.
struct FATEntryChecks {
    bool dates = true;
    bool times = true;
};
// The process-wide choice (the search settings).
FATEntryChecks CurrentFATEntryChecks();

// A view over 32 caller-owned bytes of a directory.
class CFATDirEntry {
public:
    explicit CFATDirEntry(const uint8_t* bytes) : m_p(bytes) {}

    bool IsValid(bool strict) const { return IsValid(strict, CurrentFATEntryChecks()); }
    bool IsValid(bool strict, const FATEntryChecks& checks) const;
    bool HasValidShortName() const;
    uint32_t Cluster() const;
    uint32_t Size() const;
    uint8_t Attributes() const { return m_p[0x0B]; }
    uint16_t CreationTime() const;
    uint16_t CreationDate() const;
    uint16_t AccessDate() const;
    uint16_t WriteTime() const;
    uint16_t WriteDate() const;

    bool IsDeleted() const { return m_p[0] == 0xE5; }
    bool IsFree() const { return m_p[0] == 0x00; }
    bool IsLongNamePiece() const { return Attributes() == 0x0F; }
    bool IsDirectory() const { return (Attributes() & 0x10) != 0; }
    bool IsVolumeLabel() const { return Attributes() == 0x08; }
    bool IsDotEntry() const;
    bool IsDotDotEntry() const;
    bool IsAllZero() const;

    std::u16string ShortNameText(bool asLabel) const;
    std::u16string LongNamePiece() const;

    const uint8_t* Bytes() const { return m_p; }

private:
    const uint8_t* m_p;
};

// DOS date and time to FILETIME, with no time-zone conversion; 0 when the fields are impossible.
uint64_t DosDateTimeToFileTime(uint16_t date, uint16_t time);

}  // namespace quarra
