// The three process roles: which role an argument selects, one watchdog and one worker per
// user, and the watchdog's loop against a stand-in worker that uses the real crash handler
// and the real shared log.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/CrashHandler.h"
#include "ui/ProcessRoles.h"
#include "ui/Watchdog.h"

using namespace quarra;

// Registering the three enums as metatypes lets them serve as QTest data columns and be read back
// with QFETCH.
Q_DECLARE_METATYPE(quarra::ProcessRole)
Q_DECLARE_METATYPE(quarra::WatchdogOutcome)
Q_DECLARE_METATYPE(quarra::InstanceRole)

namespace {

// The helper program's folder comes from a build-time macro, and initTestCase checks that the
// program exists before any test starts it.
const QString Peer = QStringLiteral(QUARRA_UI_HELPER_DIR "/ui_helper_watchdogpeer");

// A file that cannot be opened yields an empty list, so a missing starts or reports file compares
// as no records. SkipEmptyParts drops the piece after the final newline, so "1 watched\n2
// restarted watched\n" gives exactly two entries.
QStringList ReadLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

class WatchdogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void roleFromArguments_data();
    void roleFromArguments();
    void secondInstanceIsRefused_data();
    void secondInstanceIsRefused();
    void noWatchdogNoElevatedRestart();
    void watchdogLoop_data();
    void watchdogLoop();
    void logNeverWrittenThroughALink();
    void boxes_data();
    void boxes();
    void answersLikeAnyProgram_data();
    void answersLikeAnyProgram();

private:
    // Options that start the stand-in worker for scenario, with its records in work.
    WatchdogOptions Options(const QString& work, const QString& scenario, int waitMs) const;
    // This lies under the XDG_STATE_HOME that initTestCase points at m_state; watchdogLoop
    // requires WatchdogOptions::Defaults to arrive at this same path.
    QString LogPath() const { return m_state.path() + QStringLiteral("/quarra/vexalog.log"); }

    // Each temporary folder is removed with the test object, taking the locks, log and per-row
    // records of the run with it.
    QTemporaryDir m_runtime;
    QTemporaryDir m_state;
    QTemporaryDir m_work;
};

void WatchdogTest::initTestCase() {
    QVERIFY(m_runtime.isValid() && m_state.isValid() && m_work.isValid());
    // Locks, logs and the shared block of this run stay away from the user's.
    qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", m_state.path().toLocal8Bit());
    // Without the helper, every test that starts it would only fail later by timeout.
    QVERIFY(QFile::exists(Peer));
}

// The program name is prepended by roleFromArguments, so each list here is what follows it. Only
// an exact, case-sensitive first argument selects a role: "-run x" is a worker, but "x -run",
// "-run " and "-RUN" are invalid.
void WatchdogTest::roleFromArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<ProcessRole>("role");
    QTest::newRow("none") << QStringList{} << ProcessRole::Watchdog;
    QTest::newRow("-run") << QStringList{"-run"} << ProcessRole::Worker;
    QTest::newRow("-report") << QStringList{"-report"} << ProcessRole::Reporter;
    QTest::newRow("-run, more") << QStringList{"-run", "x"} << ProcessRole::Worker;
    QTest::newRow("-RUN") << QStringList{"-RUN"} << ProcessRole::Invalid;
    QTest::newRow("-Report") << QStringList{"-Report"} << ProcessRole::Invalid;
    QTest::newRow("run") << QStringList{"run"} << ProcessRole::Invalid;
    QTest::newRow("-run ") << QStringList{"-run "} << ProcessRole::Invalid;
    QTest::newRow("-runx") << QStringList{"-runx"} << ProcessRole::Invalid;
    QTest::newRow("empty") << QStringList{""} << ProcessRole::Invalid;
    QTest::newRow("x, -run") << QStringList{"x", "-run"} << ProcessRole::Invalid;
    QTest::newRow("--help") << QStringList{"--help"} << ProcessRole::Help;
    QTest::newRow("-h") << QStringList{"-h"} << ProcessRole::Help;
    QTest::newRow("--version") << QStringList{"--version"} << ProcessRole::Version;
    QTest::newRow("--HELP") << QStringList{"--HELP"} << ProcessRole::Invalid;
}

void WatchdogTest::roleFromArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(ProcessRole, role);
    // argv[0] is the program name, as a real main receives it. The byte arrays stay alive and are
    // complete before any pointer into them is taken.
    std::vector<QByteArray> bytes{"quarra-photo"};
    for (const QString& argument : arguments) bytes.push_back(argument.toUtf8());
    std::vector<const char*> argv;
    for (const QByteArray& b : bytes) argv.push_back(b.constData());
    // The array ends with a null pointer, as C requires, while argc counts only the real entries.
    argv.push_back(nullptr);
    QCOMPARE(RoleFromArguments(static_cast<int>(bytes.size()), argv.data()), role);
}

void WatchdogTest::secondInstanceIsRefused_data() {
    QTest::addColumn<InstanceRole>("held");
    QTest::addColumn<InstanceRole>("other");
    QTest::newRow("watchdog") << InstanceRole::Watchdog << InstanceRole::Worker;
    QTest::newRow("worker") << InstanceRole::Worker << InstanceRole::Watchdog;
}

void WatchdogTest::secondInstanceIsRefused() {
    QFETCH(InstanceRole, held);
    QFETCH(InstanceRole, other);
    QProcess first;
    // The first peer takes the lock for the held role. The test waits for its "held" line before
    // probing.
    first.start(Peer, {"hold", held == InstanceRole::Watchdog ? "watchdog" : "worker"});
    QVERIFY(first.waitForReadyRead(30000));
    QCOMPARE(first.readLine().trimmed(), QByteArray("held"));

    // A lock held by another process is refused here.
    QVERIFY(!AcquireInstanceLock(held));
    // The two roles do not exclude each other.
    QVERIFY(AcquireInstanceLock(other));
    ReleaseInstanceLock(other);

    // Closing the peer's input ends its read loop, so it exits and its lock becomes free.
    first.closeWriteChannel();
    QVERIFY(first.waitForFinished(30000));
    QVERIFY(AcquireInstanceLock(held));
    QVERIFY(AcquireInstanceLock(held));  // kept, not taken twice

    // This process now holds the lock, so a fresh peer must report "refused".
    QProcess second;
    second.start(Peer, {"hold", held == InstanceRole::Watchdog ? "watchdog" : "worker"});
    QVERIFY(second.waitForReadyRead(30000));
    QCOMPARE(second.readLine().trimmed(), QByteArray("refused"));
    second.closeWriteChannel();
    QVERIFY(second.waitForFinished(30000));
    // Releasing the lock here leaves it free for the next data row and the later tests.
    ReleaseInstanceLock(held);
}

// The test process is not started by a watchdog, so the descriptor variable is absent and an
// elevated restart cannot be requested.
void WatchdogTest::noWatchdogNoElevatedRestart() {
    QVERIFY(qgetenv(WatchdogFdVariable).isEmpty());
    QVERIFY(!HasWatchdog());
    QVERIFY(!RequestElevatedRestart());
}

// The block name carries the process id, so concurrent test runs use different shared log blocks.
// The worker arguments follow the peer's "worker <dir> <scenario> <log block>" form. The elevated
// command adds "elevated", which the peer reads as its sixth argument.
WatchdogOptions WatchdogTest::Options(const QString& workPath, const QString& scenario, int waitMs) const {
    WatchdogOptions options = WatchdogOptions::Defaults();
    const std::string peer = Peer.toStdString();
    const std::string work = workPath.toStdString();
    options.logBlockName = "/quarra-watchdog-test-" + std::to_string(::getpid());
    options.workerCommand = {peer, "worker", work, scenario.toStdString(), options.logBlockName};
    options.elevatedCommand = options.workerCommand;
    options.elevatedCommand.push_back("elevated");
    options.reporterCommand = {peer, "reporter", work};
    options.wait = std::chrono::milliseconds(waitMs);
    return options;
}

void WatchdogTest::watchdogLoop_data() {
    QTest::addColumn<QString>("scenario");
    // A long wait where the scenario needs its events to come in the first wake-up.
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<WatchdogOutcome>("outcome");
    // Each starts line is built by the peer: the start number, "restarted" when the restart
    // variable is set, "watched" under a watchdog, and "elevated". For example, crash-then-exit
    // raises SIGSEGV on start 1, and start 2 returns 0, giving two lines and WorkerEnded.
    const QStringList once{"1 watched"};
    const QStringList restarted{"1 watched", "2 restarted watched"};
    QTest::newRow("ends normally") << "exit" << 100 << once << WatchdogOutcome::WorkerEnded;
    QTest::newRow("killed, no crash") << "killed" << 100 << once << WatchdogOutcome::WorkerEnded;
    QTest::newRow("crash, then ends") << "crash-then-exit" << 100 << restarted << WatchdogOutcome::WorkerEnded;
    QTest::newRow("crash without event") << "silent" << 100 << restarted << WatchdogOutcome::WorkerEnded;
    // In crash-twice, the second start waits until the watchdog has saved the log and then aborts.
    // That is a crash after a restart, so the reporter is started.
    QTest::newRow("crash after restart") << "crash-twice" << 100 << restarted << WatchdogOutcome::ReporterStarted;
    // crash-early sends a crash event by hand and then exits normally. crash-early-twice follows
    // the event with SIGBUS, and only that second case ends with the reporter.
    QTest::newRow("crash at once after restart")
        << "crash-early" << 60000 << restarted << WatchdogOutcome::WorkerEnded;
    QTest::newRow("second crash after restart")
        << "crash-early-twice" << 60000 << restarted << WatchdogOutcome::ReporterStarted;
    // The elevated start is recorded as "elevated" without "restarted". When elevation is refused,
    // the elevated command exits 126 before recording anything, so the second recorded start is a
    // plain watched one.
    QTest::newRow("elevated restart")
        << "elevate" << 100 << QStringList{"1 watched", "2 watched elevated"} << WatchdogOutcome::WorkerEnded;
    QTest::newRow("elevation refused")
        << "elevate-refused" << 100 << QStringList{"1 watched", "2 watched"} << WatchdogOutcome::WorkerEnded;
}

void WatchdogTest::watchdogLoop() {
    QFETCH(QString, scenario);
    QFETCH(int, waitMs);
    QFETCH(QStringList, starts);
    QFETCH(WatchdogOutcome, outcome);
    // A folder of its own, so that a reporter started late cannot record into another row.
    QTemporaryDir work(m_work.filePath(QStringLiteral("row-XXXXXX")));
    QVERIFY(work.isValid());
    const QString startsPath = work.filePath("starts");
    const QString reportsPath = work.filePath("reports");
    // Removing the log first makes the content check below reflect only this row's workers.
    QFile::remove(LogPath());

    const WatchdogOptions options = Options(work.path(), scenario, waitMs);
    QCOMPARE(QString::fromStdString(options.logFilePath), LogPath());
    QCOMPARE(RunWatchdog(options), outcome);
    QCOMPARE(ReadLines(startsPath), starts);
    if (outcome == WatchdogOutcome::ReporterStarted)
        QTRY_COMPARE_WITH_TIMEOUT(ReadLines(reportsPath), QStringList{"report"}, 30000);
    else
        QVERIFY(!QFile::exists(reportsPath));

    // Each save makes the file anew: it holds what the last worker wrote.
    QFile log(LogPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Only the last worker's line survives, so the number in it equals the count of starts:
    // "worker start 2\r\n" for the restarted rows.
    QCOMPARE(log.readAll(), QStringLiteral("worker start %1\r\n").arg(starts.size()).toUtf8());
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(LogPath()).constData(), &info), 0);
    // Owner read and write only, whatever the process umask would allow.
    QCOMPARE(info.st_mode & 0777, 0600u);
}

// A symbolic link is planted at the log path, aimed at a file holding "kept". After a normal run,
// the target must still hold exactly those bytes.
void WatchdogTest::logNeverWrittenThroughALink() {
    const QString target = m_work.filePath("target");
    QFile::remove(target);
    QFile::remove(LogPath());
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    QVERIFY(QFile::link(target, LogPath()));
    // Clearing the starts record makes the comparison below count only this run.
    QFile::remove(m_work.filePath("starts"));
    QCOMPARE(RunWatchdog(Options(m_work.path(), "exit", 100)), WatchdogOutcome::WorkerEnded);
    QCOMPARE(ReadLines(m_work.filePath("starts")), QStringList{"1 watched"});
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("kept"));
    // Removing the log or link here leaves later tests a fresh path.
    QFile::remove(LogPath());
}

void WatchdogTest::boxes_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("text");
    // The peer replaces each newline in the box text with "|", so "||" stands for the two line
    // breaks between the sentences.
    QTest::newRow("reporter") << "reporter-box"
                              << "Quarra Photo Recovery stopped unexpectedly.||What it wrote last is kept in " +
                                     LogPath() + ".";
    QTest::newRow("already running") << "information" << "This program is already running!";
}

// The reporter and the watchdog's information box, in their own processes (each makes its
// QApplication), captioned with the product name.
void WatchdogTest::boxes() {
    QFETCH(QString, mode);
    QFETCH(QString, text);
    QProcess process;
    process.start(Peer, {mode});
    // The peer's startup timer closes the box itself, which lets the process finish without any
    // user.
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    // value() returns an empty string past the end, so short output fails the comparison rather
    // than indexing out of range.
    QCOMPARE(lines.value(0), QStringLiteral("Quarra Photo Recovery"));
    QCOMPARE(lines.value(1), text);
}

void WatchdogTest::answersLikeAnyProgram_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("--help") << "--help" << 0 << "Usage: quarra-photo [--help | --version]" << "";
    QTest::newRow("-h") << "-h" << 0 << "Usage: quarra-photo [--help | --version]" << "";
    // QUARRA_VERSION_TEXT is a string literal joined to the prefix at compile time.
    QTest::newRow("--version") << "--version" << 0 << "quarra-photo " QUARRA_VERSION_TEXT << "";
    QTest::newRow("unknown") << "--frobnicate" << 2 << ""
                             << "quarra-photo: unknown argument '--frobnicate'";
}

// The program itself, with no window and no watchdog: it answers on its streams and exits.
void WatchdogTest::answersLikeAnyProgram() {
    QFETCH(QString, argument);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess process;
    // QUARRA_PROGRAM is the built program's path, given by the build.
    process.start(QStringLiteral(QUARRA_PROGRAM), {argument});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QString printed = QString::fromUtf8(process.readAllStandardOutput());
    const QString complained = QString::fromUtf8(process.readAllStandardError());
    // An empty expectation demands that the stream stay silent. Otherwise, only the start must
    // match, which allows trailing text such as a newline or further usage lines.
    QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
    QVERIFY2(err.isEmpty() ? complained.isEmpty() : complained.startsWith(err), qPrintable(complained));
}

QTEST_GUILESS_MAIN(WatchdogTest)
#include "WatchdogTest.moc"
