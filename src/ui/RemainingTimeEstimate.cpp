#include "ui/RemainingTimeEstimate.h"

#include <utility>

namespace quarra {

RemainingTimeEstimate::RemainingTimeEstimate(MillisecondClock clock) : m_clock(std::move(clock)) {}

void RemainingTimeEstimate::Start(int32_t steps) {
    totalSteps = steps;
    startTick = m_clock();
    elapsedMilliseconds = 0;
    remainingMilliseconds = 0;
    stepsDone = 0;
}

void RemainingTimeEstimate::Update(int64_t done) {
    if (done <= 0) return;
    const int64_t elapsed = m_clock() - startTick;
    // Tenths of a second per step times the steps left; the 32-bit fields keep what fits.
    const int64_t remaining = 100 * ((int64_t{totalSteps} - done) * (elapsed / 100) / done);
    elapsedMilliseconds = static_cast<int32_t>(elapsed);
    remainingMilliseconds = static_cast<int32_t>(remaining);
    stepsDone = done;
}

bool RemainingTimeEstimate::HasEstimate() const {
    return stepsDone > 0 && (remainingMilliseconds > 0 || stepsDone >= totalSteps);
}

}  // namespace quarra
