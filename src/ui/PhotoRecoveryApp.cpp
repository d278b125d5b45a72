#include "ui/PhotoRecoveryApp.h"

#include <clocale>
#include <cstdlib>

#include <QApplication>

#include "log/Log.h"
#include "ui/CrashHandler.h"
#include "ui/DrivePage.h"
#include "ui/Icons.h"
#include "ui/LanguageSwitch.h"
#include "ui/PhotoMainFrame.h"
#include "ui/ProcessRoles.h"
#include "ui/QtTranslations.h"
#include "ui/Reporter.h"
#include "ui/UiStrings.h"
#include "ui/Watchdog.h"

namespace quarra {
namespace {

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
        case ProcessRole::Invalid: break;
    }
    LogA(3, "%s", "Invlidate command line param.");
    return EXIT_FAILURE;
}

int CPhotoRecoveryApp::RunWatchdogRole() {
    SetSettingsKey();
    if (!AcquireInstanceLock(InstanceRole::Watchdog)) {
        ApplyLanguage(StartupLanguageCommand(), false);
        ShowInformation(UiText(StrAlreadyRunning));
        return EXIT_SUCCESS;
    }
    return RunWatchdog(WatchdogOptions::Defaults()) == WatchdogOutcome::StartFailed ? EXIT_FAILURE : EXIT_SUCCESS;
}

int CPhotoRecoveryApp::RunWorkerRole(int argc, char** argv) {
    // A worker of the watchdog writes into the block the watchdog saves after a crash.
    if (HasWatchdog())
        InitLog(nullptr, 2, LogKindSharedMemory);
    else
        InitLog("DefaultLog.log", 2, LogKindFile);
    SetSettingsKey();
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    if (!AcquireInstanceLock(InstanceRole::Worker)) {
        ApplyLanguage(StartupLanguageCommand(), false);
        ShowInformation(UiText(StrAlreadyRunning));
        return EXIT_SUCCESS;
    }
    InstallCrashHandler();
    InitUiResources();
    QApplication::setWindowIcon(AppIcon());
    // Lets the desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quarra-photo"));
    SwitchLanguage(StartupLanguageCommand(), false);
    m_mainWindow = std::make_unique<CPhotoMainFrame>(
        [](CPhotoMainFrame& frame) { return new CPhotoPartiPage(&frame, DefaultDrivePageHooks()); });
    m_mainWindow->show();
    const int status = app.exec();
    m_mainWindow.reset();
    return status;
}

}  // namespace quarra
