#pragma once
#include <QString>

namespace quarra {

// The crash reporter role: tells the user the program stopped and where its last log
// lines are kept. Makes its own QApplication; returns the exit status (0).
int RunReporter(int argc, char** argv);

// The reporter's text, with the path of the saved log put in.
QString CrashReportText(const QString& logPath);

// An information box with the product name as caption. Makes a QApplication for the
// time of the box when there is none (the watchdog runs without one).
void ShowInformation(const QString& text);

}  // namespace quarra
