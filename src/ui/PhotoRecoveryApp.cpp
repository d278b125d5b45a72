/*
 * Starts the photo program in a role read from the command line: a watchdog, a worker that shows
 * the main window, a reporter, or the help and version printouts. The watchdog and worker roles
 * each take an instance lock of their own role first; when another copy holds it, AlreadyRunning
 * asks that copy to raise its window and shows a message only when no copy answers. The worker
 * sets up logging, the Qt application, crash handling, resources and language before it builds the
 * main frame on the drive page.
 */
#include "ui/PhotoRecoveryApp.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QTimer>

#include "log/Log.h"
#include "ui/CrashHandler.h"
#include "ui/DrivePage.h"
#include "ui/Icons.h"
#include "ui/Messages.h"
#include "ui/LanguageSwitch.h"
#include "ui/PhotoMainFrame.h"
#include "ui/ProcessRoles.h"
#include "ui/QtTranslations.h"
#include "ui/RunningInstance.h"
#include "ui/Reporter.h"
#include "ui/UiStrings.h"
#include "ui/Watchdog.h"

namespace quarra {
namespace {

constexpr const char* kUsage =
    "Usage: quarra-photo [--help | --version]\n"
    "Finds lost and deleted photos, videos and music on disks, memory cards and disk images, shows\n"
    "them, and saves the ones you choose to another drive. The source is only read, never written.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "For scripts and machines without a desktop, see quarra --help.\n";

// Another copy runs: bring its window up; the message only where it did not answer.
int AlreadyRunning() {
    // A QCoreApplication is made only when none exists, which is the case when the watchdog role
    // gets here, from a fixed argument list of one name; it is dropped again before the message is
    // shown.
    int argc = 1;
    char name[] = "quarra-photo";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;
    if (QCoreApplication::instance() == nullptr) application = std::make_unique<QCoreApplication>(argc, argv);
    if (RaiseRunningInstance()) return EXIT_SUCCESS;
    application.reset();
    ApplyLanguage(StartupLanguageCommand(), false);
    ShowInformation(UiText(StrAlreadyRunning));
    return EXIT_SUCCESS;
}

void SetSettingsKey() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quarra"));
    QCoreApplication::setApplicationName(QStringLiteral("QuarraPhoto"));
}

}  // namespace

CPhotoRecoveryApp::CPhotoRecoveryApp() = default;
CPhotoRecoveryApp::~CPhotoRecoveryApp() = default;

int CPhotoRecoveryApp::Run(int argc, char** argv) {
    switch (RoleFromArguments(argc, argv)) {
        case ProcessRole::Watchdog: return RunWatchdogRole();
        case ProcessRole::Worker: return RunWorkerRole(argc, argv);
        case ProcessRole::Reporter: return RunReporter(argc, argv);
        case ProcessRole::Help: std::fputs(kUsage, stdout); return EXIT_SUCCESS;
        case ProcessRole::Version: std::printf("quarra-photo %s\n", QUARRA_VERSION); return EXIT_SUCCESS;
        case ProcessRole::Invalid: break;
    }
    // Invalid, and any role the switch does not return for, ends here with exit status 2.
    LogA(3, "%s", "Invlidate command line param.");
    std::fprintf(stderr, "quarra-photo: unknown argument '%s'\nTry 'quarra-photo --help' for more information.\n",
                 argv[1]);
    return 2;
}

int CPhotoRecoveryApp::RunWatchdogRole() {
    SetSettingsKey();
    if (!AcquireInstanceLock(InstanceRole::Watchdog)) return AlreadyRunning();
    // Only the StartFailed outcome gives a failure status; any other way the watchdog ends counts
    // as success.
    return RunWatchdog(WatchdogOptions::Defaults()) == WatchdogOutcome::StartFailed ? EXIT_FAILURE : EXIT_SUCCESS;
}

int CPhotoRecoveryApp::RunWorkerRole(int argc, char** argv) {
    // A worker of the watchdog writes into the block the watchdog saves after a crash.
    if (HasWatchdog())
        InitLog(nullptr, 2, LogKindSharedMemory);
    else
        InitLog("DefaultLog.log", 2, LogKindFile);
    // Uses the same organization and application names as RunWatchdogRole, so both roles share one
    // settings location.
    SetSettingsKey();
    QApplication app(argc, argv);
    // Takes the C library's locale from the environment rather than the default "C" locale.
    std::setlocale(LC_ALL, "");
    // The lock is taken after the QApplication exists, so AlreadyRunning finds that application
    // and does not make one of its own.
    if (!AcquireInstanceLock(InstanceRole::Worker)) return AlreadyRunning();
    InstallCrashHandler();
    InitUiResources();
    QApplication::setWindowIcon(AppIcon());
    // Lets the desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quarra-photo"));
    // Applied before the main frame is made, so the frame and its first page are built after the
    // language is in place.
    SwitchLanguage(StartupLanguageCommand(), false);
    m_mainWindow = std::make_unique<CPhotoMainFrame>(
        [](CPhotoMainFrame& frame) { return new CPhotoPartiPage(&frame, DefaultDrivePageHooks()); });
    m_mainWindow->show();
    // A failure is only logged: the window still runs, but a second start cannot raise it.
    if (!ListenForSecondStarts(m_mainWindow.get())) LogA(3, "%s", "no socket for a second start to raise the window");
    // Started again without the rights it asked for: the window says why.
    if (const QString why = TakeElevationFailure(); !why.isEmpty()) {
        // A zero timer defers the message until the event loop runs and the window is up; with the
        // window as context, the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, m_mainWindow.get(), [window = m_mainWindow.get(), why] {
            ShowMessage(window, MessageKind::Error, UiFormat(StrAdministratorFailed, {why}));
        });
    }
    const int status = app.exec();
    // The window is destroyed here while the QApplication on the stack still exists, instead of
    // later with the member.
    m_mainWindow.reset();
    return status;
}

}  // namespace quarra
