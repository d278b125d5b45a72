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

bool CFATDirEntry::IsValid(bool strict, const FATEntryChecks& checks) const {
    if (IsLongNamePiece()) return true;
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
    if (Attributes() & 0x40) return false;
    if (IsVolumeLabel()) return true;
    return HasValidShortName();
}

bool CFATDirEntry::HasValidShortName() const {
    if (m_p[0] == ' ') return false;
    for (int i = 0; i < 11; ++i) {
        const uint8_t c = m_p[i];
        if (c <= 0x19 || c == 0xFF || std::strchr("\"*/:<>?\\|", c)) return false;
    }
    return true;
}

std::u16string CFATDirEntry::ShortNameText(bool asLabel) const {
    // Each byte becomes the code unit of the same value.
    std::u16string name(m_p, m_p + 8), ext(m_p + 8, m_p + 11);
    CutTrailingSpaces(name);
    if (!name.empty() && m_p[0] == 0xE5) name[0] = u'#';
    CutTrailingSpaces(ext);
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

}  // namespace quarra
