#include "model/SearchSettings.h"

namespace quarra {

namespace {

// The snapshot a scan running on this thread uses; null outside a scan.
thread_local SearchSettings* t_scanSettings = nullptr;

}  // namespace

SearchSettings& GetSearchSettings() {
    if (t_scanSettings != nullptr) return *t_scanSettings;
    static SearchSettings settings;
    return settings;
}

ScopedSearchSettings::ScopedSearchSettings(SearchSettings& snapshot) : m_previous(t_scanSettings) {
    t_scanSettings = &snapshot;
}

ScopedSearchSettings::~ScopedSearchSettings() { t_scanSettings = m_previous; }

}  // namespace quarra
