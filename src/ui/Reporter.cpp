/*
 * Shows the crash reporter's warning and a general information box, each with the product name as
 * caption.
 */
#include "ui/Reporter.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "log/FileLog.h"
#include "ui/DRConfig.h"
#include "ui/UiStrings.h"

namespace quarra {

QString CrashReportText(const QString& logPath) {
    QString kept = UiText(StrCrashLogKept);
    // Every %s in the kept-log text is replaced by the log path.
    kept.replace(QStringLiteral("%s"), logPath);
    return UiText(StrCrashed) + QStringLiteral("\n\n") + kept;
}

int RunReporter(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString path = QString::fromStdString(CFileLog::ResolvePath("vexalog.log"));
    QMessageBox box(QMessageBox::Warning, Config().ProductName(), CrashReportText(path), QMessageBox::Ok);
    box.exec();
    return 0;
}

void ShowInformation(const QString& text) {
    // QApplication keeps a reference to argc for its life.
    static int argc = 1;
    static char name[] = "quarra-photo";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> application;
    // An existing application is reused; one made here is destroyed when the function returns.
    if (QCoreApplication::instance() == nullptr) application = std::make_unique<QApplication>(argc, argv);
    QMessageBox::information(nullptr, Config().ProductName(), text);
}

}  // namespace quarra
