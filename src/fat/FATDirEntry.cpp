#include "fat/FATDirEntry.h"

#include <cstring>

#include "storage/ByteView.h"

namespace quarra {

namespace {

bool DateOk(uint16_t d) {
    if (d == 0) return true;
    const unsigned month = (d >> 5) & 0x0F, day = d & 0x1F;
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool TimeOk(uint16_t t) {
    if (t == 0) return true;
    return (t >> 11) < 24 && ((t >> 5) & 0x3F) < 60 && (t & 0x1F) < 30;
}

void CutTrailingSpaces(std::u16string& s) {
    while (!s.empty() && s.back() == u' ') s.pop_back();
}

// The 8.3 name checksum, continued from sum over count more bytes.
uint8_t ChecksumFrom(uint8_t sum, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + bytes[i]);
    return sum;
}

constexpr int kMaxLongNamePieces = 20;  // 255 characters

// A piece as drivers write it: type 0 and no cluster.
bool PlainPiece(const uint8_t* p) { return p[0x0C] == 0 && Le16Unchecked(p + 0x1A) == 0; }

// The pieces before a live short entry, read backwards: sequence 1, 2, ... up to the one flagged
// last, each with the short name's checksum; every piece but the last is full.
std::u16string LiveLongName(const uint8_t* shortEntry, size_t pieces) {
    const CFATDirEntry s(shortEntry);
    uint8_t alternative = s.ShortNameChecksum();
    if (shortEntry[0] == 0x05) {  // some drivers sum the 0xE5 it stands for
        uint8_t name[11];
        std::memcpy(name, shortEntry, 11);
        name[0] = 0xE5;
        alternative = ChecksumFrom(0, name, 11);
    }
    std::u16string name;
    for (size_t k = 1; k <= pieces && k <= kMaxLongNamePieces; ++k) {
        const CFATDirEntry p(shortEntry - k * FATDirEntrySize);
        const uint8_t sequence = p.LongNameSequence();
        if (size_t(sequence & 0xBF) != k || !PlainPiece(p.Bytes())) return {};
        if (p.LongNameChecksum() != s.ShortNameChecksum() && p.LongNameChecksum() != alternative) return {};
        const std::u16string piece = p.LongNamePiece();
        name += piece;
        if (sequence & 0x40) return name;
        if (piece.size() != 13) return {};
    }
    return {};
}

bool ShortNameCanStartWith(uint8_t c) {
    if (c == 0x05) return true;
    if (c <= 0x20 || c == 0xE5 || c == 0xFF || (c >= 'a' && c <= 'z')) return false;
    return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// A deleted entry has lost its first byte and its pieces their sequence bytes. The pieces that
// belong together still carry one checksum, and a piece that holds the name's end is the last.
// Every checksum is matched by exactly one first byte (each step of the sum is a bijection), so
// "matches with some first byte" would accept any stale piece; instead the first byte the checksum
// implies must be one a short name starts with, and when the long name starts with a letter or digit
// (after the dots and spaces short names drop) it must be that letter in upper case.
std::u16string DeletedLongName(const uint8_t* shortEntry, size_t pieces) {
    if (pieces == 0) return {};
    const uint8_t checksum = CFATDirEntry(shortEntry - FATDirEntrySize).LongNameChecksum();
    std::u16string name;
    for (size_t k = 1; k <= pieces; ++k) {
        const CFATDirEntry p(shortEntry - k * FATDirEntrySize);
        if (!p.IsDeleted() || p.LongNameChecksum() != checksum || !PlainPiece(p.Bytes())) break;
        if (k > kMaxLongNamePieces) return {};
        const std::u16string piece = p.LongNamePiece();
        name += piece;
        if (piece.size() != 13) break;
    }
    if (name.empty()) return {};
    int first = -1;
    for (int b = 0; b < 256 && first < 0; ++b)
        if (ChecksumFrom(uint8_t(b), shortEntry + 1, 10) == checksum) first = b;
    if (first < 0 || !ShortNameCanStartWith(uint8_t(first))) return {};
    const size_t lead = name.find_first_not_of(u". ");
    if (lead != std::u16string::npos) {
        char16_t c = name[lead];
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
        if (((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) && c != char16_t(first)) return {};
    }
    return name;
}

}  // namespace

uint32_t CFATDirEntry::Cluster() const { return (uint32_t(Le16Unchecked(m_p + 0x14)) << 16) | Le16Unchecked(m_p + 0x1A); }
uint32_t CFATDirEntry::Size() const { return Le32Unchecked(m_p + 0x1C); }
uint16_t CFATDirEntry::CreationTime() const { return Le16Unchecked(m_p + 0x0E); }
uint16_t CFATDirEntry::CreationDate() const { return Le16Unchecked(m_p + 0x10); }
uint16_t CFATDirEntry::AccessDate() const { return Le16Unchecked(m_p + 0x12); }
uint16_t CFATDirEntry::WriteTime() const { return Le16Unchecked(m_p + 0x16); }
uint16_t CFATDirEntry::WriteDate() const { return Le16Unchecked(m_p + 0x18); }

bool CFATDirEntry::IsDotEntry() const {
    return std::memcmp(m_p, ".          ", 11) == 0 && IsDirectory();
}
bool CFATDirEntry::IsDotDotEntry() const {
    return std::memcmp(m_p, "..         ", 11) == 0 && IsDirectory();
}

bool CFATDirEntry::IsAllZero() const {
    for (uint32_t i = 0; i < FATDirEntrySize; ++i)
        if (m_p[i]) return false;
    return true;
}

bool CFATDirEntry::FieldsValid(bool strict, const FATEntryChecks& checks) const {
    if (strict) {
        const uint32_t size = Size(), cluster = Cluster();
        if (IsDirectory()) {
            if (size != 0 && Le16Unchecked(m_p + 0x14) != 0) return false;
        } else if ((size == 0) != (cluster == 0)) {
            return false;
        }
    }
    if (checks.dates && (!DateOk(CreationDate()) || !DateOk(WriteDate()) || !DateOk(AccessDate()))) return false;
    if (checks.times && (!TimeOk(CreationTime()) || !TimeOk(WriteTime()))) return false;
    return (Attributes() & 0x40) == 0;
}

bool CFATDirEntry::IsValid(bool strict, const FATEntryChecks& checks) const {
    if (IsLongNamePiece()) return true;
    if (!FieldsValid(strict, checks)) return false;
    if (IsVolumeLabel()) return true;
    return HasValidShortName();
}

bool CFATDirEntry::HasValidShortName() const {
    if (m_p[0] == ' ') return false;
    for (int i = 0; i < 11; ++i) {
        const uint8_t c = m_p[i];
        if (i == 0 && c == 0x05) continue;  // stands for a first byte 0xE5
        if (c <= 0x19 || c == 0xFF || std::strchr("\"*/:<>?\\|", c)) return false;
    }
    return true;
}

bool CFATDirEntry::IsLiveWithOddShortName(const FATEntryChecks& checks) const {
    if (IsLongNamePiece() || IsVolumeLabel() || IsDeleted() || IsFree() || m_p[0] == ' ') return false;
    // Only the strict field checks keep random bytes from passing as such an entry.
    if (!FieldsValid(true, checks)) return false;
    bool control = false;
    for (int i = 0; i < 11; ++i) {
        const uint8_t c = m_p[i];
        if (c < 0x20) {
            control = control || !(i == 0 && c == 0x05);
        } else if (c == 0xFF || std::strchr("\"*/:<>?\\|", c)) {
            return false;
        }
    }
    return control;
}

uint8_t CFATDirEntry::ShortNameChecksum() const { return ChecksumFrom(0, m_p, 11); }

std::u16string CFATDirEntry::ShortNameText(bool asLabel) const {
    // Each byte becomes the code unit of the same value.
    std::u16string name(m_p, m_p + 8), ext(m_p + 8, m_p + 11);
    CutTrailingSpaces(name);
    if (!name.empty() && m_p[0] == 0xE5) name[0] = u'#';
    if (!name.empty() && m_p[0] == 0x05) name[0] = char16_t(0xE5);
    CutTrailingSpaces(ext);
    if (!asLabel) {
        // Windows NT and later store an all-lower-case base or extension as a short name with these
        // flags instead of a long name; the user saw the lower-case spelling.
        const auto lower = [](std::u16string& part) {
            for (char16_t& c : part)
                if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        };
        if (m_p[0x0C] & 0x08) lower(name);
        if (m_p[0x0C] & 0x10) lower(ext);
    }
    if (ext.empty()) return name;
    return asLabel ? name + ext : name + u'.' + ext;
}

std::u16string CFATDirEntry::LongNamePiece() const {
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string piece;
    for (int off : kOffsets) {
        const char16_t c = Le16Unchecked(m_p + off);
        if (c == 0) break;
        piece.push_back(c);
    }
    return piece;
}

uint64_t DosDateTimeToFileTime(uint16_t date, uint16_t time) {
    const int year = 1980 + (date >> 9), month = (date >> 5) & 0x0F, day = date & 0x1F;
    const int hour = time >> 11, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return 0;
    if (hour > 23 || minute > 59 || second > 59) return 0;
    // Days from 1601-01-01 to the given date (proleptic Gregorian).
    auto daysBefore = [](int y) { const int p = y - 1; return int64_t(p) * 365 + p / 4 - p / 100 + p / 400; };
    int64_t days = daysBefore(year) - daysBefore(1601);
    for (int m = 1; m < month; ++m) days += kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    days += day - 1;
    const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return uint64_t(seconds) * 10000000u;
}

std::u16string VerifiedLongName(const uint8_t* group, size_t length) {
    if (length < FATDirEntrySize || length % FATDirEntrySize != 0) return {};
    const uint8_t* shortEntry = group + length - FATDirEntrySize;
    const size_t pieces = length / FATDirEntrySize - 1;
    return CFATDirEntry(shortEntry).IsDeleted() ? DeletedLongName(shortEntry, pieces) : LiveLongName(shortEntry, pieces);
}

}  // namespace quarra
