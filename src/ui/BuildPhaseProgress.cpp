#include "ui/BuildPhaseProgress.h"

#include <algorithm>
#include <utility>

namespace quarra {
namespace {

// The trees are quick to read; decoding every picture to its end is what takes long.
constexpr int64_t kTreesEnd = 400;
constexpr int64_t kDeletedEnd = 600;

}  // namespace

BuildPhaseProgress::BuildPhaseProgress(std::u16string checkingDeleted, std::u16string checkingAll)
    : m_checkingDeleted(std::move(checkingDeleted)), m_checkingAll(std::move(checkingAll)) {}

void BuildPhaseProgress::Enter(const std::u16string& stage) {
    m_stage = stage;
    m_base = m_shown;
    if (stage == m_checkingDeleted) {
        m_base = std::max(m_base, kTreesEnd);
        m_span = kDeletedEnd - m_base;
    } else if (stage == m_checkingAll) {
        m_base = std::max(m_base, kDeletedEnd);
        m_span = Steps - m_base;
    } else {
        // How many tree stages follow is unknown: each takes half of what the trees have left.
        m_span = std::max<int64_t>(0, kTreesEnd - m_base) / 2;
    }
}

int64_t BuildPhaseProgress::Update(const std::u16string& stage, int64_t position, int64_t range) {
    if (stage != m_stage) Enter(stage);
    if (range > 0) {
        const double fraction = std::clamp(static_cast<double>(position) / static_cast<double>(range), 0.0, 1.0);
        m_shown = std::max(m_shown, m_base + static_cast<int64_t>(fraction * static_cast<double>(m_span)));
    }
    m_shown = std::max(m_shown, m_base);
    return m_shown;
}

}  // namespace quarra
