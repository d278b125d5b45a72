#pragma once
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/DIRBuildCallback.h"
#include "scanflow/ScanSession.h"
#include "ui/BuildDirectoryDlg.h"
#include "ui/BuildPhaseProgress.h"
#include "ui/RemainingTimeEstimate.h"

class QTimer;

namespace quarra {

// Progress of a build that runs on the user-interface thread, straight into the dialog. Cancelling
// reaches the reader through Poll (-1); IsCancelled stays false.
class CDIRBuildCallback : public IDIRBuildCallback {
public:
    explicit CDIRBuildCallback(CBuildDirectoryDlg& dialog) : m_dialog(dialog) {}

    int BeginStage(const std::u16string& text, int64_t range) override;
    int Advance(int64_t delta) override;
    int SetPosition(int64_t position) override;
    int FinishStage() override;
    int Poll() override;
    int GetTotal() override { return 1; }
    void SetTotal(int /*total*/) override {}
    bool IsCancelled() override { return false; }
    std::u16string GetText(int stringId) override;

private:
    CBuildDirectoryDlg& m_dialog;
};

// Progress of a build on a worker thread. The bar shows the percentage of an expected total and
// never moves back; updates reach the dialog only as queued calls on its thread, and are dropped
// once the dialog is gone. FinishStage closes the dialog. Cancelling reaches the reader through
// IsCancelled; Poll never reports it.
class CRecoverProgressImpl : public IDIRBuildCallback {
public:
    // Made on the dialog's thread; used from the worker.
    explicit CRecoverProgressImpl(CBuildDirectoryDlg* dialog);

    int BeginStage(const std::u16string& text, int64_t range) override;
    int Advance(int64_t delta) override;
    int SetPosition(int64_t /*position*/) override { return 0; }
    int FinishStage() override;
    int Poll() override { return 0; }
    int GetTotal() override { return m_expectedTotal; }
    void SetTotal(int total) override { m_expectedTotal = total; }
    bool IsCancelled() override { return m_cancelled->load(); }
    std::u16string GetText(int stringId) override;

private:
    void OnDialogThread(std::function<void(CBuildDirectoryDlg&)> update) const;

    int m_expectedTotal = 1;
    uint64_t m_done = 0;
    QPointer<CBuildDirectoryDlg> m_dialog;
    int m_highestPercentage = 0;
    std::shared_ptr<const std::atomic<bool>> m_cancelled;
};

// The build dialog over a running session: while it builds trees and checks pictures a timer
// copies the snapshot's stage into the dialog, on one bar that never moves back, with one elapsed
// time and the time left for all of it; a confirmed Cancel calls stop (the caller passes
// RequestStop(StopEverything): a cancelled build discards the scan). The dialog closes itself once
// the session has moved past opening, scanning and building.
class SessionBuildWatcher : public CBuildDirectoryDlg {
    Q_OBJECT
public:
    using ProgressSource = std::function<SessionProgress()>;
    using StopFunction = std::function<void()>;

    SessionBuildWatcher(ProgressSource progress, StopFunction stop, MillisecondClock clock = SteadyMilliseconds,
                        QWidget* parent = nullptr);

public slots:
    // Reads the snapshot once; the poll timer calls it.
    void PollSession();

private:
    ProgressSource m_progress;
    StopFunction m_stop;
    BuildPhaseProgress m_phase;
    RemainingTimeEstimate m_estimate;
    QTimer* m_pollTimer = nullptr;
    bool m_closed = false;
};

}  // namespace quarra
