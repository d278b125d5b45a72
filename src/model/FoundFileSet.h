#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "model/Iterator.h"
#include "model/RawFileInfo.h"

namespace quarra {

// The carved files of one scan, ordered by start sector, at most one per sector. Owns its records.
class CFoundFileSet {
public:
    using Map = std::map<uint64_t, std::unique_ptr<CRawFileInfo>>;

    // Takes the record and returns it as stored; null (record dropped) when a file already starts
    // at that sector: an insertion never replaces.
    CRawFileInfo* Insert(std::unique_ptr<CRawFileInfo> info);
    CRawFileInfo* Find(uint64_t startSector) const;
    size_t Size() const { return m_files.size(); }
    bool Empty() const { return m_files.empty(); }
    void Clear() { m_files.clear(); }

    // Walks the records in ascending start sector.
    class Iterator : public IIterator<CRawFileInfo> {
    public:
        explicit Iterator(const CFoundFileSet& set) : m_set(&set), m_it(set.m_files.begin()) {}
        void First() override { m_it = m_set->m_files.begin(); }
        void Next() override {
            if (m_it != m_set->m_files.end()) ++m_it;
        }
        bool IsEnd() const override { return m_it == m_set->m_files.end(); }
        CRawFileInfo* Current() const override { return IsEnd() ? nullptr : m_it->second.get(); }

    private:
        const CFoundFileSet* m_set;
        Map::const_iterator m_it;
    };
    Iterator GetIterator() const { return Iterator(*this); }

    Map::const_iterator begin() const { return m_files.begin(); }
    Map::const_iterator end() const { return m_files.end(); }

private:
    Map m_files;
};

}  // namespace quarra
