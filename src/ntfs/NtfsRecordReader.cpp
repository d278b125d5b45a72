/*
 * Rereads a file's record from the device on demand and finds attributes across its base and
 * extension records. OpenNodeRecord reads up to 16 sectors, salvaging around bad ones, keeps only
 * the protected span and applies fixups. Extension lazily reads two sectors for each
 * attribute-list entry, at the sector GatherAttributeList stored. FindAttribute counts occurrences
 * through the base record first, then each distinct extension.
 */
#include "ntfs/NtfsRecordReader.h"

#include <algorithm>

#include "model/FileNode.h"
#include "ntfs/NTFSFileProperties.h"
#include "ntfs/NtfsSalvageRead.h"
#include "storage/IStorageDev.h"

namespace quarra {

namespace {
constexpr uint64_t kReadSectors = 16;
constexpr size_t kExtensionSectors = 2;
}

size_t ProtectedRecordBytes(const uint8_t* record, size_t available) {
    const size_t count = CheckedBytes(record, available).U16(6);
    // A count below 2 would protect no sectors, so one sector is assumed; count 3 gives 1024
    // bytes.
    if (count < 2) return std::min<size_t>(available, 512);
    return std::min(available, (count - 1) * size_t{512});
}

std::unique_ptr<CNtfsRecordReader> CNtfsRecordReader::OpenNodeRecord(const CFileNode* node, IStorageDev* device) {
    if (!node || !device || node->IsFileSystemNode()) return nullptr;
    const auto* props = dynamic_cast<const CNTFSFileProperties*>(node->GetFileProperties());
    if (!props || (props->GetAttributes() & FileAttrDirectory)) return nullptr;
    const uint64_t sector = props->GetRecordSector();
    const uint64_t total = device->GetSectorCount();
    if (sector >= total) return nullptr;
    // The read is clipped at the device end.
    const uint64_t count = std::min(kReadSectors, total - sector);
    std::unique_ptr<CNtfsRecordReader> r(new CNtfsRecordReader(device, props));
    r->m_record.assign(kReadSectors * 512, 0);
    // The read reaches past a small record: a bad sector in the records behind it must not cost it.
    uint8_t bad[kReadSectors];
    const bool someBad = ReadSectorsSalvaging(*device, r->m_record.data(), sector, count, bad) != 0;
    const size_t available = count * 512;
    if (!IsFileRecord(r->m_record.data(), available)) return nullptr;
    r->m_recordBytes = ProtectedRecordBytes(r->m_record.data(), available);
    // Only bad sectors inside the record's own span reject it.
    if (someBad && std::any_of(bad, bad + (r->m_recordBytes + 511) / 512, [](uint8_t b) { return b != 0; })) return nullptr;
    if (!ApplyFixups(r->m_record.data(), r->m_recordBytes)) return nullptr;
    const auto* list = props->GetAttributeList();
    const size_t entries = list ? list->size() : 0;
    // One slot per list entry; m_tried keeps a failed read from being repeated.
    r->m_extensions.resize(entries);
    r->m_tried.assign(entries, false);
    return r;
}

const std::vector<uint8_t>* CNtfsRecordReader::Extension(size_t i) {
    // A failed read leaves the slot null and is never retried.
    if (!m_tried[i]) {
        m_tried[i] = true;
        const NtfsAttrListEntry& e = (*m_properties->GetAttributeList())[i];
        auto buffer = std::make_unique<std::vector<uint8_t>>(kExtensionSectors * 512, 0);
        if (e.sector >= 0 && m_device->ReadSectors(buffer->data(), static_cast<uint64_t>(e.sector), kExtensionSectors) &&
            IsFileRecord(buffer->data(), buffer->size()) && ApplyFixups(buffer->data(), buffer->size())) {
            m_extensions[i] = std::move(buffer);
        }
    }
    return m_extensions[i].get();
}

NtfsAttribute CNtfsRecordReader::FindAttribute(uint32_t type, int occurrence) {
    int seen = 0;
    for (int k = 0;; ++k) {
        NtfsAttribute a = quarra::FindAttribute(m_record.data(), m_recordBytes, type, k);
        if (!a) break;
        // Occurrences are numbered across all records, not per record.
        if (seen++ == occurrence) return a;
    }
    // Several entries may name one extension record: visit each loaded record once.
    std::vector<const std::vector<uint8_t>*> visited;
    for (size_t i = 0; i < m_extensions.size(); ++i) {
        const std::vector<uint8_t>* ext = Extension(i);
        if (!ext || std::find(visited.begin(), visited.end(), ext) != visited.end()) continue;
        bool duplicate = false;
        // Separately loaded copies of one record have different pointers, so contents are compared
        // too.
        for (const auto* v : visited) duplicate |= *v == *ext;
        visited.push_back(ext);
        if (duplicate) continue;
        for (int k = 0;; ++k) {
            NtfsAttribute a = quarra::FindAttribute(ext->data(), ext->size(), type, k);
            if (!a) break;
            if (seen++ == occurrence) return a;
        }
    }
    return {};
}

}  // namespace quarra
