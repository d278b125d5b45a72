/*
 * Stores carved file records keyed by start sector, and Insert keeps the first record for each
 * sector.
 */
#include "model/FoundFileSet.h"

namespace quarra {

CRawFileInfo* CFoundFileSet::Insert(std::unique_ptr<CRawFileInfo> info) {
    if (!info) return nullptr;
    const uint64_t start = info->startSector;
    // try_emplace leaves info untouched on a duplicate, so that record is freed on return.
    auto [it, inserted] = m_files.try_emplace(start, std::move(info));
    return inserted ? it->second.get() : nullptr;
}

CRawFileInfo* CFoundFileSet::Find(uint64_t startSector) const {
    auto it = m_files.find(startSector);
    return it == m_files.end() ? nullptr : it->second.get();
}

}  // namespace quarra
