/*
 * Connects the readers' progress interface to the build dialog in three ways. CDIRBuildCallback
 * forwards each call straight into the dialog on the calling thread. CRecoverProgressImpl runs on
 * a worker, turns counts into a rising percentage and posts each change as a queued call to the
 * application object's thread. SessionBuildWatcher polls a session snapshot every 100 ms and maps
 * its stages onto one bar of BuildPhaseProgress::Steps, with a remaining-time estimate.
 */
#include "ui/DIRBuildCallbacks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "model/StringTable.h"
#include "ui/UiStrings.h"

namespace quarra {

namespace {

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

int CDIRBuildCallback::BeginStage(const std::u16string& text, int64_t range) {
    return m_dialog.Begin(ToQString(text), range);
}

int CDIRBuildCallback::Advance(int64_t delta) {
    m_dialog.Step(delta);
    return m_dialog.Poll();
}

int CDIRBuildCallback::SetPosition(int64_t position) {
    m_dialog.SetPosition(position);
    return m_dialog.Poll();
}

int CDIRBuildCallback::FinishStage() { return m_dialog.Finish(); }

int CDIRBuildCallback::Poll() { return m_dialog.Poll(); }

std::u16string CDIRBuildCallback::GetText(int stringId) { return GetString(stringId); }

CRecoverProgressImpl::CRecoverProgressImpl(CBuildDirectoryDlg* dialog)
    : m_dialog(dialog),
      m_cancelled(dialog ? dialog->CancelFlag() : std::make_shared<const std::atomic<bool>>(false)) {}

int CRecoverProgressImpl::BeginStage(const std::u16string& text, int64_t range) {
    OnDialogThread([text = ToQString(text), range](CBuildDirectoryDlg& dialog) { dialog.Begin(text, range); });
    return 0;
}

int CRecoverProgressImpl::Advance(int64_t delta) {
    m_done += static_cast<uint64_t>(delta);
    // The total counts as at least 1, so a zero or negative total cannot divide by zero; e.g. 7
    // done of 40 gives floor(17.5+0.5) = 18 percent.
    const double expected = std::max(m_expectedTotal, 1);
    // Clamped before the conversion: a done count past the total must not overflow an int.
    const double percentage = std::min(std::floor(static_cast<double>(m_done) / expected * 100.0 + 0.5), 100.0);
    const int shown = static_cast<int>(percentage);
    // Only a higher percentage is posted, so the bar never moves back and most Advance calls queue
    // nothing.
    if (shown > m_highestPercentage) {
        m_highestPercentage = shown;
        OnDialogThread([shown](CBuildDirectoryDlg& dialog) { dialog.SetPosition(shown); });
    }
    return 0;
}

int CRecoverProgressImpl::FinishStage() {
    OnDialogThread([](CBuildDirectoryDlg& dialog) { dialog.accept(); });
    return 0;
}

std::u16string CRecoverProgressImpl::GetText(int stringId) { return GetString(stringId); }

void CRecoverProgressImpl::OnDialogThread(std::function<void(CBuildDirectoryDlg&)> update) const {
    // The pointer is tested where the dialog lives, so it cannot vanish between test and use.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [dialog = m_dialog, update = std::move(update)] {
            if (dialog) update(*dialog);
        },
        Qt::QueuedConnection);
}

SessionBuildWatcher::SessionBuildWatcher(ProgressSource progress, StopFunction stop, MillisecondClock clock,
                                         QWidget* parent)
    : CBuildDirectoryDlg(clock, parent),
      m_progress(std::move(progress)),
      m_stop(std::move(stop)),
      m_phase(GetString(StrCheckingDeletedPictures), GetString(StrCheckingPictures)),
      m_estimate(std::move(clock)) {
    // The estimate counts in the same Steps units that PollSession feeds it.
    m_estimate.Start(BuildPhaseProgress::Steps);
    ShowStage(UiText(StrBuildingTree), 0, BuildPhaseProgress::Steps);
    ShowRemaining(UiText(StrCalculating));
    // A build that ended while the question was open has nothing left to stop.
    connect(this, &CBuildDirectoryDlg::cancelConfirmed, this, [this] {
        if (!m_closed) m_stop();
    });
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(100);
    connect(m_pollTimer, &QTimer::timeout, this, &SessionBuildWatcher::PollSession);
    m_pollTimer->start();
}

void SessionBuildWatcher::PollSession() {
    const SessionProgress progress = m_progress();
    switch (progress.state) {
        case SessionState::Opening:
        case SessionState::Scanning:
            return;
        case SessionState::BuildingTrees:
            break;
        default:
            // Closed once; a later exec() of a finished watcher ends at its first poll.
            if (!m_closed || isVisible()) {
                m_closed = true;
                accept();
            }
            return;
    }
    // With no stage text only Poll runs, to keep the elapsed time moving; the bar and the estimate
    // stay as they were.
    if (progress.stageText.empty()) {
        Poll();
        return;
    }
    // The stage's own position and range become a place on the common 0..Steps bar, never below an
    // earlier one.
    const int64_t overall = m_phase.Update(progress.stageText, progress.stagePosition, progress.stageRange);
    ShowStage(QString::fromStdU16String(progress.stageText), overall, BuildPhaseProgress::Steps);
    m_estimate.Update(overall);
    ShowRemaining(m_estimate.HasEstimate() ? ClockText(m_estimate.remainingMilliseconds) : UiText(StrCalculating));
}

}  // namespace quarra
