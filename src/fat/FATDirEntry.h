#pragma once
#include <cstddef>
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
    // A live entry whose short name holds control bytes but whose other fields pass the strict
    // checks: no driver writes one, yet the file it names exists and is listed (under a safe name).
    bool IsLiveWithOddShortName(const FATEntryChecks& checks) const;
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
    // Of a long-name piece: the sequence byte (0x40 marks the last piece) and the checksum of the
    // short name the piece belongs to.
    uint8_t LongNameSequence() const { return m_p[0]; }
    uint8_t LongNameChecksum() const { return m_p[0x0D]; }
    // The checksum long-name pieces carry of this entry's 11 short-name bytes.
    uint8_t ShortNameChecksum() const;

    const uint8_t* Bytes() const { return m_p; }

private:
    bool FieldsValid(bool strict, const FATEntryChecks& checks) const;

    const uint8_t* m_p;
};

// The long name of the short entry at the end of group (length bytes: long-name pieces, then the
// short entry), or "" when the pieces before it do not verifiably belong to it.
std::u16string VerifiedLongName(const uint8_t* group, size_t length);

// DOS date and time to FILETIME, with no time-zone conversion; 0 when the fields are impossible.
uint64_t DosDateTimeToFileTime(uint16_t date, uint16_t time);

}  // namespace quarra
