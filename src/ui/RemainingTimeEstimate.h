#pragma once
#include <cstdint>

#include "ui/TimeText.h"

namespace quarra {

// Time left from the time per step so far: the full-scan dialog's "Estimated Time Left".
struct RemainingTimeEstimate {
    explicit RemainingTimeEstimate(MillisecondClock clock = SteadyMilliseconds);

    void Start(int32_t steps);
    // Nothing changes while done is not positive; the caller then reads remainingMilliseconds.
    void Update(int64_t done);
    // False until a step is done, and while the time per step still rounds to nothing although
    // steps remain (a "0:00:00" then would only mislead).
    bool HasEstimate() const;

    int32_t totalSteps = 0;
    int64_t startTick = 0;
    int32_t elapsedMilliseconds = 0;
    int32_t remainingMilliseconds = 0;
    int64_t stepsDone = 0;

private:
    MillisecondClock m_clock;
};

}  // namespace quarra
