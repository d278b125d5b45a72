/*
 * Shows a build's stage text, bar, elapsed time and a Cancel that asks first, timed by a clock
 * passed in so tests can drive it. Begin resets the stage and the start tick, SetPosition and Step
 * move the bar, and Poll reports cancellation and refreshes the texts at most every 500 ms. A
 * confirmed cancel sets a shared flag that a worker may hold past the dialog's life, and emits
 * cancelConfirmed once.
 */
#include "ui/BuildDirectoryDlg.h"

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
#include <climits>
#include <utility>

#include "ui/DialogKeys.h"
#include "ui/Mnemonics.h"
#include "ui/UiStrings.h"

namespace quarra {

namespace {

constexpr int64_t kRefreshMilliseconds = 500;

}  // namespace

CBuildDirectoryDlg::CBuildDirectoryDlg(MillisecondClock clock, QWidget* parent)
    : QDialog(parent), m_clock(std::move(clock)) {
    setWindowTitle(UiText(StrBuildDialogCaption));
    // The default question is a Yes/No box with No preselected, so a stray Enter does not abort
    // the build.
    m_asker = [this] {
        return QMessageBox::question(this, windowTitle(), UiText(StrAbortBuilding),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };

    m_stage = new QLabel(this);
    m_stage->setObjectName(QStringLiteral("stageText"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setMinimumWidth(360);
    m_elapsed = new QLabel(ClockText(0), this);
    m_elapsed->setObjectName(QStringLiteral("elapsedTime"));
    m_remainingLabel = new QLabel(UiText(StrRemainingTime), this);
    m_remainingLabel->setObjectName(QStringLiteral("remainingTimeLabel"));
    m_remaining = new QLabel(ClockText(0), this);
    m_remaining->setObjectName(QStringLiteral("remainingTime"));
    // A single build cannot say how long it has left.
    m_remainingLabel->hide();
    m_remaining->hide();
    m_cancel = new QPushButton(UiText(StrCancel), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAutoDefault(false);
    AssignMnemonics({m_cancel});
    connect(m_cancel, &QPushButton::clicked, this, &CBuildDirectoryDlg::AskToCancel);

    auto* times = new QGridLayout;
    times->addWidget(new QLabel(UiText(StrElapsedTime), this), 0, 0);
    times->addWidget(m_elapsed, 0, 1);
    times->addWidget(m_remainingLabel, 1, 0);
    times->addWidget(m_remaining, 1, 1);
    times->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_stage);
    layout->addWidget(m_bar);
    layout->addLayout(times);
    layout->addLayout(buttons);

    // The elapsed time moves even while the reader is silent.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &CBuildDirectoryDlg::Refresh);
    // Refresh still skips a tick when Poll has already refreshed within the last 500 ms.
    m_timer->start();

    Begin(UiText(StrBuildingTree), 100);
}

CBuildDirectoryDlg::~CBuildDirectoryDlg() = default;

void CBuildDirectoryDlg::SetAbortAsker(Asker asker) { m_asker = std::move(asker); }

int CBuildDirectoryDlg::Begin(const QString& text, int64_t range) {
    m_startTick = m_lastRefresh = m_clock();
    m_stageText = text;
    // A negative range is treated as 0, which gives a bar of 0..0.
    m_range = std::max<int64_t>(range, 0);
    m_position = 0;
    // The bar's int range is the real range divided by this; e.g. a range of 5,000,000,000 gives
    // 5e9/2147483647+1 = 3, so the bar runs 0..1,666,666,666, while any range up to INT_MAX keeps
    // the divisor at 1.
    m_barDivisor = m_range / INT_MAX + 1;
    m_bar->setRange(0, static_cast<int>(m_range / m_barDivisor));
    ShowPosition();
    m_elapsed->setText(ClockText(0));
    ShowTexts();
    return Poll();
}

int CBuildDirectoryDlg::Poll() {
    if (IsCancelled()) return -1;
    Refresh();
    return 0;
}

int CBuildDirectoryDlg::Finish() {
    m_position = m_range;
    ShowPosition();
    return Poll();
}

void CBuildDirectoryDlg::SetPosition(int64_t position) {
    m_position = position;
    ShowPosition();
}

void CBuildDirectoryDlg::Step(int64_t delta) {
    m_position += delta;
    ShowPosition();
}

void CBuildDirectoryDlg::AskToCancel() {
    // Returns without asking once cancelled, so a second Cancel or Escape neither asks again nor
    // emits the signal twice.
    if (IsCancelled() || !m_asker()) return;
    m_cancelled->store(true);
    m_cancel->setEnabled(false);
    setWindowTitle(UiText(StrBuildCancelling));
    emit cancelConfirmed();
}

void CBuildDirectoryDlg::keyPressEvent(QKeyEvent* event) {
    if (!SwallowEnterKeys(event)) QDialog::keyPressEvent(event);
}

void CBuildDirectoryDlg::ShowStage(const QString& text, int64_t position, int64_t range) {
    m_range = std::max<int64_t>(range, 0);
    m_barDivisor = m_range / INT_MAX + 1;
    m_bar->setRange(0, static_cast<int>(m_range / m_barDivisor));
    m_position = position;
    ShowPosition();
    if (text != m_stageText) {
        m_stageText = text;
        ShowTexts();
    }
    Refresh();
}

void CBuildDirectoryDlg::ShowRemaining(const QString& text) {
    m_remainingLabel->show();
    m_remaining->show();
    m_remaining->setText(text);
}

void CBuildDirectoryDlg::Refresh() {
    const int64_t now = m_clock();
    // Measured from the last refresh, so calls less than 500 ms apart cost only a clock read;
    // since Begin sets m_lastRefresh to now, the first refresh after a Begin also waits 500 ms.
    if (now - m_lastRefresh <= kRefreshMilliseconds) return;
    m_lastRefresh = now;
    m_elapsed->setText(ClockText(now - m_startTick));
    ShowTexts();
}

void CBuildDirectoryDlg::ShowTexts() { m_stage->setText(m_stageText); }

void CBuildDirectoryDlg::ShowPosition() {
    // The position is clamped to 0..range before dividing, so stepping past the end or below zero
    // pins the bar at an end instead of overflowing the int.
    m_bar->setValue(static_cast<int>(std::clamp<int64_t>(m_position, 0, m_range) / m_barDivisor));
}

}  // namespace quarra
