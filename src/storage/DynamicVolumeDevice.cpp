/*
 * Reads dynamic volumes assembled from extents ("members") on several disks. Each layout maps a
 * volume sector to a member and a local offset: simple reads one member, spanned reads members end
 * to end, striped rotates stripes over columns, RAID-5 rotates a parity column and rebuilds one
 * missing member, and mirror tries each copy in turn. BeginRead is the shared first step that
 * zeroes the buffer and clips the count. The Make functions refuse member sets with too few
 * present disks.
 */
#include "storage/DynamicVolumeDevice.h"

#include <algorithm>
#include <cstring>

namespace quarra {
namespace {

size_t PresentMembers(const DynamicMemberList& members) {
    return size_t(std::count_if(members.begin(), members.end(), [](const DynamicMember& m) { return m.disk; }));
}

// Members are equal only when size, placement, disk pointer and disk id all agree.
bool SameMember(const DynamicMember& a, const DynamicMember& b) {
    return a.size == b.size && a.diskStart == b.diskStart && a.volumeOffset == b.volumeOffset && a.disk == b.disk &&
           a.diskId == b.diskId;
}

}  // namespace

bool IDynamicDevice::IsSameVolume(IDynamicDevice& other) {
    if (&other == this) return true;
    if (other.GetKind() != GetKind()) return false;
    DynamicMemberList mine, theirs;
    GetMembers(mine);
    other.GetMembers(theirs);
    // This is a one-way subset test: other may hold members that this volume lacks.
    return std::all_of(mine.begin(), mine.end(), [&](const DynamicMember& m) {
        return std::any_of(theirs.begin(), theirs.end(), [&](const DynamicMember& t) { return SameMember(m, t); });
    });
}

bool IDynamicDevice::BeginRead(void* buffer, uint64_t first, uint64_t& count) const {
    const uint64_t size = m_info.size;
    // Example: for a 100-sector volume, first 90 and count 20 zero all 20 sectors and then read
    // only 10.
    if (buffer == nullptr || first >= size || count > size) return false;
    std::memset(buffer, 0, size_t(count) * SectorSize);  // sectors past the end stay zero
    count = std::min(count, size - first);
    return true;
}

CMemberVolumeDevice::CMemberVolumeDevice(int kind, DynamicVolumeInfo info, DynamicMemberList members)
    : IDynamicDevice(kind, std::move(info)), m_members(std::move(members)) {
    // Striped and RAID-5 reads index members by position, so this order by volume offset, then
    // column, is what fixes each column's place; ties keep their input order.
    std::stable_sort(m_members.begin(), m_members.end(), [](const DynamicMember& a, const DynamicMember& b) {
        return a.volumeOffset != b.volumeOffset ? a.volumeOffset < b.volumeOffset : a.columnIndex < b.columnIndex;
    });
}

bool CMemberVolumeDevice::ReadMember(const DynamicMember& m, uint64_t local, uint64_t count, uint8_t* out) {
    if (m.disk == nullptr) return false;
    // The range check uses subtractions only, so a huge local or count cannot wrap around.
    if (local < m.volumeOffset || count > m.size || local - m.volumeOffset > m.size - count) return false;
    const uint64_t at = local - m.volumeOffset;
    // Guards the disk sector sum against overflow.
    if (m.diskStart > UINT64_MAX - at) return false;
    if (m.disk->ReadSectors(out, m.diskStart + at, count)) return true;
    std::memset(out, 0, size_t(count) * SectorSize);  // never leave a failed read's bytes behind
    return false;
}

bool CSimpleVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!BeginRead(buffer, first, count)) return false;
    // Only the first member after sorting is read; the factory allows exactly one present member.
    if (m_members.empty() || m_members.front().disk == nullptr) return false;
    const DynamicMember& m = m_members.front();
    if (m.diskStart > UINT64_MAX - first) return false;
    return m.disk->ReadSectors(buffer, m.diskStart + first, count);
}

bool CSpannedVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!BeginRead(buffer, first, count)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t pos = first, remaining = count;
    for (const DynamicMember& m : m_members) {
        if (remaining == 0) break;
        // Members not covering pos are skipped, so a gap between extents leaves sectors unread and
        // the read fails.
        if (pos < m.volumeOffset || pos - m.volumeOffset >= m.size) continue;
        const uint64_t piece = std::min(remaining, m.size - (pos - m.volumeOffset));
        // An absent or unreadable member leaves zeros; a mirror copy fails instead, so that the
        // mirror takes the piece from its other copy.
        if (!ReadMember(m, pos, piece, out + (pos - first) * SectorSize) && m_kind == VolumeKindMirror) return false;
        pos += piece;
        remaining -= piece;
    }
    // Example: members covering [0, 100) and [100, 150); reading 20 sectors from 90 takes 10 from
    // the first at local 90 and 10 from the second.
    return remaining == 0;
}

bool CStripedVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!BeginRead(buffer, first, count)) return false;
    if (m_members.empty()) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t S = kDynamicStripeSectors, n = m_members.size();
    for (uint64_t pos = first, remaining = count; remaining > 0;) {
        // Example with two columns: stripe 3 (pos / S) is in row 1, column 1, at local offset S +
        // within.
        const uint64_t row = pos / (S * n);
        const uint64_t column = (pos / S) % n;
        const uint64_t within = pos % S;
        const uint64_t piece = std::min(S - within, remaining);
        const DynamicMember& m = m_members[column];
        const uint64_t local = row * S + within;
        // A stripe outside its member's extent fails the read instead of leaving zeros.
        if (local < m.volumeOffset || local - m.volumeOffset > m.size || piece > m.size - (local - m.volumeOffset))
            return false;
        // Absent: zeros, except in a mirror copy (see the spanned kind).
        if (!ReadMember(m, local, piece, out + (pos - first) * SectorSize) && m_kind == VolumeKindMirror) return false;
        pos += piece;
        remaining -= piece;
    }
    return true;
}

bool CRaid5VolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!BeginRead(buffer, first, count)) return false;
    const uint64_t n = m_members.size();
    if (n < 2) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t S = kDynamicStripeSectors;
    std::vector<uint8_t> other;
    for (uint64_t pos = first, remaining = count; remaining > 0;) {
        const uint64_t row = pos / ((n - 1) * S);
        // Parity moves one column left per row: with three members, row 0 keeps parity on member 2
        // and row 1 on member 1.
        const uint64_t parity = n - 1 - row % n;
        // Data columns start just after the parity column and wrap: in row 1 with three members,
        // stripes 2 and 3 fall on members 2 and 0.
        const uint64_t data = (parity + 1 + (pos / S) % (n - 1)) % n;
        const uint64_t within = pos % S;
        const uint64_t piece = std::min(S - within, remaining);
        const uint64_t local = row * S + within;
        uint8_t* dest = out + (pos - first) * SectorSize;
        if (!ReadMember(m_members[data], local, piece, dest)) {
            // Rebuild: the XOR of the same sectors of every other member, parity included.
            const size_t bytes = size_t(piece) * SectorSize;
            other.resize(bytes);
            std::memset(dest, 0, bytes);
            for (uint64_t i = 0; i < n; ++i) {
                if (i == data) continue;
                // Rebuilding needs every other member, so a second failure fails the read.
                if (!ReadMember(m_members[i], local, piece, other.data())) return false;
                for (size_t b = 0; b < bytes; ++b) dest[b] ^= other[b];
            }
        }
        pos += piece;
        remaining -= piece;
    }
    return true;
}

bool CMirrorVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!BeginRead(buffer, first, count)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // Each piece is tried whole on every copy first; only when all copies fail is it read sector
    // by sector.
    for (uint64_t done = 0; done < count;) {
        const uint64_t piece = std::min(kMirrorPieceSectors, count - done);
        uint8_t* dest = out + done * SectorSize;
        bool served = false;
        for (auto& copy : m_copies) {
            if ((served = copy->ReadSectors(dest, first + done, piece))) break;
        }
        // Each sector is taken from the first copy that can read it, and a sector no copy can read
        // stays zero, so the read still returns true.
        if (!served) {
            for (uint64_t s = 0; s < piece; ++s) {
                uint8_t* sector = dest + s * SectorSize;
                bool got = false;
                for (auto& copy : m_copies) {
                    if ((got = copy->ReadSectors(sector, first + done + s, 1))) break;
                }
                if (!got) std::memset(sector, 0, SectorSize);
            }
        }
        done += piece;
    }
    return true;
}

void CMirrorVolumeDevice::GetMembers(DynamicMemberList& out) const {
    // Members of both copies are appended to out, so IsSameVolume compares the whole mirror.
    for (const auto& copy : m_copies) copy->GetMembers(out);
}

std::unique_ptr<IDynamicDevice> MakeSimpleVolume(int kind, const DynamicVolumeInfo& info, const DynamicMemberList& m) {
    // Exactly one member must have its disk; more than one also returns null.
    if (PresentMembers(m) != 1) return nullptr;
    return std::make_unique<CSimpleVolumeDevice>(kind, info, m);
}

std::unique_ptr<IDynamicDevice> MakeSpannedVolume(int kind, const DynamicVolumeInfo& info, const DynamicMemberList& m) {
    if (PresentMembers(m) < 1) return nullptr;
    return std::make_unique<CSpannedVolumeDevice>(kind, info, m);
}

std::unique_ptr<IDynamicDevice> MakeStripedVolume(int kind, const DynamicVolumeInfo& info, const DynamicMemberList& m) {
    if (PresentMembers(m) < 1) return nullptr;
    return std::make_unique<CStripedVolumeDevice>(kind, info, m);
}

std::unique_ptr<IDynamicDevice> MakeRaid5Volume(int kind, const DynamicVolumeInfo& info, const DynamicMemberList& m) {
    const size_t present = PresentMembers(m);
    // Two members at least: with one, the parity rotation has no data column.
    if (m.size() < 2 || present + 1 < m.size()) return nullptr;
    return std::make_unique<CRaid5VolumeDevice>(kind, info, m);
}

std::unique_ptr<IDynamicDevice> MakeMirrorVolume(const DynamicVolumeInfo& info, std::unique_ptr<IDynamicDevice> first,
                                                 std::unique_ptr<IDynamicDevice> second) {
    std::vector<std::unique_ptr<IDynamicDevice>> copies;
    if (first) copies.push_back(std::move(first));
    if (second) copies.push_back(std::move(second));
    // One surviving copy is enough to build the mirror; null only when both are missing.
    if (copies.empty()) return nullptr;
    return std::make_unique<CMirrorVolumeDevice>(info, std::move(copies));
}

}  // namespace quarra
