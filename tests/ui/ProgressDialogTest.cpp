/*
 * Drives the scan and directory-build progress dialogs with fakes for the clock, the session and
 * the confirm question, so refresh intervals, estimates and cancel paths are checked
 * deterministically. FakeClock's now is the millisecond reading the dialogs see. FakeSession
 * returns a SessionProgress snapshot the test edits between polls and counts stop requests.
 * FakeAsker answers the cancel question. Widgets are looked up by object name, so those names are
 * part of what is tested. The pure helpers RemainingTimeEstimate, ClockText and BarDivisor come
 * first, then CIntelligentSearchingDialog, CBuildDirectoryDlg with its CDIRBuildCallback and
 * CRecoverProgressImpl adapters, and SessionBuildWatcher.
 */
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <thread>

#include "ui/BuildDirectoryDlg.h"
#include "ui/DIRBuildCallbacks.h"
#include "ui/IntelligentSearchingDialog.h"
#include "ui/Mnemonics.h"
#include "ui/RemainingTimeEstimate.h"
#include "ui/TimeText.h"
#include "ui/UiStrings.h"

using namespace quarra;

namespace {

// Time that moves only when a test moves it.
struct FakeClock {
    // Milliseconds reported by the clock; tests set it directly before each poll.
    int64_t now = 0;
    MillisecondClock Function() {
        // Captures this, so the clock must outlive every dialog given it. Each test declares the
        // clock before the dialog, so the dialog is destroyed first.
        return [this] { return now; };
    }
};

// A session snapshot the test edits between polls, and what the dialog asked of the session.
struct FakeSession {
    // Read afresh on every call of the source, so an edit takes effect at the dialog's next poll.
    SessionProgress progress;
    // Counts calls of the Stop function, letting tests show that a second stop is never sent.
    int stops = 0;
    CIntelligentSearchingDialog::ProgressSource Source() {
        return [this] { return progress; };
    }
    std::function<void()> Stop() {
        return [this] { ++stops; };
    }
};

// Answers the cancel question with a fixed answer and counts how often it was asked.
struct FakeAsker {
    bool answer = false;
    // Counts how often the dialog put the question; every ask gets the same fixed answer.
    int asked = 0;
    std::function<bool()> Function() {
        return [this] {
            ++asked;
            return answer;
        };
    }
};

// Returns a marker naming the label instead of failing, so a missing label shows up as a QCOMPARE
// mismatch that names it.
QString LabelText(const QWidget& dialog, const char* name) {
    auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QString::fromLatin1(name));
}

// A missing bar or button aborts the whole run with qFatal, because a reference has to be
// returned.
QProgressBar& Bar(const QWidget& dialog) {
    auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    if (!bar) qFatal("no progress bar");
    return *bar;
}

QPushButton& Button(const QWidget& dialog, const char* name) {
    auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(name));
    if (!button) qFatal("no button %s", name);
    return *button;
}

// A Scanning snapshot with only the sector counters set; every other field keeps its default.
SessionProgress Scanning(uint64_t done, uint64_t total) {
    SessionProgress progress;
    progress.state = SessionState::Scanning;
    progress.sectorsDone = done;
    progress.sectorsTotal = total;
    return progress;
}

}  // namespace

class ProgressDialogTest : public QObject {
    Q_OBJECT
private slots:
    void remainingTimeFromTimePerStep();
    void timeTexts_data();
    void timeTexts();
    void barDivisor_data();
    void barDivisor();

    void scanDialogShowsSnapshotAtMostEvery300ms();
    void scanDialogSaysTheDeviceIsFailing();
    void scanDialogCancel_data();
    void scanDialogCancel();
    void scanDialogClosesWhenScanEnds();
    void scanDialogDetailsToggle();
    void enterAndEscapeDoNotClose_data();
    void enterAndEscapeDoNotClose();

    void buildDialogOpensOnDefaultStage();
    void buildDialogRefreshesAtMostEvery500ms();
    void buildDialogCancel_data();
    void buildDialogCancel();
    void dirBuildCallbackDrivesDialog();
    void recoverProgressPercentageNeverMovesBack();
    void recoverProgressFromWorkerClosesDialog();
    void recoverProgressAfterDialogIsGone();
    void sessionBuildWatcherFollowsSnapshot();
};

void ProgressDialogTest::remainingTimeFromTimePerStep() {
    FakeClock clock;
    RemainingTimeEstimate estimate(clock.Function());
    // A total of 1000 steps; no estimate exists until some progress is reported.
    estimate.Start(1000);
    QVERIFY(!estimate.HasEstimate());
    clock.now = 10'050;
    // Zero steps done gives no rate, so there is still no estimate.
    estimate.Update(0);
    QVERIFY(!estimate.HasEstimate());
    estimate.Update(250);
    // 10,050 ms count as 100 tenths: 750 steps left at 100 / 250 tenths each.
    QCOMPARE(estimate.remainingMilliseconds, 30'000);
    // Elapsed time is kept as raw milliseconds, not rounded to tenths.
    QCOMPARE(estimate.elapsedMilliseconds, 10'050);
    QVERIFY(estimate.HasEstimate());

    clock.now = 50'000;
    // Zero or negative progress leaves both figures as they were at the last real update, even
    // though the clock has moved to 50 s.
    estimate.Update(0);
    estimate.Update(-3);
    QCOMPARE(estimate.remainingMilliseconds, 30'000);
    QCOMPARE(estimate.elapsedMilliseconds, 10'050);

    // Past the total the arithmetic stays signed: 250 steps too many at 500 / 1250 tenths each
    // give a small negative time, not a wrapped huge one.
    estimate.Update(1250);
    QCOMPARE(estimate.remainingMilliseconds, -10'000);

    // Too early for a whole tenth of a second per step: no estimate rather than "0:00:00".
    clock.now = 0;
    // Restarting takes the start time from the clock's current reading, here 0.
    estimate.Start(1000);
    clock.now = 90;
    estimate.Update(10);
    // 90 ms truncates to 0 tenths, so the remaining time comes out 0.
    QCOMPARE(estimate.remainingMilliseconds, 0);
    QVERIFY(!estimate.HasEstimate());
}

// Hours do not wrap at 24 and may run past two digits. Leftover milliseconds are dropped, not
// rounded (307,999 ms shows 00:05:07), and negative input clamps to zero.
void ProgressDialogTest::timeTexts_data() {
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("clock");
    QTest::newRow("zero") << qint64{0} << "00:00:00";
    QTest::newRow("1h 2m 3s") << qint64{3'723'000} << "01:02:03";
    QTest::newRow("5m 7s and a bit") << qint64{307'999} << "00:05:07";
    QTest::newRow("last second of a day") << qint64{86'399'000} << "23:59:59";
    QTest::newRow("100 hours") << qint64{360'000'000} << "100:00:00";
    QTest::newRow("negative") << qint64{-5'000} << "00:00:00";
}

void ProgressDialogTest::timeTexts() {
    QFETCH(qint64, milliseconds);
    QFETCH(QString, clock);
    QCOMPARE(ClockText(milliseconds), clock);
}

// The divisor is the smallest power of ten that brings the span to at most 1000 bar units. 1001
// needs 10; 5,000,000 needs 10,000 (500 units); the full 64-bit range, about 1.8e19, needs 1e17
// (184 units). An empty span still gets 1, never 0.
void ProgressDialogTest::barDivisor_data() {
    QTest::addColumn<quint64>("span");
    QTest::addColumn<quint64>("divisor");
    QTest::newRow("empty") << quint64{0} << quint64{1};
    QTest::newRow("1000") << quint64{1000} << quint64{1};
    QTest::newRow("1001") << quint64{1001} << quint64{10};
    QTest::newRow("5,000,000") << quint64{5'000'000} << quint64{10'000};
    QTest::newRow("whole 64-bit range") << ~quint64{0} << quint64{100'000'000'000'000'000};
}

void ProgressDialogTest::barDivisor() {
    QFETCH(quint64, span);
    QFETCH(quint64, divisor);
    QCOMPARE(quint64{CIntelligentSearchingDialog::BarDivisor(span)}, divisor);
}

void ProgressDialogTest::scanDialogShowsSnapshotAtMostEvery300ms() {
    FakeClock clock;
    FakeSession session;
    session.progress = Scanning(0, 5'000'000);
    session.progress.statistics[ScanStatistics::RawFilesIdentified] = 7;
    session.progress.statistics[ScanStatistics::TotalFilesFound] = 12;
    session.progress.statistics[ScanStatistics::FATBootRecords] = 2;
    session.progress.statistics[ScanStatistics::FATFolders] = 31;
    session.progress.statistics[ScanStatistics::NTFSBootRecords] = 1;
    session.progress.statistics[ScanStatistics::NTFSFileRecords] = 4096;
    session.progress.statistics.UnreadableSectors = 8;
    CIntelligentSearchingDialog dialog(session.Source(), session.Stop(), clock.Function());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Full Scan"));

    // The first poll refreshes at once: 5,000,000 sectors over the divisor 10,000 give a 500-unit
    // bar, and with no progress yet the time left reads Calculating.
    dialog.PollProgress();
    QCOMPARE(Bar(dialog).maximum(), 500);
    QCOMPARE(Bar(dialog).value(), 0);
    QCOMPARE(LabelText(dialog, "remainingTime"), UiText(StrCalculating));
    QCOMPARE(LabelText(dialog, "elapsedTime"), QStringLiteral("00:00:00"));
    QCOMPARE(LabelText(dialog, "filesIdentified"), QStringLiteral("7"));
    QCOMPARE(LabelText(dialog, "totalFilesFound"), QStringLiteral("12"));
    QCOMPARE(LabelText(dialog, "fatBoot"), QStringLiteral("2"));
    QCOMPARE(LabelText(dialog, "fatFolders"), QStringLiteral("31"));
    QCOMPARE(LabelText(dialog, "ntfsBoot"), QStringLiteral("1"));
    QCOMPARE(LabelText(dialog, "ntfsFileRecords"), QStringLiteral("4096"));
    QCOMPARE(LabelText(dialog, "unreadableSectors"), QStringLiteral("8"));

    // 299 ms later nothing is shown yet; at 300 ms all of it is.
    session.progress.sectorsDone = 1'000'000;
    session.progress.statistics[ScanStatistics::TotalFilesFound] = 13;
    clock.now = 299;
    dialog.PollProgress();
    // At 299 ms neither the bar nor any label changes; all fields refresh together or not at all.
    QCOMPARE(Bar(dialog).value(), 0);
    QCOMPARE(LabelText(dialog, "totalFilesFound"), QStringLiteral("12"));
    clock.now = 300;
    dialog.PollProgress();
    // 1,000,000 sectors / 10,000 = bar value 100.
    QCOMPARE(Bar(dialog).value(), 100);
    QCOMPARE(LabelText(dialog, "totalFilesFound"), QStringLiteral("13"));

    // A quarter of the bar after 10,050 ms: 30 s left.
    session.progress.sectorsDone = 1'250'000;
    clock.now = 10'050;
    dialog.PollProgress();
    // 1,250,000 of 5,000,000 is a quarter after 10,050 ms, as in remainingTimeFromTimePerStep,
    // hence 30 s left. Elapsed shows 10 s because the 50 ms are dropped.
    QCOMPARE(Bar(dialog).value(), 125);
    QCOMPARE(LabelText(dialog, "remainingTime"), QStringLiteral("00:00:30"));
    QCOMPARE(LabelText(dialog, "elapsedTime"), QStringLiteral("00:00:10"));
}

// The session's map counts what the scan's own figure left out (sectors found by other reads).
void ProgressDialogTest::scanDialogSaysTheDeviceIsFailing() {
    FakeClock clock;
    FakeSession session;
    session.progress = Scanning(0, 5'000'000);
    CIntelligentSearchingDialog dialog(session.Source(), session.Stop(), clock.Function());
    dialog.PollProgress();
    auto* failing = dialog.findChild<QLabel*>(QStringLiteral("deviceFailing"));
    QVERIFY(failing != nullptr);
    // The warning stays hidden while no sector is unreadable.
    QVERIFY(failing->isHidden());

    session.progress.statistics.UnreadableSectors = 8;
    // The session's count of 37 appears both in the warning and in the unreadableSectors label, in
    // place of the scan statistics' 8.
    session.progress.unreadableSectors = 37;
    // Moved to 300 ms so the next poll is past the refresh interval.
    clock.now = 300;
    dialog.PollProgress();
    QVERIFY(!failing->isHidden());
    QCOMPARE(failing->text(),
             QStringLiteral("The device is failing: copy it before anything else (37 unreadable sectors)."));
    QCOMPARE(LabelText(dialog, "unreadableSectors"), QStringLiteral("37"));
}

void ProgressDialogTest::scanDialogCancel_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void ProgressDialogTest::scanDialogCancel() {
    QFETCH(bool, answer);
    FakeClock clock;
    FakeSession session;
    session.progress = Scanning(10, 1000);
    FakeAsker asker{answer};
    CIntelligentSearchingDialog dialog(session.Source(), session.Stop(), clock.Function());
    dialog.SetStopAsker(asker.Function());
    dialog.show();

    QPushButton& cancel = Button(dialog, "cancelButton");
    // A No answer leaves everything as it was. Yes sends one stop, marks the dialog cancelled,
    // disables Cancel and retitles it, yet the dialog stays open.
    QTest::mouseClick(&cancel, Qt::LeftButton);
    QCOMPARE(asker.asked, 1);
    QCOMPARE(session.stops, answer ? 1 : 0);
    QCOMPARE(dialog.IsCancelled(), answer);
    QCOMPARE(cancel.isEnabled(), !answer);
    QCOMPARE(dialog.windowTitle(), answer ? UiText(StrScanCancelling) : UiText(StrFullScanCaption));
    QVERIFY(dialog.isVisible());

    // Once stopping, asking again would be pointless and a second stop must not be sent.
    dialog.AskToStop();
    QCOMPARE(session.stops, answer ? 1 : 0);
    // After No the question is put again; after Yes AskToStop returns without asking.
    QCOMPARE(asker.asked, answer ? 1 : 2);
}

void ProgressDialogTest::scanDialogClosesWhenScanEnds() {
    FakeClock clock;
    FakeSession session;
    session.progress.state = SessionState::Opening;
    CIntelligentSearchingDialog dialog(session.Source(), session.Stop(), clock.Function());
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    dialog.PollProgress();
    session.progress = Scanning(500, 1000);
    dialog.PollProgress();
    // Neither Opening nor Scanning closes the dialog.
    QVERIFY(dialog.isVisible());

    // Left to the dialog's own timer.
    session.progress.state = SessionState::BuildingTrees;
    // A state past Scanning, here BuildingTrees, makes the dialog's own timer accept it; the wait
    // allows 10 s for that timer to fire.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 10'000);
    QCOMPARE(dialog.result(), int{QDialog::Accepted});
    dialog.PollProgress();
    // The poll after closing must not finish the dialog a second time.
    QCOMPARE(finished.count(), 1);

    // A stop confirmed after the scan ended has nothing left to stop.
    FakeAsker asker{true};
    dialog.SetStopAsker(asker.Function());
    dialog.AskToStop();
    QCOMPARE(session.stops, 0);
}

void ProgressDialogTest::scanDialogDetailsToggle() {
    FakeClock clock;
    FakeSession session;
    session.progress = Scanning(0, 1000);
    CIntelligentSearchingDialog dialog(session.Source(), session.Stop(), clock.Function());
    dialog.show();
    auto* details = dialog.findChild<QWidget*>(QStringLiteral("details"));
    QVERIFY(details);
    QVERIFY(!details->isVisible());
    // The height with details hidden, which the second toggle must restore exactly.
    const int closedHeight = dialog.height();

    QPushButton& toggle = Button(dialog, "detailsButton");
    QCOMPARE(PlainButtonText(toggle.text()), UiText(StrShowHideDetails));
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QVERIFY(details->isVisible());
    QVERIFY(dialog.height() > closedHeight);

    QTest::mouseClick(&toggle, Qt::LeftButton);
    QVERIFY(!details->isVisible());
    QCOMPARE(dialog.height(), closedHeight);
}

void ProgressDialogTest::enterAndEscapeDoNotClose_data() {
    QTest::addColumn<bool>("buildDialog");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("onButton");
    // Twelve rows: each dialog kind, each of Return, Enter and Escape, each sent either to the
    // focused Cancel button or to the dialog itself.
    for (bool build : {false, true}) {
        const char* name = build ? "build" : "scan";
        for (auto [key, keyName] : {std::pair{Qt::Key_Return, "Return"}, std::pair{Qt::Key_Enter, "Enter"},
                                     std::pair{Qt::Key_Escape, "Escape"}}) {
            for (bool onButton : {false, true}) {
                QTest::addRow("%s %s %s", name, keyName, onButton ? "on Cancel" : "on dialog")
                    << build << int{key} << onButton;
            }
        }
    }
}

void ProgressDialogTest::enterAndEscapeDoNotClose() {
    QFETCH(bool, buildDialog);
    QFETCH(int, key);
    QFETCH(bool, onButton);
    FakeClock clock;
    FakeSession session;
    session.progress = Scanning(0, 1000);
    FakeAsker asker{true};
    std::unique_ptr<QDialog> dialog;
    if (buildDialog) {
        auto build = std::make_unique<CBuildDirectoryDlg>(clock.Function());
        build->SetAbortAsker(asker.Function());
        dialog = std::move(build);
    } else {
        auto scan = std::make_unique<CIntelligentSearchingDialog>(session.Source(), session.Stop(), clock.Function());
        scan->SetStopAsker(asker.Function());
        dialog = std::move(scan);
    }
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->show();
    QPushButton& cancel = Button(*dialog, "cancelButton");
    // Focus stays on Cancel in every row, so a key handled as a default-button press would click
    // it.
    cancel.setFocus();
    QTest::keyClick(onButton ? static_cast<QWidget*>(&cancel) : dialog.get(), static_cast<Qt::Key>(key));
    QVERIFY(dialog->isVisible());
    QCOMPARE(finished.count(), 0);
    // Escape asks the Cancel question (answered Yes here); Enter does nothing at all.
    const bool escape = key == Qt::Key_Escape;
    QCOMPARE(asker.asked, escape ? 1 : 0);
    // The build dialog has no session, so stop requests are counted only for the scan dialog.
    if (!buildDialog) QCOMPARE(session.stops, escape ? 1 : 0);

    // The close box asks the same question (unless it was answered already) and leaves the dialog open.
    QVERIFY(!dialog->close());
    QVERIFY(dialog->isVisible());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(asker.asked, 1);
}

void ProgressDialogTest::buildDialogOpensOnDefaultStage() {
    FakeClock clock;
    // Before any Begin the dialog shows the default stage text, zero elapsed time and a 0 to 100
    // bar.
    CBuildDirectoryDlg dialog(clock.Function());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Building directory tree"));
    QCOMPARE(LabelText(dialog, "stageText"), UiText(StrBuildingTree));
    QCOMPARE(LabelText(dialog, "elapsedTime"), QStringLiteral("00:00:00"));
    QCOMPARE(Bar(dialog).minimum(), 0);
    QCOMPARE(Bar(dialog).maximum(), 100);
    QCOMPARE(Bar(dialog).value(), 0);
    // Shown first because children of a hidden dialog never report visible; the remaining-time
    // pair must still be hidden after show.
    dialog.show();
    for (const char* name : {"remainingTimeLabel", "remainingTime"}) {
        auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        QVERIFY(label);
        QVERIFY(!label->isVisible());
    }
}

void ProgressDialogTest::buildDialogRefreshesAtMostEvery500ms() {
    FakeClock clock;
    // Starts at 1,000,000 ms, so elapsed time has to be measured from Begin, not from zero.
    clock.now = 1'000'000;
    CBuildDirectoryDlg dialog(clock.Function());
    // Begin shows its stage text at once, without waiting for the refresh interval.
    dialog.Begin(QStringLiteral("Reading folders..."), 10);
    QCOMPARE(LabelText(dialog, "stageText"), QStringLiteral("Reading folders..."));

    clock.now += 1'800;
    // Poll returns 0 while not cancelled; 1,800 ms after Begin the label shows 1 s.
    QCOMPARE(dialog.Poll(), 0);
    QCOMPARE(LabelText(dialog, "elapsedTime"), QStringLiteral("00:00:01"));
    clock.now += 300;  // 2.1 s in, but only 300 ms after the last refresh
    dialog.Poll();
    QCOMPARE(LabelText(dialog, "elapsedTime"), QStringLiteral("00:00:01"));
    clock.now += 200;  // 500 ms is not yet more than 500 ms
    dialog.Poll();
    QCOMPARE(LabelText(dialog, "elapsedTime"), QStringLiteral("00:00:01"));
    clock.now += 1;
    dialog.Poll();
    // 2,301 ms after Begin, and 501 ms after the last refresh, the label shows 2 s.
    QCOMPARE(LabelText(dialog, "elapsedTime"), QStringLiteral("00:00:02"));

    // A new stage restarts the elapsed time.
    clock.now += 3'723'000;
    dialog.Poll();
    // 3,723,000 + 2,301 ms is 1 h 2 min 5.3 s, shown as 01:02:05.
    QCOMPARE(LabelText(dialog, "elapsedTime"), QStringLiteral("01:02:05"));
    dialog.Begin(QStringLiteral("Next"), 10);
    QCOMPARE(LabelText(dialog, "elapsedTime"), QStringLiteral("00:00:00"));
}

void ProgressDialogTest::buildDialogCancel_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void ProgressDialogTest::buildDialogCancel() {
    QFETCH(bool, answer);
    FakeClock clock;
    FakeAsker asker{answer};
    CBuildDirectoryDlg dialog(clock.Function());
    dialog.SetAbortAsker(asker.Function());
    QSignalSpy confirmed(&dialog, &CBuildDirectoryDlg::cancelConfirmed);
    // The callback wraps the same dialog, so it reports that dialog's cancel state.
    CDIRBuildCallback callback(dialog);
    dialog.show();

    QPushButton& cancel = Button(dialog, "cancelButton");
    QTest::mouseClick(&cancel, Qt::LeftButton);
    QCOMPARE(asker.asked, 1);
    // After Yes, the dialog's Poll and the callback's Advance and Poll all return -1; after No
    // they all return 0.
    QCOMPARE(dialog.Poll(), answer ? -1 : 0);
    QCOMPARE(callback.Advance(1), answer ? -1 : 0);
    QCOMPARE(callback.Poll(), answer ? -1 : 0);
    QVERIFY(!callback.IsCancelled());  // on this thread the reader learns it through Poll
    QCOMPARE(dialog.IsCancelled(), answer);
    QCOMPARE(cancel.isEnabled(), !answer);
    QCOMPARE(dialog.windowTitle(), answer ? UiText(StrBuildCancelling) : UiText(StrBuildDialogCaption));
    // cancelConfirmed is emitted once on Yes and not at all on No.
    QCOMPARE(confirmed.count(), answer ? 1 : 0);
    QVERIFY(dialog.isVisible());  // the flow closes it once the reader has stopped
}

void ProgressDialogTest::dirBuildCallbackDrivesDialog() {
    FakeClock clock;
    CBuildDirectoryDlg dialog(clock.Function());
    CDIRBuildCallback callback(dialog);
    QCOMPARE(callback.BeginStage(u"Building NTFS directory tree...", 40), 0);
    QCOMPARE(LabelText(dialog, "stageText"), QStringLiteral("Building NTFS directory tree..."));
    // A 40-step stage sets the bar's maximum to 40.
    QCOMPARE(Bar(dialog).maximum(), 40);
    callback.Advance(3);
    callback.Advance(4);
    // Advance adds to the position (3 + 4 = 7); SetPosition then jumps to an absolute one.
    QCOMPARE(Bar(dialog).value(), 7);
    callback.SetPosition(30);
    QCOMPARE(Bar(dialog).value(), 30);
    QCOMPARE(callback.FinishStage(), 0);
    // FinishStage fills the bar to the stage's range.
    QCOMPARE(Bar(dialog).value(), 40);
    QCOMPARE(callback.GetTotal(), 1);
    callback.SetTotal(9);
    // The callback's total stays 1 whatever SetTotal is given.
    QCOMPARE(callback.GetTotal(), 1);
    QCOMPARE(QString::fromStdU16String(callback.GetText(StrAbortBuilding)), UiText(StrAbortBuilding));

    // Ranges beyond an int still show their proportion.
    callback.BeginStage(u"Huge", int64_t{1} << 40);
    callback.SetPosition(int64_t{1} << 39);
    // 2^39 of a 2^40 range must show as exactly half the bar, whatever scaling the dialog applies
    // to a range too large for an int.
    QCOMPARE(Bar(dialog).value(), Bar(dialog).maximum() / 2);
}

void ProgressDialogTest::recoverProgressPercentageNeverMovesBack() {
    FakeClock clock;
    CBuildDirectoryDlg dialog(clock.Function());
    CRecoverProgressImpl progress(&dialog);
    // With a total of 3 each Advance adds a third, rounded to nearest: 33, 67, 100.
    progress.SetTotal(3);
    QCOMPARE(progress.GetTotal(), 3);
    for (int expected : {33, 67, 100}) {
        QCOMPARE(progress.Advance(1), 0);
        // Updates reach the bar only when events are processed, as the fresh dialog below shows.
        QCoreApplication::processEvents();
        QCOMPARE(Bar(dialog).value(), expected);
    }
    // 4 of 6 would be 67: the bar stays full.
    progress.SetTotal(6);
    progress.Advance(1);
    QCoreApplication::processEvents();
    QCOMPARE(Bar(dialog).value(), 100);

    // Without SetTotal the total is 1, so one step fills the bar. Updates wait for the dialog's
    // thread to take them.
    CBuildDirectoryDlg fresh(clock.Function());
    CRecoverProgressImpl defaults(&fresh);
    QCOMPARE(defaults.GetTotal(), 1);
    defaults.Advance(1);
    QCOMPARE(Bar(fresh).value(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(Bar(fresh).value(), 100);
    // SetPosition beyond the total keeps the bar at 100.
    QCOMPARE(defaults.SetPosition(5), 0);
    QCoreApplication::processEvents();
    QCOMPARE(Bar(fresh).value(), 100);
}

void ProgressDialogTest::recoverProgressFromWorkerClosesDialog() {
    FakeClock clock;
    CBuildDirectoryDlg dialog(clock.Function());
    CRecoverProgressImpl progress(&dialog);
    std::thread worker([&progress] {
        // GetTotal starts at 1, so the total becomes 4 and the four Advance calls reach 100.
        progress.SetTotal(progress.GetTotal() + 3);
        progress.BeginStage(u"Reading exFAT folders...", 100);
        for (int i = 0; i < 4; ++i) progress.Advance(1);
        progress.FinishStage();
    });
    QTimer::singleShot(30'000, &dialog, [&dialog] { dialog.done(2); });  // safety net only
    const int result = dialog.exec();
    worker.join();
    // A result of 2 would mean the safety timer ended exec, not the worker's progress.
    QCOMPARE(result, int{QDialog::Accepted});
    QCOMPARE(Bar(dialog).value(), 100);
    QCOMPARE(LabelText(dialog, "stageText"), QStringLiteral("Reading exFAT folders..."));
}

void ProgressDialogTest::recoverProgressAfterDialogIsGone() {
    FakeClock clock;
    FakeAsker asker{true};
    auto dialog = std::make_unique<CBuildDirectoryDlg>(clock.Function());
    dialog->SetAbortAsker(asker.Function());
    CRecoverProgressImpl progress(dialog.get());
    QVERIFY(!progress.IsCancelled());
    // With a Yes asker the cancel shows up in progress's IsCancelled at once.
    dialog->AskToCancel();
    QVERIFY(progress.IsCancelled());
    QCOMPARE(progress.Poll(), 0);  // cancelling reaches a worker through IsCancelled only

    progress.Advance(1);  // queued while the dialog still exists
    // Destroying the dialog with an update still queued must not crash. The later calls have no
    // dialog to update, and the cancel state is kept.
    dialog.reset();
    progress.BeginStage(u"Late", 10);
    progress.Advance(1);
    progress.FinishStage();
    QCoreApplication::processEvents();
    QVERIFY(progress.IsCancelled());
}

void ProgressDialogTest::sessionBuildWatcherFollowsSnapshot() {
    FakeClock clock;
    FakeSession session;
    session.progress.state = SessionState::Scanning;
    FakeAsker asker{true};
    SessionBuildWatcher watcher(session.Source(), session.Stop(), clock.Function());
    watcher.SetAbortAsker(asker.Function());
    QSignalSpy finished(&watcher, &QDialog::finished);
    watcher.show();
    // While the session is still Scanning, the watcher shows the default stage with the time left
    // visible but still Calculating.
    watcher.PollSession();
    QCOMPARE(LabelText(watcher, "stageText"), UiText(StrBuildingTree));
    QVERIFY(watcher.findChild<QLabel*>(QStringLiteral("remainingTime"))->isVisible());
    QCOMPARE(LabelText(watcher, "remainingTime"), UiText(StrCalculating));

    // One bar for every stage: each stage moves it on, none sends it back, and the elapsed time and
    // the time left run across all of them.
    struct Step {
        std::u16string stage;
        int64_t position, range, now;
    };
    const std::u16string folders = u"Reading folders...";
    const std::u16string ntfs = u"Building NTFS directory tree...";
    const std::u16string deleted = GetString(StrCheckingDeletedPictures);
    const std::u16string pictures = GetString(StrCheckingPictures);
    // Stages come in order, one with a range of 0, and positions within a stage only grow. The bar
    // is checked at every poll never to move back.
    const Step steps[] = {
        {folders, 50, 200, 1'000},  {folders, 200, 200, 2'000}, {ntfs, 4, 10, 3'000},     {ntfs, 10, 10, 4'000},
        {deleted, 0, 0, 5'000},     {deleted, 3, 6, 6'000},     {pictures, 0, 40, 8'000}, {pictures, 10, 40, 10'000},
        {pictures, 30, 40, 12'000},
    };
    int lastValue = 0;
    QString lastRemaining;
    for (const Step& step : steps) {
        session.progress.state = SessionState::BuildingTrees;
        session.progress.stageText = step.stage;
        session.progress.stagePosition = step.position;
        session.progress.stageRange = step.range;
        clock.now = step.now;
        watcher.PollSession();
        const QString where = QString::fromStdU16String(step.stage) + QStringLiteral(" at %1").arg(step.now);
        QCOMPARE(LabelText(watcher, "stageText"), QString::fromStdU16String(step.stage));
        QVERIFY2(Bar(watcher).value() >= lastValue, qPrintable(where));
        lastValue = Bar(watcher).value();
        // Elapsed time equals the clock reading itself, since the watcher was created at 0.
        QCOMPARE(LabelText(watcher, "elapsedTime"), ClockText(step.now));
        lastRemaining = LabelText(watcher, "remainingTime");
    }
    // The trees and the check of deleted pictures fill part of the bar; the picture check the rest.
    QVERIFY(lastValue > Bar(watcher).maximum() / 2 && lastValue < Bar(watcher).maximum());
    // 12 s for this much of the bar: the time left covers the rest of the checking.
    const int64_t left = 100 * ((Bar(watcher).maximum() - lastValue) * (12'000 / 100) / lastValue);
    QCOMPARE(lastRemaining, ClockText(left));
    QVERIFY(left >= 1'000);

    // The Yes asker confirms at once: one stop is sent, and the watcher is retitled but stays
    // open.
    QTest::mouseClick(&Button(watcher, "cancelButton"), Qt::LeftButton);
    QCOMPARE(session.stops, 1);
    QCOMPARE(watcher.windowTitle(), UiText(StrBuildCancelling));
    QVERIFY(watcher.isVisible());

    // Left to the watcher's own timer.
    session.progress.state = SessionState::StoppedEarly;
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.isVisible(), 10'000);
    QCOMPARE(watcher.result(), int{QDialog::Accepted});
    // finished is emitted exactly once, when the timer sees StoppedEarly.
    QCOMPARE(finished.count(), 1);

    // Confirmed only after the session had finished: nothing is stopped.
    SessionBuildWatcher late(session.Source(), session.Stop(), clock.Function());
    late.SetAbortAsker(asker.Function());
    late.PollSession();
    // This watcher's first poll already sees StoppedEarly, so the confirmed cancel sends no stop
    // and stops stays 1.
    late.AskToCancel();
    QCOMPARE(session.stops, 1);
}

QTEST_MAIN(ProgressDialogTest)
#include "ProgressDialogTest.moc"
