// Saves a PNG of every page and dialog of quarra-photo, for people to look at: the drive page, the
// language menu, the scan and build progress dialogs (with and without details), the messages and
// the found-files page after a real scan of a card image, and the preview on each of its tabs. Run it
// under an X server (xvfb-run).
// Usage: quarra-photo-screenshots CARD_IMAGE OUTPUT_DIR [LANGUAGE_COMMAND...]
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <QFile>
#include <QTabWidget>

#include "model/FileNode.h"
#include "model/MyFileProperties.h"
#include "scanflow/ScanSession.h"
#include "storage/DeviceEnumerator.h"
#include "ui/DIRBuildCallbacks.h"
#include "ui/DRConfig.h"
#include "ui/DriveListView.h"
#include "ui/DrivePage.h"
#include "ui/FileBrowserPage.h"
#include "ui/Icons.h"
#include "ui/IntelligentSearchingDialog.h"
#include "ui/LanguageSwitch.h"
#include "ui/LanguageTable.h"
#include "ui/Messages.h"
#include "ui/PhotoMainFrame.h"
#include "ui/PreviewDialog.h"
#include "ui/QtTranslations.h"
#include "ui/RecModeController.h"
#include "ui/TitleHead.h"
#include "ui/UiStrings.h"

using namespace quarra;

namespace {

// Output directory from the command line; every picture is written directly inside it.
QString g_out;
// Set by main before each pass, for example "-<code>-800x600" from CurrentLanguageCode() and the
// window size, so passes for different languages and sizes never overwrite each other's files.
QString g_suffix;
// Counts only the pictures written; main exits with 1 when it stays at zero.
int g_saved = 0;

// Handles pending events first so the widget's latest show, resize or text change is painted
// before grab() copies it; a failed save is reported on stderr and not counted.
void Save(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    const QString path = g_out + QStringLiteral("/") + name + g_suffix + QStringLiteral(".png");
    if (widget->grab().save(path)) {
        ++g_saved;
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    }
}

// A machine to show: an internal disk with two volumes, and a card reader this user may not read.
void SampleMachine(DeviceList& list, std::vector<std::unique_ptr<IDynamicDevice>>&) {
    EnumeratedDisk internal;
    internal.name = "sda";
    internal.identity.busType = 11;
    internal.displayName = "ATA  Samsung SSD 870  SATA";
    internal.sysfsSectorCount = 976773168;
    // Each tuple is first sector, sector count, type and label; type 0 gives fileSystemType 2 and
    // any other gives 3, so EFI gets 2 and Windows gets 3.
    for (auto [first, count, type, label] : {std::tuple{2048ull, 1048576ull, 0, u"EFI"},
                                             std::tuple{1050624ull, 975720448ull, 3, u"Windows"}}) {
        DiskPartition p;
        p.firstSector = first;
        p.sectorCount = count;
        p.fileSystemType = type == 0 ? 2 : 3;
        p.label = label;
        internal.partitions.push_back(std::move(p));
    }
    list.disks.push_back(std::move(internal));
    EnumeratedDisk reader;
    reader.name = "sdb";
    reader.identity.busType = BusTypeUsb;
    reader.removable = true;
    reader.displayName = "Generic  SD/MMC Reader  USB";
    reader.sysfsSectorCount = 62333952;
    // A nonzero openError marks this disk as one the current user could not open.
    reader.openError = EACCES;
    list.disks.push_back(std::move(reader));
}

// A fixed mid-scan state: 48000 of 131072 sectors done, about 37 percent, with a few counters
// filled in for the details view.
SessionProgress ScanningSnapshot() {
    SessionProgress p;
    p.state = SessionState::Scanning;
    p.sectorsTotal = 131072;
    p.sectorsDone = 48000;
    p.statistics[ScanStatistics::RawFilesIdentified] = 7;
    p.statistics[ScanStatistics::TotalFilesFound] = 18;
    p.statistics[ScanStatistics::FATBootRecords] = 2;
    p.statistics[ScanStatistics::FATFolders] = 5;
    return p;
}

// Question boxes get Yes and No, all others only Ok; an extraId of 0 adds no informative text. The
// box is only shown and grabbed, never run, and is destroyed on return.
void SaveMessage(QMessageBox::Icon icon, int textId, const QString& name, int extraId = 0) {
    QMessageBox box(icon, Config().ProductName(), UiText(textId),
                    icon == QMessageBox::Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    if (extraId) box.setInformativeText(UiText(extraId));
    box.show();
    Save(&box, name);
}

void ShootLanguage(const QString& card, QSize size) {
    int64_t now = 0;
    // The dialogs read time through this lambda, which captures now by reference, so setting now
    // between polls makes time appear to pass.
    auto clock = [&now] { return now; };
    DrivePageHooks hooks = DefaultDrivePageHooks();
    // A slow card reader, so the list is seen while the disks are read.
    hooks.enumerate = [](DeviceList& list, std::vector<std::unique_ptr<IDynamicDevice>>& owner) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        SampleMachine(list, owner);
    };
    hooks.isAdministrator = [] { return false; };  // shows the offer to restart with more rights
    CPhotoMainFrame frame([&](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, hooks); });
    frame.resize(size);
    frame.show();
    // The factory above made the top page a CPhotoPartiPage, which makes this cast valid.
    auto* page = static_cast<CPhotoPartiPage*>(frame.Controller().TopPage());
    // Taken while the hooked enumeration is still sleeping its 500 ms, so the list shows the
    // reading state.
    Save(&frame, QStringLiteral("0-drive-page-reading"));
    while (page->IsReading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Adds the card image to the list; the row holding its path is looked up again before the
    // scan.
    page->AddImage(card.toStdString());
    Save(&frame, QStringLiteral("1-drive-page"));

    // The timer is armed before the click, so it still fires if the menu runs its own event loop;
    // it grabs the open popup and closes it.
    QTimer::singleShot(300, [] {
        if (QWidget* menu = QApplication::activePopupWidget()) {
            Save(menu, QStringLiteral("2-language-menu"));
            menu->close();
        }
    });
    page->Header()->LanguageButton()->click();

    SessionProgress snapshot = ScanningSnapshot();
    {
        CIntelligentSearchingDialog dialog([&] { return snapshot; }, [] {}, clock, &frame);
        dialog.show();
        dialog.PollProgress();
        // Moving now from 0 to 65000 between the two polls gives the dialog an elapsed time to
        // show.
        now = 65000;
        dialog.PollProgress();
        Save(&dialog, QStringLiteral("3-scan-progress"));
        dialog.ToggleDetails();
        Save(&dialog, QStringLiteral("4-scan-progress-details"));
        // Answering yes without a real question box lets AskToStop go straight to the cancelling
        // state.
        dialog.SetStopAsker([] { return true; });
        dialog.AskToStop();
        Save(&dialog, QStringLiteral("5-scan-cancelling"));
    }
    {
        SessionProgress building;
        building.state = SessionState::BuildingTrees;
        building.stageText = GetString(StrBuildingTree);
        building.stageRange = 100;
        building.stagePosition = 40;
        // Reset because the scan dialog block left now at 65000.
        now = 0;
        SessionBuildWatcher watcher([&] { return building; }, [] {}, clock, &frame);
        watcher.show();
        watcher.PollSession();
        now = 3723000;
        watcher.PollSession();
        Save(&watcher, QStringLiteral("6-build-progress"));
    }
    SaveMessage(QMessageBox::Warning, StrSelectDriveWarning, QStringLiteral("7-message-select-drive"));
    SaveMessage(QMessageBox::Question, StrStopSearching, QStringLiteral("8-message-stop-searching"), StrStopKeepsFound);
    SaveMessage(QMessageBox::Information, StrNoFilesFound, QStringLiteral("9-message-no-files"));
    SaveMessage(QMessageBox::Question, StrRestartAsAdministrator, QStringLiteral("10-message-administrator"));

    // A real scan of the card; the dialogs come and go by themselves.
    for (int row = 0; row < page->Model()->GetRowCount(); ++row)
        if (page->Model()->Row(row)->path == card.toStdString()) {
            // Selects the card's row; if no row matches, OnNext runs with whatever row is current.
            page->List()->setCurrentIndex(page->List()->model()->index(row, 0));
            break;
        }
    // Starts a real scan of the card image.
    page->OnNext();
    // The cast gives null when the top page is not the file browser, and all browser pictures are
    // then skipped.
    if (auto* browser = qobject_cast<CPhotoFileBrowserPage*>(frame.Controller().TopPage())) {
        // The grid of the volume, then DCIM/100CANON in the grid and in the list, then the legend.
        Save(&frame, QStringLiteral("11-browser-grid"));
        CFileNode* folder = browser->CurrentFolder();
        // Descends by display name; a name not found leaves folder unchanged, so the next name is
        // searched in the same folder.
        for (const char16_t* name : {u"DCIM", u"100CANON"}) {
            for (CFileNode* c = folder ? folder->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
                if (NodeDisplayName(c) == QString::fromUtf16(name)) {
                    browser->ShowFolder(c);
                    folder = c;
                    break;
                }
        }
        // Checks the first row so a checked item appears in the picture.
        browser->ListModel()->ToggleRowCheck(0);
        Save(&frame, QStringLiteral("11b-browser-grid-photos"));
        browser->SetThumbnailMode(false);
        Save(&frame, QStringLiteral("11c-browser-list"));
        // The legend is grabbed only when a child named statusStrip exists.
        if (QWidget* strip = browser->findChild<QWidget*>(QStringLiteral("statusStrip")))
            Save(strip, QStringLiteral("11d-browser-legend"));
    }
    frame.Controller().GoHome();
}

// The preview of a camera photo (Picture and Hex tabs) and of a web page (Text tab), from the test samples.
void ShootPreview(QSize size) {
    struct Sample {
        const char* path;
        const char* name;
        std::vector<std::pair<int, const char*>> tabs;
    };
    // Tab indices follow the comment above: 2 for Picture, 1 for Hex, 0 for Text. Paths are
    // relative to the working directory.
    const Sample samples[] = {{"tests/data/raw/canon_exif_jfif.jpg", "IMG_4711.JPG", {{2, "12-preview-picture"}, {1, "13-preview-hex"}}},
                              {"tests/data/document/epstool.htm", "epstool.htm", {{0, "14-preview-text"}}}};
    for (const Sample& sample : samples) {
        QFile file(QString::fromLatin1(sample.path));
        // A sample that cannot be opened is skipped without a message.
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        auto properties = std::make_unique<CMyFileProperties>();
        properties->SetName(QString::fromLatin1(sample.name).toStdU16String());
        properties->SetSize(uint64_t(bytes.size()));
        properties->SetValidMask(ValidMaskFileSystem);
        CFileNode node;
        node.SetFileProperties(std::move(properties));
        // Serves the file's bytes from memory; an offset at or past the end reads 0 bytes, and a
        // 1000-byte file read at offset 900 with length 512 returns 100.
        FileBytesReader reader = [&bytes](const CFileNode&, uint64_t offset, uint8_t* buffer, size_t length) -> int64_t {
            if (offset >= uint64_t(bytes.size())) return 0;
            const size_t n = std::min<size_t>(length, size_t(bytes.size() - offset));
            std::memcpy(buffer, bytes.constData() + offset, n);
            return int64_t(n);
        };
        PictureSource source(reader, node);
        // The picture is decoded once up front and handed to the dialog along with the same reader
        // and node.
        DRFilePreviewDlg dialog(nullptr, reader, node, DecodePicture(source, {}));
        dialog.resize(size);
        dialog.show();
        // Each listed tab is made current and then grabbed under its own name.
        for (const auto& [tab, name] : sample.tabs) {
            dialog.Tabs()->setCurrentIndex(tab);
            Save(&dialog, QString::fromLatin1(name));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: quarra-photo-screenshots CARD_IMAGE OUTPUT_DIR [LANGUAGE_COMMAND...]\n");
        return 2;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Quarra"));
    QCoreApplication::setApplicationName(QStringLiteral("QuarraPhotoScreenshots"));
    InitUiResources();
    const QString card = QString::fromLocal8Bit(argv[1]);
    g_out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(g_out);
    std::vector<int> languages;
    // atoi turns a non-numeric argument into 0, which SwitchLanguage then has to accept or reject.
    for (int i = 3; i < argc; ++i) languages.push_back(std::atoi(argv[i]));
    // With no language arguments only English is shot.
    if (languages.empty()) languages = {kEnglishCommand};
    for (int command : languages) {
        // One language that fails to load stops the whole run with exit code 1.
        if (!SwitchLanguage(command, false).ok) {
            std::fprintf(stderr, "language %d could not be loaded\n", command);
            return 1;
        }
        // Each language is shot at 800x600 and at the frame's minimum size.
        for (QSize size : {QSize(800, 600), QSize(CPhotoMainFrame::MinimumWidth, CPhotoMainFrame::MinimumHeight)}) {
            g_suffix = QStringLiteral("-%1-%2x%3").arg(CurrentLanguageCode()).arg(size.width()).arg(size.height());
            ShootLanguage(card, size);
            ShootPreview(size);
        }
    }
    std::printf("%d pictures saved in %s\n", g_saved, qPrintable(g_out));
    // Succeeds when at least one picture was written, even if some saves failed.
    return g_saved > 0 ? 0 : 1;
}
