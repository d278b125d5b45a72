/*
 * Builds the full scan progress dialog and keeps it current. Two timers drive it. Every 100 ms,
 * PollProgress reads the session snapshot and closes the dialog once the state leaves Opening and
 * Scanning. Otherwise it passes at most one snapshot per 300 ms to ShowProgress, which sizes the
 * bar via SetSpan, feeds the remaining time estimate and fills the counters. Every second,
 * ShowElapsed updates the elapsed time. Cancel, Escape and the close box all lead to AskToStop,
 * which calls the stop function at most once.
 */
#include "ui/IntelligentSearchingDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/DialogKeys.h"
#include "ui/Mnemonics.h"
#include "ui/UiStrings.h"

namespace quarra {

namespace {

// The shortest gap between two shown snapshots; polls in between are dropped.
constexpr int64_t kRefreshMilliseconds = 300;
// The bar never gets more steps than this, whatever the sector count.
constexpr uint64_t kMostBarSteps = 1000;

// A caption and its value on one row of grid; the value is found by name in tests.
QLabel* AddRow(QWidget* owner, QGridLayout* grid, int textId, const char* name, const QString& initial) {
    // Each call appends at the grid's current end, so the rows appear in call order.
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(UiText(textId), owner), row, 0);
    auto* value = new QLabel(initial, owner);
    value->setObjectName(QString::fromLatin1(name));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserving room for the widest clock text keeps the column from widening and shifting as the
    // values change.
    value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("000:00:00")));
    grid->addWidget(value, row, 1);
    return value;
}

}  // namespace

// m_clock is declared before m_estimate and m_startTick, so it is already set when they are
// initialised from it.
CIntelligentSearchingDialog::CIntelligentSearchingDialog(ProgressSource progress, StopFunction stop,
                                                         MillisecondClock clock, QWidget* parent)
    : QDialog(parent),
      m_progress(std::move(progress)),
      m_stop(std::move(stop)),
      m_clock(std::move(clock)),
      m_estimate(m_clock),
      m_startTick(m_clock()) {
    setWindowTitle(UiText(StrFullScanCaption));
    // The default question opens with No preselected, so pressing Enter leaves the scan running.
    m_asker = [this] {
        QMessageBox box(QMessageBox::Question, UiText(StrSearching), UiText(StrStopSearching),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setInformativeText(UiText(StrStopKeepsFound));
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };

    auto* times = new QGridLayout;
    m_elapsed = AddRow(this, times, StrElapsedTime, "elapsedTime", ClockText(0));
    m_remaining = AddRow(this, times, StrTimeLeft, "remainingTime", UiText(StrCalculating));
    m_identified = AddRow(this, times, StrFilesIdentified, "filesIdentified", QStringLiteral("0"));
    m_totalFound = AddRow(this, times, StrTotalFilesFound, "totalFilesFound", QStringLiteral("0"));

    m_details = new QWidget(this);
    m_details->setObjectName(QStringLiteral("details"));
    auto* details = new QGridLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    const QString zero = QStringLiteral("0");
    m_fatBoot = AddRow(m_details, details, StrFatBoot, "fatBoot", zero);
    m_fatFolders = AddRow(m_details, details, StrFatFolders, "fatFolders", zero);
    m_ntfsBoot = AddRow(m_details, details, StrNtfsBoot, "ntfsBoot", zero);
    m_ntfsRecords = AddRow(m_details, details, StrNtfsFileRecords, "ntfsFileRecords", zero);
    m_unreadable = AddRow(m_details, details, StrUnreadableSectors, "unreadableSectors", zero);
    m_details->hide();
    m_failing = new QLabel(this);
    m_failing->setObjectName(QStringLiteral("deviceFailing"));
    m_failing->setWordWrap(true);
    m_failing->hide();

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setMinimumWidth(360);
    // A 0..0 range shows a busy bar until the first snapshot supplies a span.
    m_bar->setRange(0, 0);

    m_toggle = new QPushButton(UiText(StrShowHideDetails), this);
    m_toggle->setObjectName(QStringLiteral("detailsButton"));
    // Without auto default, Enter cannot press Details or Cancel by accident.
    m_toggle->setAutoDefault(false);
    connect(m_toggle, &QPushButton::clicked, this, &CIntelligentSearchingDialog::ToggleDetails);
    m_cancel = new QPushButton(UiText(StrCancel), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &CIntelligentSearchingDialog::AskToStop);

    // Cancel is listed first, so it picks its mnemonic letter before the Details button does.
    AssignMnemonics({m_cancel, m_toggle});
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_toggle);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(times);
    layout->addWidget(m_details);
    layout->addWidget(m_failing);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    // The dialog follows its contents, so showing the details grows it and hiding shrinks it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(100);
    connect(m_pollTimer, &QTimer::timeout, this, &CIntelligentSearchingDialog::PollProgress);
    m_pollTimer->start();
    m_secondTimer = new QTimer(this);
    m_secondTimer->setInterval(1000);
    connect(m_secondTimer, &QTimer::timeout, this, &CIntelligentSearchingDialog::ShowElapsed);
    m_secondTimer->start();
}

void CIntelligentSearchingDialog::SetStopAsker(Asker asker) { m_asker = std::move(asker); }

uint64_t CIntelligentSearchingDialog::BarDivisor(uint64_t span) {
    uint64_t divisor = 1;
    while (span / divisor > kMostBarSteps) divisor *= 10;
    return divisor;
}

void CIntelligentSearchingDialog::PollProgress() {
    const SessionProgress progress = m_progress();
    // Any state other than Opening or Scanning means the session is finished, whatever the
    // outcome.
    if (progress.state != SessionState::Opening && progress.state != SessionState::Scanning) {
        // Closed once; a later exec() of a finished dialog ends at its first poll.
        if (!m_closed || isVisible()) {
            m_closed = true;
            accept();
        }
        return;
    }
    const int64_t now = m_clock();
    // The first snapshot is always shown, because m_refreshed starts false. After that, snapshots
    // within 300 ms of the last shown one are skipped.
    if (m_refreshed && now - m_lastRefresh < kRefreshMilliseconds) return;
    m_refreshed = true;
    m_lastRefresh = now;
    ShowProgress(progress);
}

void CIntelligentSearchingDialog::AskToStop() {
    // The asker may run a modal box while polls keep arriving. Once a stop has been confirmed,
    // later Cancels return here at once.
    if (m_cancelled || !m_asker()) return;
    // The scan may have ended while the question was open: nothing is left to stop then.
    if (m_closed) return;
    // Setting the flag before m_stop means Escape or the close box during cancelling cannot stop
    // twice.
    m_cancelled = true;
    m_cancel->setEnabled(false);
    setWindowTitle(UiText(StrScanCancelling));
    m_stop();
}

void CIntelligentSearchingDialog::ToggleDetails() {
    // Flips visibility. activate() applies the fixed size constraint now, so the dialog resizes at
    // once.
    m_details->setVisible(m_details->isHidden());
    layout()->activate();
}

void CIntelligentSearchingDialog::keyPressEvent(QKeyEvent* event) {
    // Only keys SwallowEnterKeys reports as unhandled reach QDialog, where Escape calls reject and
    // so AskToStop.
    if (!SwallowEnterKeys(event)) QDialog::keyPressEvent(event);
}

void CIntelligentSearchingDialog::ShowElapsed() { m_elapsed->setText(ClockText(m_clock() - m_startTick)); }

void CIntelligentSearchingDialog::ShowProgress(const SessionProgress& progress) {
    if (progress.sectorsTotal != m_span) SetSpan(progress.sectorsTotal);
    // Clamping done to the span keeps the bar within its range. For example, with span 5,000,000
    // and divisor 10,000, 2,345,678 done gives step 234 of 500. The int cast holds because there
    // are never more than 1000 steps.
    const uint64_t step = std::min(progress.sectorsDone, m_span) / m_divisor;
    m_bar->setValue(static_cast<int>(step));
    // The estimate counts in bar steps, the same unit SetSpan starts it with.
    m_estimate.Update(static_cast<int64_t>(step));
    m_remaining->setText(m_estimate.HasEstimate() ? ClockText(m_estimate.remainingMilliseconds)
                                                  : UiText(StrCalculating));

    const ScanStatistics& statistics = progress.statistics;
    m_identified->setText(QString::number(statistics[ScanStatistics::RawFilesIdentified]));
    m_totalFound->setText(QString::number(statistics[ScanStatistics::TotalFilesFound]));
    m_fatBoot->setText(QString::number(statistics[ScanStatistics::FATBootRecords]));
    m_fatFolders->setText(QString::number(statistics[ScanStatistics::FATFolders]));
    m_ntfsBoot->setText(QString::number(statistics[ScanStatistics::NTFSBootRecords]));
    m_ntfsRecords->setText(QString::number(statistics[ScanStatistics::NTFSFileRecords]));
    // The larger of the two unreadable counts is shown, so neither source can hide sectors the
    // other has seen.
    const uint64_t unreadable = std::max<uint64_t>(statistics.UnreadableSectors, progress.unreadableSectors);
    m_unreadable->setText(QString::number(unreadable));
    // Every further read may worsen a failing device: say so at once, not in the details.
    if (unreadable > 0) {
        m_failing->setText(UiFormat(StrDeviceFailing, {QString::number(unreadable)}));
        m_failing->show();
    }
    // Refreshing elapsed time with each shown snapshot keeps both times from the same moment.
    ShowElapsed();
}

void CIntelligentSearchingDialog::SetSpan(uint64_t span) {
    m_span = span;
    // Runs again whenever the total changes, which also restarts the estimate from the new step
    // count.
    m_divisor = BarDivisor(span);
    const auto steps = static_cast<int>(span / m_divisor);
    // An unknown span leaves the bar busy rather than empty.
    m_bar->setRange(0, steps);
    m_estimate.Start(steps);
}

}  // namespace quarra
