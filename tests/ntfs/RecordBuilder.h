/*
 * Builds NTFS on-disk structures byte by byte, little-endian, so tests can hand exact or
 * deliberately broken FILE and INDX records to the parsers. RecordBuilder writes a FILE header and
 * then appends attributes at a moving position, each padded to 8 bytes. FileNameValue supplies the
 * $FILE_NAME value, which serves both as a resident attribute and as index entry content. Callers
 * chain attribute calls, may poke bytes through Raw, and call Finish last. Finish writes the end
 * marker and lets Protect put the update sequence number over each sector end, so the bytes look
 * as they do on disk before fixups.
 */
#pragma once
// Hand-made NTFS structures for tests of damaged and edge-case records.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quarra::test {

// Each PutN writes v lowest byte first at off; b must already hold off + N bytes, because indexing
// does not grow the vector.
inline void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) { for (int i = 0; i < 2; ++i) b[off + i] = uint8_t(v >> (8 * i)); }
inline void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i)); }
inline void Put64(std::vector<uint8_t>& b, size_t off, uint64_t v) { for (int i = 0; i < 8; ++i) b[off + i] = uint8_t(v >> (8 * i)); }

// Puts the update sequence number at every sector end, keeping the real words in the array.
inline void Protect(std::vector<uint8_t>& r, uint16_t usaOffset, uint16_t count, uint16_t usn) {
    // count is one more than the sectors covered: word 0 holds usn and word i the original last
    // two bytes of sector i. For 1024 bytes, count 3 saves bytes 510–511 and 1022–1023 at
    // usaOffset + 2 and + 4. r must hold (count − 1) × 512 bytes.
    Put16(r, 4, usaOffset);
    Put16(r, 6, count);
    Put16(r, usaOffset, usn);
    for (size_t i = 1; i < count; ++i) {
        r[usaOffset + 2 * i] = r[i * 512 - 2];
        r[usaOffset + 2 * i + 1] = r[i * 512 - 1];
        Put16(r, i * 512 - 2, usn);
    }
}

struct FileNameSpec {
    // Record number in the low 48 bits and sequence number in the top 16: record 5, sequence 5.
    uint64_t parent = 5 | (uint64_t{5} << 48);
    std::u16string name = u"file.txt";
    uint8_t nameSpace = 1;
    uint64_t created = 0x01D0000000000000ull;
    int64_t allocated = 4096;
    int64_t real = 100;
    uint32_t flags = 0x20;
};

inline std::vector<uint8_t> FileNameValue(const FileNameSpec& f) {
    // The value is 0x42 fixed bytes plus two per UTF-16 unit, so "file.txt" gives 0x42 + 16 = 82
    // bytes. The four timestamps become created, created + 1, + 2 and + 3, and only the low 8 bits
    // of the name length are kept.
    std::vector<uint8_t> v(0x42 + 2 * f.name.size());
    Put64(v, 0, f.parent);
    for (int i = 0; i < 4; ++i) Put64(v, 8 + 8 * i, f.created + i);
    Put64(v, 0x28, uint64_t(f.allocated));
    Put64(v, 0x30, uint64_t(f.real));
    Put32(v, 0x38, f.flags);
    v[0x40] = uint8_t(f.name.size());
    v[0x41] = f.nameSpace;
    for (size_t i = 0; i < f.name.size(); ++i) Put16(v, 0x42 + 2 * i, f.name[i]);
    return v;
}

class RecordBuilder {
public:
    // The first attribute starts at 0x38, after the array Finish writes at 0x30; with the default
    // 1024 bytes that array has three words and ends at 0x36.
    explicit RecordBuilder(uint16_t flags = 0x01, uint32_t number = 40, size_t bytes = 1024) : m_r(bytes, 0) {
        std::memcpy(m_r.data(), "FILE", 4);
        Put16(m_r, 0x14, 0x38);
        Put16(m_r, 0x16, flags);
        Put32(m_r, 0x2C, number);
        m_pos = 0x38;
    }
    RecordBuilder& Base(uint64_t ref) { Put64(m_r, 0x20, ref); return *this; }

    RecordBuilder& Resident(uint32_t type, const std::vector<uint8_t>& value, std::u16string name = u"", uint16_t flags = 0) {
        // The name sits at 0x18 and the value at the next multiple of 8 after it, with the whole
        // attribute padded to 8. With no name and an 82-byte value: value at 0x18, length (24 + 82
        // + 7) & ~7 = 112. The flags come after the name here but before it in NonResident.
        const size_t nameOff = 0x18, valueOff = (nameOff + 2 * name.size() + 7) & ~size_t{7};
        const size_t len = (valueOff + value.size() + 7) & ~size_t{7};
        Header(type, len, 0, name, nameOff, flags);
        Put32(m_r, m_pos + 0x10, uint32_t(value.size()));
        Put16(m_r, m_pos + 0x14, uint16_t(valueOff));
        std::memcpy(&m_r[m_pos + valueOff], value.data(), value.size());
        m_pos += len;
        return *this;
    }
    RecordBuilder& NonResident(uint32_t type, const std::vector<uint8_t>& runlist, uint64_t startVcn, int64_t real,
                               uint16_t flags = 0, std::u16string name = u"", int64_t allocated = -1) {
        // The runlist follows a name at 0x40, aligned to 8; adding 8 rather than 7 rounds up size
        // + 1. For $I30 and a 4-byte runlist: runlist at 0x48, length (0x48 + 4 + 8) & ~7 = 0x50.
        const size_t nameOff = 0x40, rlOff = (nameOff + 2 * name.size() + 7) & ~size_t{7};
        const size_t len = (rlOff + runlist.size() + 8) & ~size_t{7};
        Header(type, len, 1, name, nameOff, flags);
        Put64(m_r, m_pos + 0x10, startVcn);
        Put16(m_r, m_pos + 0x20, uint16_t(rlOff));
        // A negative allocated size means real rounded up to 4096: real 100 gives 4096, while
        // 65536 stays. The size at 0x38 always equals real, and the field at 0x18 stays zero.
        Put64(m_r, m_pos + 0x28, uint64_t(allocated < 0 ? (real + 4095) / 4096 * 4096 : allocated));
        Put64(m_r, m_pos + 0x30, uint64_t(real));
        Put64(m_r, m_pos + 0x38, uint64_t(real));
        std::memcpy(&m_r[m_pos + rlOff], runlist.data(), runlist.size());
        m_pos += len;
        return *this;
    }
    RecordBuilder& FileName(const FileNameSpec& f) { return Resident(0x30, FileNameValue(f)); }
    RecordBuilder& StdInfo(uint64_t created, uint32_t attributes) {
        std::vector<uint8_t> v(72, 0);
        for (int i = 0; i < 4; ++i) Put64(v, 8 * i, created + 0x100 * (i + 1));
        Put32(v, 0x20, attributes);
        return Resident(0x10, v);
    }
    size_t Position() const { return m_pos; }
    // Bytes changed through Raw before Finish count as record content: if they sit at a sector
    // end, Protect saves them in the array.
    std::vector<uint8_t>& Raw() { return m_r; }

    // Closes the attribute list and protects the sectors (update sequence at 0x30).
    std::vector<uint8_t> Finish(uint16_t usn = 0x0102) {
        // The end marker is written before Protect, so a marker at a sector end is saved too; the
        // returned vector is a copy, and the builder keeps the protected bytes.
        Put32(m_r, m_pos, 0xFFFFFFFF);
        Protect(m_r, 0x30, uint16_t(m_r.size() / 512 + 1), usn);
        return m_r;
    }

private:
    void Header(uint32_t type, size_t len, uint8_t nonResident, const std::u16string& name, size_t nameOff, uint16_t flags) {
        // Fields shared by both attribute forms; the caller fills the form-specific ones after
        // this.
        Put32(m_r, m_pos, type);
        Put32(m_r, m_pos + 4, uint32_t(len));
        m_r[m_pos + 8] = nonResident;
        m_r[m_pos + 9] = uint8_t(name.size());
        Put16(m_r, m_pos + 0x0A, uint16_t(nameOff));
        Put16(m_r, m_pos + 0x0C, flags);
        for (size_t i = 0; i < name.size(); ++i) Put16(m_r, m_pos + nameOff + 2 * i, name[i]);
    }
    std::vector<uint8_t> m_r;
    size_t m_pos;
};

// An INDX record of 4096 bytes whose entries name `parent` as their directory.
inline std::vector<uint8_t> MakeIndexRecord(const std::vector<FileNameSpec>& entries, uint64_t vcn = 0, uint16_t usn = 7) {
    std::vector<uint8_t> r(4096, 0);
    std::memcpy(r.data(), "INDX", 4);
    Put64(r, 0x10, vcn);
    Put32(r, 0x18, 0x28);  // first entry at 0x40
    size_t pos = 0x40;
    for (const FileNameSpec& f : entries) {
        std::vector<uint8_t> v = FileNameValue(f);
        // Each entry is a 0x10-byte header followed by the $FILE_NAME value and padded to 8. The
        // header holds a fixed file reference of 100, the entry length and the content length.
        // "file.txt" gives (16 + 82 + 7) & ~7 = 104. Each entry keeps its own spec's parent, and
        // the entries must fit in 4096 bytes.
        const size_t len = (0x10 + v.size() + 7) & ~size_t{7};
        Put64(r, pos, 100);
        Put16(r, pos + 8, uint16_t(len));
        Put16(r, pos + 0x0A, uint16_t(v.size()));
        std::memcpy(&r[pos + 0x10], v.data(), v.size());
        pos += len;
    }
    // A closing entry of 0x10 bytes with flag 0x02 and no content ends the list.
    Put16(r, pos + 8, 0x10);
    Put16(r, pos + 0x0C, 0x02);
    pos += 0x10;
    // Both sizes count from the index header at 0x18. One "file.txt" entry ends the list at 0x40 +
    // 104 + 16 = 184, so 160 bytes are in use against 4072 allocated.
    Put32(r, 0x1C, uint32_t(pos - 0x18));
    Put32(r, 0x20, 4096 - 0x18);
    // Nine words cover eight sectors, and the 18-byte array at 0x28 ends before the first entry at
    // 0x40.
    Protect(r, 0x28, 9, usn);
    return r;
}

}  // namespace quarra::test
