// The frame of the desktop program: the page stack, the wizard buttons, the drive list, the
// messages of the drive page, the language switch and a whole scan of a card image.
#include <cerrno>
#include <cstdlib>

#include <QAbstractButton>
#include <QApplication>
#include <QRegularExpression>
#include <map>
#include <QDir>
#include <QFileInfo>
#include <thread>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "model/FileTypeTable.h"
#include "model/TreeFixture.h"
#include "model/SearchSettings.h"
#include "ui/DriveListView.h"
#include "ui/DrivePage.h"
#include "ui/FileBrowserPage.h"
#include "ui/Icons.h"
#include "ui/LanguageSwitch.h"
#include "ui/Messages.h"
#include "ui/Mnemonics.h"
#include "ui/IntelligentSearchingDialog.h"
#include "ui/DIRBuildCallbacks.h"
#include "ui/LanguageTable.h"
#include "ui/PhotoMainFrame.h"
#include "ui/QtTranslations.h"
#include "ui/RecModeController.h"
#include "ui/ProcessRoles.h"
#include "ui/RunningInstance.h"
#include "ui/TitleHead.h"
#include "ui/UiStrings.h"
#include "ui/WizardBtnGroup.h"

using namespace quarra;

namespace {

struct Message {
    MessageKind kind;
    QString text;
};

// Answers every message box and keeps what it was asked.
struct MessageRecorder {
    std::vector<Message> messages;
    bool answer = false;
    MessageRecorder() {
        SetMessageHandler([this](MessageKind kind, const QString& text) {
            messages.push_back({kind, text});
            return answer;
        });
    }
    ~MessageRecorder() { SetMessageHandler(nullptr); }
};

class TestPage : public CBasePage {
public:
    explicit TestPage(QWidget* parent, bool canLeave = true) : CBasePage(parent), m_canLeave(canLeave) {}
    bool CanLeavePage() override { return m_canLeave; }

private:
    bool m_canLeave;
};

DiskPartition Partition(uint64_t first, uint64_t count, int type, const char16_t* label) {
    DiskPartition p;
    p.firstSector = first;
    p.sectorCount = count;
    p.fileSystemType = type;
    p.label = label;
    return p;
}

// A SATA disk with two volumes, a USB stick with one, and a card reader this user may not read.
void FakeMachine(DeviceList& list, std::vector<std::unique_ptr<IDynamicDevice>>&) {
    EnumeratedDisk sata;
    sata.name = "sda";
    sata.identity.busType = 11;
    sata.displayName = "ATA  Disk  SATA";
    sata.sysfsSectorCount = 1000000;
    sata.partitions.push_back(Partition(2048, 200000, 2, u"BOOT"));
    sata.partitions.push_back(Partition(202048, 700000, 3, u""));
    list.disks.push_back(std::move(sata));
    EnumeratedDisk usb;
    usb.name = "sdb";
    usb.identity.busType = BusTypeUsb;
    usb.displayName = "Stick  USB";
    usb.sysfsSectorCount = 60000;
    usb.partitions.push_back(Partition(2048, 57000, 8, u"CAMERA"));
    list.disks.push_back(std::move(usb));
    EnumeratedDisk reader;
    reader.name = "sdc";
    reader.identity.busType = BusTypeUsb;
    reader.sysfsSectorCount = 30000;
    reader.openError = EACCES;
    list.disks.push_back(std::move(reader));
}

DrivePageHooks FakeHooks() {
    DrivePageHooks hooks = DefaultDrivePageHooks();
    hooks.enumerate = FakeMachine;
    hooks.isAdministrator = [] { return false; };
    hooks.openAsAdministrator = [] { return QStringLiteral("no pkexec here"); };
    hooks.openAddress = [](const QString&) {};
    return hooks;
}

CPhotoPartiPage* DrivePageOf(CPhotoMainFrame& frame) {
    return qobject_cast<CPhotoPartiPage*>(frame.Controller().TopPage());
}

// The disks are listed on a thread of their own; the page takes them from the event loop.
bool DrivesListed(CPhotoMainFrame& frame) {
    return QTest::qWaitFor([&] { return DrivePageOf(frame) && !DrivePageOf(frame)->IsReading(); }, 10'000);
}

void SettleDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// What is wrong with the buttons a person sees in window: two with the same text, two with the
// same Alt+letter, a button without one.
QStringList ButtonClashes(QWidget& window) {
    QStringList clashes;
    std::map<QString, QString> texts;
    std::map<QChar, QString> letters;
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->objectName() == QStringLiteral("languageButton")) continue;
        const QString plain = PlainButtonText(button->text());
        if (plain.isEmpty()) continue;
        if (!texts.emplace(plain.toCaseFolded(), plain).second) clashes << QStringLiteral("text ") + plain;
        const qsizetype marker = button->text().indexOf(QRegularExpression(QStringLiteral("&[^&]")));
        if (marker < 0) {
            clashes << QStringLiteral("no letter ") + plain;
            continue;
        }
        const QChar letter = button->text()[marker + 1].toUpper();
        if (!letters.emplace(letter, plain).second)
            clashes << QStringLiteral("letter %1 of %2 and %3").arg(letter).arg(letters[letter], plain);
    }
    return clashes;
}

bool Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_settings;

private slots:
    void initTestCase() {
        // The program's own settings key, kept in a folder of this test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
        QCoreApplication::setOrganizationName(QStringLiteral("Quarra"));
        QCoreApplication::setApplicationName(QStringLiteral("QuarraPhoto"));
        QSettings().clear();
        InitUiResources();
    }
    void cleanup() {
        SwitchLanguage(9, false);
        QSettings().clear();
    }

    void pageStackOwnsItsPages() {
        CPhotoMainFrame frame([](CPhotoMainFrame& f) { return new TestPage(&f); });
        frame.show();
        CDRRecModeController& controller = frame.Controller();
        QPointer<CBasePage> bottom = controller.TopPage();
        auto* second = new TestPage(&frame);
        auto* third = new TestPage(&frame);
        controller.PushPage(second);
        controller.PushPage(third);
        QCOMPARE(controller.PageCount(), 3);
        QVERIFY(third->isVisibleTo(&frame) && !second->isVisibleTo(&frame));
        QCOMPARE(third->geometry(), frame.contentsRect());

        QPointer<CBasePage> popped = third;
        controller.PopPage();
        SettleDeletes();
        QVERIFY(popped.isNull());
        QCOMPARE(controller.TopPage(), second);
        QVERIFY(second->isVisibleTo(&frame));

        QPointer<CBasePage> above = second;
        controller.PushPage(new TestPage(&frame));
        controller.GoHome();
        SettleDeletes();
        QVERIFY(above.isNull());
        QCOMPARE(controller.PageCount(), 1);
        // The bottom page never leaves by Back.
        controller.PopPage();
        SettleDeletes();
        QCOMPARE(controller.TopPage(), bottom.data());

        frame.resize(900, 700);
        QCOMPARE(bottom->size(), QSize(900, 700));
    }

    void closingAsksTheShownPage() {
        CPhotoMainFrame frame([](CPhotoMainFrame& f) { return new TestPage(&f, false); });
        frame.show();
        QVERIFY(!frame.close());
        QVERIFY(frame.isVisible());
        frame.Controller().PushPage(new TestPage(&frame, true));
        QVERIFY(frame.close());
        QCOMPARE(frame.minimumSize(), QSize(610, 480));
        QVERIFY(frame.windowTitle().startsWith(QStringLiteral("Quarra Photo Recovery ")));
    }

    void digitalMediaModeCarvesPicturesVideoAndAudio() {
        CPhotoMainFrame frame([](CPhotoMainFrame& f) { return new TestPage(&f); });
        std::vector<int> expected;
        GetFileTypeTable().AppendGroupTypes(FileGroupGraphics, expected);
        GetFileTypeTable().AppendGroupTypes(FileGroupMultimedia, expected);
        QCOMPARE(GetSearchSettings().RawTypeSelection, expected);
        QCOMPARE(frame.Controller().ModeIndex(), 3);
        QCOMPARE(frame.Controller().ModeTitle(), QStringLiteral("Quarra Photo Recovery"));
        // Set twice, the list does not grow.
        frame.Controller().SetMode(3);
        QCOMPARE(GetSearchSettings().RawTypeSelection, expected);
    }

    void wizardButtonsFollowThePageSize_data() {
        QTest::addColumn<QSize>("page");
        QTest::newRow("800x600") << QSize(800, 600);
        QTest::newRow("610x480") << QSize(610, 480);
        QTest::newRow("1200x900") << QSize(1200, 900);
    }
    void wizardButtonsFollowThePageSize() {
        QFETCH(QSize, page);
        const QSize b(75, 24);
        QCOMPARE(CWizardBtnGroup::Position(CWizardBtnGroup::CmdNext, page, b), QPoint(page.width() - 105, page.height() - 36));
        QCOMPARE(CWizardBtnGroup::Position(CWizardBtnGroup::CmdBack, page, b), QPoint(page.width() - 182, page.height() - 36));
        QCOMPARE(CWizardBtnGroup::Position(CWizardBtnGroup::CmdHome, page, b), QPoint(page.width() - 269, page.height() - 36));
        QCOMPARE(CWizardBtnGroup::Position(CWizardBtnGroup::CmdUpdate, page, b), QPoint(6, page.height() - 36));
        QCOMPARE(CWizardBtnGroup::Position(CWizardBtnGroup::CmdHelp, page, b), QPoint(83, page.height() - 36));

        CPhotoMainFrame frame([](CPhotoMainFrame& f) { return new TestPage(&f); });
        frame.show();
        frame.resize(page);
        CBasePage* shown = frame.Controller().TopPage();
        QPushButton* next = shown->Buttons()->Button(CWizardBtnGroup::CmdNext);
        QPushButton* back = shown->Buttons()->Button(CWizardBtnGroup::CmdBack);
        QCOMPARE(next->geometry().right() + 1, page.width() - 30);
        QCOMPARE(back->geometry().right() + 1 + 2, next->geometry().left());
        QCOMPARE(next->geometry().bottom() + 1, page.height() - 36 + 24);
        QVERIFY(!shown->Buttons()->Button(CWizardBtnGroup::CmdHome)->isVisibleTo(shown));
    }

    void driveListGroupsDisksAndTheirVolumes() {
        CPhotoMainFrame frame([](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, FakeHooks()); });
        QVERIFY(DrivesListed(frame));
        const FileTypeRecvListModel* model = DrivePageOf(frame)->Model();
        QVERIFY(model);
        struct Expected {
            const char* name;
            bool group;
            int icon;
            uint64_t bytes;
        };
        const Expected rows[] = {
            {"ATA  Disk  SATA", true, 3, 1000000ull * 512}, {"BOOT (FAT32)", false, 0, 200000ull * 512},
            {"Partition 2 (NTFS)", false, 0, 700000ull * 512}, {"Stick  USB", true, 1, 60000ull * 512},
            {"CAMERA (exFAT)", false, 1, 57000ull * 512}, {"Unknown disk", true, 1, 30000ull * 512},
        };
        QCOMPARE(model->GetRowCount(), int(std::size(rows)));
        for (int i = 0; i < model->GetRowCount(); ++i) {
            QCOMPARE(QString::fromStdString(model->GetCellText(i, 0)), QString::fromLatin1(rows[i].name));
            QCOMPARE(model->IsGroupRow(i), rows[i].group);
            QCOMPARE(model->GetRowIcon(i), rows[i].icon);
            QCOMPARE(model->GetCellNumber(i, 1), rows[i].bytes);
        }
        QCOMPARE(model->Row(2)->source, std::string("/dev/sda:2"));
        QVERIFY(model->Row(1)->information.find("/dev/sda1") != std::string::npos);
        // The disk that cannot be read says why, lists no volumes and brings the offer to restart.
        QCOMPARE(QString::fromStdString(model->GetCellText(5, 2)),
                 QStringLiteral("Cannot be read: No permission to read this drive."));
        QVERIFY(DrivePageOf(frame)->AdministratorButton()->isVisibleTo(DrivePageOf(frame)));
        // Column titles and the capacity column's text.
        auto* adapter = DrivePageOf(frame)->List()->Adapter();
        QCOMPARE(adapter->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Drive"));
        QCOMPARE(adapter->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Capacity"));
        QCOMPARE(adapter->data(adapter->index(3, 1), Qt::DisplayRole).toString(), QStringLiteral("29.30 MB"));
    }

    void drivePageNextNeedsAReadableSelection() {
        MessageRecorder recorder;
        int restarts = 0;
        std::vector<std::string> scanned;
        DrivePageHooks hooks = FakeHooks();
        hooks.openAsAdministrator = [&] {
            ++restarts;
            return QStringLiteral("pkexec is not installed.");
        };
        hooks.runScan = [&](const std::string& source, QWidget*) {
            scanned.push_back(source);
            return ScanRunOutcome{ScanRunOutcome::Cancelled, nullptr, {}};
        };
        CPhotoMainFrame frame([&](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, hooks); });
        frame.show();
        QVERIFY(DrivesListed(frame));
        CPhotoPartiPage* page = DrivePageOf(frame);
        QVERIFY(!page->Buttons()->Button(CWizardBtnGroup::CmdBack)->isEnabled());

        page->OnNext();
        QCOMPARE(recorder.messages.size(), size_t(1));
        QCOMPARE(recorder.messages[0].kind, MessageKind::Warning);
        QCOMPARE(recorder.messages[0].text, QStringLiteral("Please select the drive you want to recover."));

        // The unreadable reader: asked whether to restart; No restarts nothing, Yes asks for it.
        page->List()->setCurrentIndex(page->List()->model()->index(5, 0));
        page->OnNext();
        QCOMPARE(recorder.messages.back().kind, MessageKind::Question);
        QCOMPARE(restarts, 0);
        recorder.answer = true;
        page->OnNext();
        QCOMPARE(restarts, 1);
        QVERIFY(scanned.empty());
        // The restart could not happen: the window stays and says why.
        QCOMPARE(recorder.messages.back().kind, MessageKind::Error);
        QCOMPARE(recorder.messages.back().text, QStringLiteral("Could not open as administrator: pkexec is not installed."));
        QVERIFY(frame.isVisible());
        // A worker the watchdog started again without the rights hears why, once.
        qputenv(ElevationFailedVariable, "refused");
        QCOMPARE(TakeElevationFailure(), UiText(StrElevationRefused));
        QVERIFY(TakeElevationFailure().isEmpty());

        // A readable volume is scanned by its source; a cancelled scan leaves the page as it was.
        page->List()->setCurrentIndex(page->List()->model()->index(4, 0));
        page->OnNext();
        QCOMPARE(scanned, std::vector<std::string>{"/dev/sdb:1"});
        QCOMPARE(frame.Controller().PageCount(), 1);

        // No tree, or a tree without children: "No files found" with advice, the page stays.
        const QString noFiles = QStringLiteral("No files found\n\n") + UiText(StrNoFilesAdvice);
        const size_t before = recorder.messages.size();
        page->OnTreeBuilt(nullptr);
        QCOMPARE(recorder.messages.size(), before + 1);
        QCOMPARE(recorder.messages.back().text, noFiles);
        QCOMPARE(frame.Controller().PageCount(), 1);

    }

    void languageSwitchRebuildsThePageOrChangesNothing() {
        MessageRecorder recorder;
        QTemporaryDir tables;
        QVERIFY(QFile::copy(QStringLiteral(QUARRA_SOURCE_DIR "/src/ui/lang/147.xml"), tables.filePath(QStringLiteral("147.xml"))));
        qputenv("QUARRA_LANG_DIR", tables.path().toLocal8Bit());
        CPhotoMainFrame frame([](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, FakeHooks()); });
        QPointer<CPhotoPartiPage> english = DrivePageOf(frame);

        // Polish has no table here: the button shows PL, everything else stays English.
        english->OnLanguageCommand(21);
        QCOMPARE(recorder.messages.back().text, QStringLiteral("Set locale failed."));
        QCOMPARE(DrivePageOf(frame), english.data());
        QVERIFY(english->Header()->LanguageButton()->text().startsWith(QStringLiteral("PL")));
        QCOMPARE(PlainButtonText(english->Buttons()->Button(CWizardBtnGroup::CmdNext)->text()), QStringLiteral("Next >"));
        QVERIFY(!QSettings().contains(QStringLiteral("nSelectLang")));

        // German: a new page in German takes the old one's place, and the choice is kept.
        english->OnLanguageCommand(7);
        SettleDeletes();
        QVERIFY(english.isNull());
        CPhotoPartiPage* german = DrivePageOf(frame);
        QCOMPARE(frame.Controller().PageCount(), 1);
        QVERIFY(german->Header()->LanguageButton()->text().startsWith(QStringLiteral("DE")));
        QCOMPARE(PlainButtonText(german->Buttons()->Button(CWizardBtnGroup::CmdNext)->text()), QStringLiteral("Weiter >"));
        QCOMPARE(QSettings().value(QStringLiteral("nSelectLang")).toInt(), 7);
        // Qt's own button texts follow (Debian's Qt translations are installed with the program's dependencies).
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Ja"));
        qunsetenv("QUARRA_LANG_DIR");

        // "+Add Your Lang." opens the translation page and changes nothing else.
        QString opened;
        DrivePageHooks hooks = FakeHooks();
        hooks.openAddress = [&](const QString& address) { opened = address; };
        CPhotoMainFrame second([&](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, hooks); });
        DrivePageOf(second)->OnLanguageCommand(127);
        QVERIFY(opened.startsWith(QStringLiteral("https://")));
    }

    // A card that takes long to answer: the list says so and the window goes on working; Refresh waits
    // for the listing it started, and a listing a newer one overtook is dropped.
    void slowDrivesDoNotStopTheWindow() {
        std::mutex lock;
        std::condition_variable wake;
        bool release = false;
        std::atomic<int> listings{0};
        DrivePageHooks hooks = FakeHooks();
        hooks.enumerate = [&](DeviceList& list, std::vector<std::unique_ptr<IDynamicDevice>>& owner) {
            ++listings;
            std::unique_lock held(lock);
            wake.wait(held, [&] { return release; });
            FakeMachine(list, owner);
        };
        auto* frame = new CPhotoMainFrame([&](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, hooks); });
        frame->show();
        CPhotoPartiPage* page = DrivePageOf(*frame);
        QVERIFY(page->IsReading());
        QCOMPARE(page->Model()->GetRowCount(), 1);
        QCOMPARE(QString::fromStdString(page->Model()->GetCellText(0, 0)), QStringLiteral("Reading drives..."));
        QCOMPARE(page->Model()->GetRowIcon(0), -1);
        QPushButton* refresh = nullptr;
        for (QPushButton* b : page->Body()->findChildren<QPushButton*>())
            if (PlainButtonText(b->text()) == UiText(StrRefresh)) refresh = b;
        QVERIFY(refresh && !refresh->isEnabled());

        // The event loop runs while the thread waits: a timer fires, and Next on the placeholder
        // asks for a drive instead of scanning nothing.
        bool fired = false;
        QTimer::singleShot(10, [&] { fired = true; });
        QTRY_VERIFY(fired);
        MessageRecorder recorder;
        page->List()->setCurrentIndex(page->List()->model()->index(0, 0));
        page->OnNext();
        QCOMPARE(recorder.messages.back().text, UiText(StrSelectDriveWarning));

        {
            std::lock_guard held(lock);
            release = true;
        }
        wake.notify_all();
        QVERIFY(DrivesListed(*frame));
        QCOMPARE(page->Model()->GetRowCount(), 6);
        QVERIFY(refresh->isEnabled());
        QCOMPARE(listings.load(), 1);

        // A page closed while its listing runs takes nothing from it when it ends.
        {
            std::lock_guard held(lock);
            release = false;
        }
        page->Refresh();
        QTRY_COMPARE(listings.load(), 2);
        delete frame;
        {
            std::lock_guard held(lock);
            release = true;
        }
        wake.notify_all();
        QTest::qWait(50);
    }

    // Keys do what they do elsewhere on the desktop: Tab follows the page, Enter on the list is Next.
    void keyboardFollowsThePage() {
        std::vector<std::string> scanned;
        DrivePageHooks hooks = FakeHooks();
        hooks.runScan = [&](const std::string& source, QWidget*) {
            scanned.push_back(source);
            return ScanRunOutcome{ScanRunOutcome::Cancelled, nullptr, {}};
        };
        CPhotoMainFrame frame([&](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, hooks); });
        frame.show();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        QVERIFY(DrivesListed(frame));
        CPhotoPartiPage* page = DrivePageOf(frame);
        QCOMPARE(QApplication::focusWidget(), page->List());

        QStringList order;
        QWidget* at = page->List();
        for (int i = 0; i < 8; ++i) {
            at = at->nextInFocusChain();
            while (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisibleTo(&frame) || !at->isEnabled())
                at = at->nextInFocusChain();
            if (auto* button = qobject_cast<QAbstractButton*>(at))
                order << PlainButtonText(button->text()).left(4);
            else
                order << at->objectName();
        }
        // Advanced Settings and Back are disabled here, so Tab passes them.
        QCOMPARE(order, QStringList({"Open", "Open", "Refr", "Upda", "Help", "Next", "EN \u25BE", "driveList"}));

        page->List()->setCurrentIndex(page->List()->model()->index(4, 0));
        QTest::keyClick(page->List(), Qt::Key_Return);
        QCOMPARE(scanned, std::vector<std::string>{"/dev/sdb:1"});
    }

    // The drive chosen before a language switch is still chosen after it.
    void languageSwitchKeepsTheSelection() {
        QTemporaryDir tables;
        QVERIFY(QFile::copy(QStringLiteral(QUARRA_SOURCE_DIR "/src/ui/lang/147.xml"), tables.filePath(QStringLiteral("147.xml"))));
        qputenv("QUARRA_LANG_DIR", tables.path().toLocal8Bit());
        CPhotoMainFrame frame([](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, FakeHooks()); });
        QVERIFY(DrivesListed(frame));
        DrivePageOf(frame)->List()->setCurrentIndex(DrivePageOf(frame)->List()->model()->index(4, 0));
        QCOMPARE(DrivePageOf(frame)->SelectedSource(), std::string("/dev/sdb:1"));
        DrivePageOf(frame)->OnLanguageCommand(7);
        SettleDeletes();
        QVERIFY(DrivesListed(frame));
        QCOMPARE(DrivePageOf(frame)->SelectedSource(), std::string("/dev/sdb:1"));
        qunsetenv("QUARRA_LANG_DIR");
    }

    // In every language of the menu, the drive page and the two progress dialogs show no two buttons
    // with one text and give each button an Alt+letter of its own.
    void buttonsAreTellableApartInEveryLanguage_data() {
        QTest::addColumn<int>("command");
        for (const LanguageRow& row : LanguageTable()) QTest::newRow(row.code) << row.command;
    }
    void buttonsAreTellableApartInEveryLanguage() {
        QFETCH(int, command);
        QVERIFY(SwitchLanguage(command, false).ok);
        test::TreeOwner owner{new CFileSystemNode};
        test::AddFile(test::AddFileSystem(owner.root, FsTypeFat32), u"IMG_0001.JPG", 10);
        DrivePageHooks hooks = FakeHooks();
        CPhotoMainFrame frame([&](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, hooks); });
        frame.show();
        QVERIFY(DrivesListed(frame));
        QVERIFY(DrivePageOf(frame)->AdministratorButton()->isVisibleTo(&frame));
        QCOMPARE(ButtonClashes(frame), QStringList());
        // The browser's tool bar and wizard buttons, also after the view was switched.
        auto* browser = new CPhotoFileBrowserPage(&frame, static_cast<CFileSystemNode*>(owner.root), nullptr);
        frame.Controller().PushPage(browser);
        QCOMPARE(ButtonClashes(frame), QStringList());
        browser->ToolButton(CPhotoFileBrowserPage::CmdThumbnail)->click();
        QCOMPARE(ButtonClashes(frame), QStringList());

        auto snapshot = [] {
            SessionProgress scanning;
            scanning.state = SessionState::Scanning;
            return scanning;
        };
        CIntelligentSearchingDialog scan(snapshot, [] {});
        scan.show();
        QCOMPARE(ButtonClashes(scan), QStringList());
        SessionBuildWatcher build(snapshot, [] {});
        build.show();
        QCOMPARE(ButtonClashes(build), QStringList());
    }

    // A second start finds the running window through its socket in the runtime folder and brings it
    // up; without a running window nothing answers.
    void secondStartRaisesTheWindow() {
        QTemporaryDir runtime;
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        QVERIFY(!RaiseRunningInstance());
        {
            QWidget window;
            window.showMinimized();
            QVERIFY(ListenForSecondStarts(&window));
            QCOMPARE(QFileInfo(RunningInstanceSocketName()).absolutePath(), runtime.path());
            std::atomic<int> answered{-1};
            std::thread second([&] { answered = RaiseRunningInstance() ? 1 : 0; });
            QTRY_VERIFY_WITH_TIMEOUT(answered.load() >= 0, 10'000);
            second.join();
            QCOMPARE(answered.load(), 1);
            QVERIFY(!(window.windowState() & Qt::WindowMinimized));
            QVERIFY(window.isVisible());
        }
        qputenv("XDG_RUNTIME_DIR", saved);
    }

    // A FAT card image made by the real tools, opened, scanned through the session with both dialogs,
    // shown in the found-files page, and Back again.
    void wholeScanOfACardImage() {
        QTemporaryDir work;
        const QString image = work.filePath(QStringLiteral("card.img"));
        const QString photo = QStringLiteral(QUARRA_SOURCE_DIR "/tests/data/raw/jfif_small.jpg");
        if (!Run(QStringLiteral("mkfs.fat"), {QStringLiteral("-C"), image, QStringLiteral("4096")}))
            QSKIP("mkfs.fat is missing");
        QVERIFY(Run(QStringLiteral("mmd"), {QStringLiteral("-i"), image, QStringLiteral("::DCIM")}));

        MessageRecorder recorder;
        DrivePageHooks hooks = FakeHooks();
        hooks.enumerate = [](DeviceList&, std::vector<std::unique_ptr<IDynamicDevice>>&) {};
        CPhotoMainFrame frame([&](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, hooks); });
        frame.show();
        QVERIFY(DrivesListed(frame));
        CPhotoPartiPage* page = DrivePageOf(frame);
        QVERIFY(!page->AddImage(work.filePath(QStringLiteral("missing.img")).toStdString()));
        QCOMPARE(recorder.messages.back().kind, MessageKind::Error);
        QVERIFY(page->AddImage(image.toStdString()));
        QCOMPARE(page->List()->CurrentRow(), 0);
        QCOMPARE(page->Model()->Row(0)->icon, int(DriveIconImage));

        // A card holding only an empty folder: no page of empty folders, but "No files found".
        page->OnNext();
        QVERIFY(recorder.messages.back().text.startsWith(QStringLiteral("No files found\n\n")));
        QCOMPARE(frame.Controller().PageCount(), 1);
        QVERIFY(!frame.Controller().Session());

        QVERIFY(Run(QStringLiteral("mcopy"), {QStringLiteral("-i"), image, photo, QStringLiteral("::DCIM/IMG_0001.JPG")}));
        const size_t before = recorder.messages.size();
        page->OnNext();
        QCOMPARE(recorder.messages.size(), before);
        QCOMPARE(frame.Controller().PageCount(), 2);
        auto* found = qobject_cast<CPhotoFileBrowserPage*>(frame.Controller().TopPage());
        QVERIFY(found);
        QAbstractItemModel* tree = found->Tree()->model();
        // Top: the volume; below it DCIM, whose contents the list shows: the photo.
        const QModelIndex volume = tree->index(0, 0);
        const QModelIndex dcim = tree->index(0, 0, volume);
        QCOMPARE(tree->data(dcim).toString(), QStringLiteral("DCIM"));
        QCOMPARE(tree->parent(dcim), volume);
        found->Tree()->setCurrentIndex(dcim);
        QCOMPARE(found->ListModel()->rowCount(), 1);
        QCOMPARE(found->ListModel()->data(found->ListModel()->index(0, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("IMG_0001.JPG"));
        QVERIFY(found->Buttons()->Button(CWizardBtnGroup::CmdBack)->isEnabled());

        // Back asks first, since the scan would be lost: No keeps the page and the session.
        recorder.answer = false;
        QTest::mouseClick(found->Buttons()->Button(CWizardBtnGroup::CmdBack), Qt::LeftButton);
        QCOMPARE(recorder.messages.back().kind, MessageKind::Question);
        QCOMPARE(recorder.messages.back().text, UiText(StrLeaveBrowser));
        QCOMPARE(frame.Controller().PageCount(), 2);
        QVERIFY(frame.Controller().Session());
        recorder.answer = true;
        QTest::mouseClick(found->Buttons()->Button(CWizardBtnGroup::CmdBack), Qt::LeftButton);
        SettleDeletes();
        QCOMPARE(frame.Controller().PageCount(), 1);
        QVERIFY(!frame.Controller().Session());
        QCOMPARE(DrivePageOf(frame), page);
    }
};

QTEST_MAIN(ShellTest)
#include "ShellTest.moc"
