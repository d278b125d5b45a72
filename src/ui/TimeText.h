#pragma once
#include <cstdint>
#include <functional>

#include <QString>

namespace quarra {

// Milliseconds of a monotonic clock. Progress dialogs take one so that tests can move time by hand.
using MillisecondClock = std::function<int64_t()>;
int64_t SteadyMilliseconds();

// "01:02:03": two digits at least, hours not wrapped at a day ("100:00:00"). Every clock of the
// program uses it.
QString ClockText(int64_t milliseconds);

}  // namespace quarra
