/*
 * Opens a scan source, runs the scan under a progress dialog, then, while trees are still being
 * built, under a second watcher, and waits until the session is idle. The outcome is Built with
 * the session handed to the caller, Cancelled when everything was stopped, CannotOpen, or Failed
 * with a message.
 */
#include "ui/ScanRunner.h"

#include <cstring>

#include <QEventLoop>
#include <QTimer>

#include "model/SearchSettings.h"
#include "scanflow/ScanSession.h"
#include "ui/DIRBuildCallbacks.h"
#include "ui/IntelligentSearchingDialog.h"
#include "ui/UiStrings.h"

namespace quarra {
namespace {

QString OpenFailureText(const SourceError& error) {
    QString reason;
    // Permission errors use the program's own wording, other errno values the system's text, and
    // with no errno the source's own text.
    if (error.openError == EACCES || error.openError == EPERM)
        reason = UiText(StrNoPermission);
    else if (error.openError != 0)
        reason = QString::fromLocal8Bit(std::strerror(error.openError));
    else
        reason = QString::fromStdString(error.text);
    const QString path = QString::fromStdString(error.path);
    // When the path is known it goes in front, as path: reason.
    return UiFormat(StrDriveCannotOpen, {path.isEmpty() ? reason : path + QStringLiteral(": ") + reason});
}

void WaitUntilIdle(ScanSession& session) {
    if (!session.IsBusy()) return;
    QEventLoop loop;
    QTimer timer;
    // Polls every 50 ms inside a nested event loop, so the interface keeps working while the
    // session finishes.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (!session.IsBusy()) loop.quit();
    });
    timer.start(50);
    loop.exec();
}

}  // namespace

ScanRunOutcome RunScanWithDialogs(const std::string& source, QWidget* window) {
    ScanRunOutcome outcome;
    auto session = std::make_unique<ScanSession>(GetSearchSettings());
    SourceError error;
    if (!session->Open(source, error)) {
        outcome.kind = ScanRunOutcome::CannotOpen;
        outcome.message = OpenFailureText(error);
        return outcome;
    }
    ScanSession* s = session.get();
    auto progress = [s] { return s->Progress(); };
    if (!session->Start(ScanOptions{})) {
        // Leaves with the scan-failed message and an empty reason; the kind stays as the outcome
        // was constructed.
        outcome.message = UiFormat(StrScanFailed, {QString()});
        return outcome;
    }
    {
        // The dialog is scoped so that it is destroyed before the state is read; its stop asks to
        // end the scan only, while the watcher's stop asks to stop everything, which leads to
        // Cancelled below.
        CIntelligentSearchingDialog dialog(progress, [s] { s->RequestStop(ScanSession::StopScan); },
                                           SteadyMilliseconds, window);
        dialog.exec();
    }
    if (session->State() == SessionState::BuildingTrees) {
        SessionBuildWatcher watcher(progress, [s] { s->RequestStop(ScanSession::StopEverything); },
                                    SteadyMilliseconds, window);
        watcher.exec();
    }
    WaitUntilIdle(*session);
    const SessionState state = session->State();
    // A session that stopped early still counts as built and is handed over.
    if (state == SessionState::Ready || state == SessionState::StoppedEarly) {
        outcome.kind = ScanRunOutcome::Built;
        outcome.session = std::move(session);
    } else if (session->StopRequested() == ScanSession::StopEverything) {
        outcome.kind = ScanRunOutcome::Cancelled;
    } else {
        outcome.kind = ScanRunOutcome::Failed;
        outcome.message = UiFormat(StrScanFailed, {QString::fromStdString(session->Progress().failure)});
    }
    return outcome;
}

}  // namespace quarra
