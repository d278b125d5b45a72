#pragma once
#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "scanflow/ScanSession.h"

class QWidget;

namespace quarra {



struct ScanRunOutcome {
    enum Kind {
        Built,       // the session holds a tree (complete, or what an early stop kept)
        Cancelled,   // the user stopped everything: nothing is kept
        CannotOpen,  // message says why
        Failed,      // message says why
    } kind = Failed;
    std::unique_ptr<ScanSession> session;
    QString message;
};

// Scans a source (an argument as ScanSession::Open takes it) with the full-scan dialog and then
// the directory-build dialog over window, and waits for the session's worker without blocking the
// event loop.
ScanRunOutcome RunScanWithDialogs(const std::string& source, QWidget* window);

using ScanRunner = std::function<ScanRunOutcome(const std::string& source, QWidget* window)>;

}  // namespace quarra
