#pragma once
#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "ui/TimeText.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quarra {

// The small dialog shown while a folder tree is built: a stage text, a bar, the elapsed time and a
// Cancel that asks first. Readers never touch it; they report through a callback over it.
class CBuildDirectoryDlg : public QDialog {
    Q_OBJECT
public:
    // Answers true when the user confirms cancelling.
    using Asker = std::function<bool()>;

    explicit CBuildDirectoryDlg(MillisecondClock clock = SteadyMilliseconds, QWidget* parent = nullptr);
    ~CBuildDirectoryDlg() override;

    // Replaces the "Abort building?" question (tests answer without a message box).
    void SetAbortAsker(Asker asker);

    // Starts a stage: its text, a bar 0..range at 0 and the elapsed time from now. Returns Poll().
    int Begin(const QString& text, int64_t range);
    // -1 once the user has cancelled; otherwise refreshes the texts when more than 500 ms have
    // passed since the last refresh, and returns 0.
    int Poll();
    // Fills the bar. Returns Poll().
    int Finish();
    void SetPosition(int64_t position);
    void Step(int64_t delta);

    bool IsCancelled() const { return m_cancelled->load(); }
    // The cancelled flag for a worker that may outlive the dialog.
    std::shared_ptr<const std::atomic<bool>> CancelFlag() const { return m_cancelled; }

signals:
    // The user confirmed cancelling (once).
    void cancelConfirmed();

public slots:
    // What the Cancel button does.
    void AskToCancel();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Escape and the close box (QDialog's closeEvent rejects) ask the Cancel question: closing
    // the dialog alone would leave the build running unseen.
    void reject() override { AskToCancel(); }

    // For a dialog over several stages: the stage text and the bar, the elapsed time running on.
    void ShowStage(const QString& text, int64_t position, int64_t range);
    // Shows the remaining-time row (hidden for a single build, which cannot say how long it has).
    void ShowRemaining(const QString& text);
    int64_t StartTick() const { return m_startTick; }

private:
    void Refresh();
    void ShowTexts();
    void ShowPosition();

    MillisecondClock m_clock;
    Asker m_asker;
    QProgressBar* m_bar = nullptr;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    QLabel* m_stage = nullptr;
    int64_t m_startTick = 0;
    int64_t m_lastRefresh = 0;
    QLabel* m_elapsed = nullptr;
    QLabel* m_remainingLabel = nullptr;
    QLabel* m_remaining = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer* m_timer = nullptr;
    QString m_stageText;
    int64_t m_range = 0;
    int64_t m_position = 0;
    int64_t m_barDivisor = 1;  // QProgressBar counts in int
};

}  // namespace quarra
