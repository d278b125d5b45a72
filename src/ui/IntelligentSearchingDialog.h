#pragma once
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "scanflow/ScanSession.h"
#include "ui/RemainingTimeEstimate.h"
#include "ui/TimeText.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace quarra {

// The dialog shown while the full scan runs: elapsed and remaining time, the counters of what was
// found, a bar and a Cancel that asks first. It reads the session's snapshot from a timer on its own
// thread and closes itself once the session has moved past opening and scanning.
class CIntelligentSearchingDialog : public QDialog {
    Q_OBJECT
public:
    using ProgressSource = std::function<SessionProgress()>;
    using StopFunction = std::function<void()>;
    // Answers true when the user confirms stopping.
    using Asker = std::function<bool()>;

    // stop: called once when the user confirms (the caller passes RequestStop(StopScan), which
    // keeps and builds what was found).
    CIntelligentSearchingDialog(ProgressSource progress, StopFunction stop,
                                MillisecondClock clock = SteadyMilliseconds, QWidget* parent = nullptr);

    // Replaces the "Do you want to stop searching?" question (tests answer without a message box).
    void SetStopAsker(Asker asker);
    bool IsCancelled() const { return m_cancelled; }

    // The smallest power of ten that brings span down to at most 1000 bar steps.
    static uint64_t BarDivisor(uint64_t span);

public slots:
    // Reads the snapshot once: the bar, counters and times at most every 300 ms; closes the dialog
    // when the scan is over. The poll timer calls it.
    void PollProgress();
    // What the Cancel button does.
    void AskToStop();
    void ToggleDetails();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Escape and the close box (QDialog's closeEvent rejects) ask the Cancel question: hiding the
    // dialog alone would leave the scan running unseen.
    void reject() override { AskToStop(); }

private:
    void ShowElapsed();
    void ShowProgress(const SessionProgress& progress);
    void SetSpan(uint64_t span);

    ProgressSource m_progress;
    StopFunction m_stop;
    MillisecondClock m_clock;
    Asker m_asker;
    RemainingTimeEstimate m_estimate;

    int64_t m_startTick = 0;
    int64_t m_lastRefresh = 0;
    bool m_refreshed = false;
    bool m_cancelled = false;
    bool m_closed = false;
    uint64_t m_span = 0;
    uint64_t m_divisor = 1;

    QLabel* m_elapsed = nullptr;
    QLabel* m_remaining = nullptr;
    QLabel* m_identified = nullptr;
    QLabel* m_totalFound = nullptr;
    QWidget* m_details = nullptr;
    QLabel* m_fatBoot = nullptr;
    QLabel* m_fatFolders = nullptr;
    QLabel* m_ntfsBoot = nullptr;
    QLabel* m_ntfsRecords = nullptr;
    QLabel* m_unreadable = nullptr;
    QLabel* m_failing = nullptr;  // shown once a sector could not be read
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_toggle = nullptr;
    QTimer* m_pollTimer = nullptr;
    QTimer* m_secondTimer = nullptr;
};

}  // namespace quarra
