#pragma once
#include <QStringList>

namespace quarra {

class ScanSession;

// What the user must know about a finished scan, one sentence each: an early stop and where,
// unreadable sectors, file records lost to them, suggested partitions built instead, a file system
// not recognised, a stage that failed. Drains the session's events.
QStringList TakeSessionNotices(ScanSession& session);

}  // namespace quarra
