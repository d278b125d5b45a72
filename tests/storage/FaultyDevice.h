#pragma once
// A device for read-error paths: wraps another and fails every request that touches one of the
// chosen sectors, as a disk with bad sectors does; the rest of the request is not delivered either.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "storage/IStorageDev.h"

namespace quarra::test {

class CFaultyDevice : public IStorageDev {
public:
    CFaultyDevice(IStorageDev& inner, std::set<uint64_t> bad) : m_inner(inner), m_bad(std::move(bad)) {}

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        ++m_requests;
        auto it = m_bad.lower_bound(first);
        if (it != m_bad.end() && *it - first < count) {
            ++m_failures;
            for (; it != m_bad.end() && *it - first < count; ++it) ++m_asked[*it];
            return false;
        }
        return m_inner.ReadSectors(buffer, first, count);
    }
    uint64_t GetSectorCount() override { return m_inner.GetSectorCount(); }
    int GetDeviceType() override { return m_inner.GetDeviceType(); }
    // Never lends the inner device's memory: every read goes through the check above.
    const uint8_t* PeekSectors(uint64_t, uint64_t) override { return nullptr; }

    void AddBadSector(uint64_t sector) { m_bad.insert(sector); }
    uint64_t Requests() const { return m_requests; }
    uint64_t FailedRequests() const { return m_failures; }
    // How often requests that failed held each bad sector.
    const std::map<uint64_t, int>& Asked() const { return m_asked; }
    int MostAsked() const {
        int most = 0;
        for (const auto& [sector, n] : m_asked) most = std::max(most, n);
        return most;
    }

private:
    IStorageDev& m_inner;
    std::set<uint64_t> m_bad;
    uint64_t m_requests = 0;
    uint64_t m_failures = 0;
    std::map<uint64_t, int> m_asked;
};

}  // namespace quarra::test
