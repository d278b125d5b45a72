/*
 * Reads a monotonic millisecond clock and formats durations as zero-padded hours, minutes and
 * seconds.
 */
#include "ui/TimeText.h"

#include <algorithm>
#include <chrono>

namespace quarra {

namespace {

QString HoursMinutesSeconds(int64_t milliseconds) {
    // Negative values show as zero, and milliseconds are dropped: 3723999 gives 01:02:03.
    const int64_t seconds = std::max<int64_t>(milliseconds, 0) / 1000;
    const QChar zero(u'0');
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, zero)
        .arg(seconds % 3600 / 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

}  // namespace

int64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString ClockText(int64_t milliseconds) { return HoursMinutesSeconds(milliseconds); }

}  // namespace quarra
