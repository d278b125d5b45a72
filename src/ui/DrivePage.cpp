/*
 * Builds the wizard's drive selection page and its photo variant, which adds a language menu. The
 * page lists disks on a detached thread through the enumerate hook and tags each listing with a
 * generation number. Only the newest result is taken back on the interface thread, and ShowRows
 * then rebuilds the rows while keeping the chosen source selected. Next checks the selected row,
 * offers a restart with root rights for permission errors and hands the source to the runScan
 * hook. A built tree becomes a file-browser page pushed through the main frame's controller.
 */
#include "ui/DrivePage.h"

#include <unistd.h>

#include <thread>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "scanflow/ScanSession.h"
#include "storage/DynamicVolumeList.h"
#include "ui/DRConfig.h"
#include "ui/DriveListView.h"
#include "ui/FileBrowserPage.h"
#include "ui/Icons.h"
#include "ui/LanguageSwitch.h"
#include "ui/LanguageTable.h"
#include "ui/QtTranslations.h"
#include "ui/SessionNotices.h"
#include "ui/Messages.h"
#include "ui/PhotoMainFrame.h"
#include "ui/ProcessRoles.h"
#include "ui/CrashHandler.h"
#include "ui/RecModeController.h"
#include "ui/TitleHead.h"
#include "ui/UiStrings.h"
#include "ui/WizardBtnGroup.h"

namespace quarra {
namespace {

// Maps the drive rows' icon numbers to icons. Any other number, volumes included, gets the volume
// icon.
QIcon RowIcon(int icon) {
    switch (icon) {
        case DriveIconDisk: return DriveIcon(DriveIconKind::InternalDisk);
        case DriveIconRemovable: return DriveIcon(DriveIconKind::RemovableDisk);
        case DriveIconImage: return DriveIcon(DriveIconKind::ImageFile);
        default: return DriveIcon(DriveIconKind::Volume);
    }
}

// Mode 3 titles the first column Drive, mode 2 Device and any other mode Volume. The first column
// cannot be hidden. Capacity is right-aligned and of size type, so the adapter formats its number.
std::vector<ListColumn> DriveColumns(int mode) {
    const int first = mode == 3 ? StrColumnDrive : mode == 2 ? StrColumnDevice : StrColumnVolume;
    return {{first, 260, 0, 0, false}, {StrColumnCapacity, 100, 1, 1, true}, {StrColumnInformation, 300, 0, 0, true}};
}

// Null when the page's parent widget is not the main frame.
CPhotoMainFrame* FrameOf(QWidget* page) { return qobject_cast<CPhotoMainFrame*>(page->parentWidget()); }

// Both EACCES and EPERM count as refusals that root rights could overcome.
bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

}  // namespace

DrivePageHooks DefaultDrivePageHooks() {
    DrivePageHooks hooks;
    // Runs on the worker thread: disks first, then volumes, then dynamic volumes, whose device
    // objects are kept alive in owner.
    hooks.enumerate = [](DeviceList& list, std::vector<std::unique_ptr<IDynamicDevice>>& owner) {
        EnumerateDisks(list);
        EnumerateVolumes(list, MakeFileSystemDetector());
        DynamicVolumeOptions options;
        options.detector = MakeFileSystemDetector();
        AppendDynamicVolumes(list, owner, options);
    };
    hooks.chooseImage = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, UiText(StrOpenImage), QString(), UiText(StrImageFilter));
    };
    hooks.openAsAdministrator = [] {
        // The convention is that an empty string means the restart is under way, and any other
        // text is the reason it cannot happen.
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (pkexec.isEmpty()) return UiText(StrNoPkexec);
        // Through the watchdog when there is one; a worker started by hand restarts itself.
        if (RequestElevatedRestart()) return QString();
        // Otherwise this program is relaunched through pkexec with -run, and the caller closes the
        // window once this succeeds.
        if (QProcess::startDetached(pkexec, {QCoreApplication::applicationFilePath(), QStringLiteral("-run")}))
            return QString();
        return UiText(StrNoPkexec);
    };
    // Root means an effective user id of 0, whatever the real user is.
    hooks.isAdministrator = [] { return ::geteuid() == 0; };
    hooks.openAddress = [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
    return hooks;
}

struct CDRPartiRecPage::Listing {
    DeviceList devices;
    std::vector<std::unique_ptr<IDynamicDevice>> dynamicOwner;
};

// The variable is cleared on reading, so a second call returns empty. Any value other than the two
// known ones also gives empty.
QString TakeElevationFailure() {
    const QByteArray why = qgetenv(ElevationFailedVariable);
    qunsetenv(ElevationFailedVariable);
    if (why == "missing") return UiText(StrNoPkexec);
    if (why == "refused") return UiText(StrElevationRefused);
    return {};
}

CDRPartiRecPage::CDRPartiRecPage(QWidget* parent, int mode, DrivePageHooks hooks, std::vector<std::string> imagePaths)
    : CBasePage(parent), m_mode(mode), m_hooks(std::move(hooks)) {
    m_list = new CDiskListCtrl(Body());
    m_list->setObjectName(QStringLiteral("driveList"));
    m_openImage = new QPushButton(Body());
    m_openImage->setIcon(DriveIcon(DriveIconKind::ImageFile));
    m_admin = new QPushButton(Body());
    m_admin->setIcon(AdminIcon());
    m_refresh = new QPushButton(Body());
    m_settings = new QPushButton(Body());
    // The settings dialog is not there yet: the button says what it will do.
    m_settings->setEnabled(false);

    auto* tools = new QHBoxLayout;
    tools->addWidget(m_openImage);
    tools->addWidget(m_admin);
    tools->addStretch(1);
    tools->addWidget(m_refresh);
    tools->addWidget(m_settings);
    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(tools);
    layout->addWidget(m_list, 1);

    connect(m_refresh, &QPushButton::clicked, this, &CDRPartiRecPage::Refresh);
    connect(m_openImage, &QPushButton::clicked, this, [this] {
        const QString path = m_hooks.chooseImage ? m_hooks.chooseImage(this) : QString();
        if (!path.isEmpty()) AddImage(path.toStdString());
    });
    connect(m_admin, &QPushButton::clicked, this, &CDRPartiRecPage::OpenAsAdministrator);
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        SelectRow(index.row());
        OnNext();
    });
    connect(m_list, &CDiskListCtrl::rowEntered, this, &CDRPartiRecPage::OnNext);
    connect(Buttons(), &CWizardBtnGroup::Clicked, this, [this](int command) {
        if (command == CWizardBtnGroup::CmdNext) OnNext();
    });
    Buttons()->Button(CWizardBtnGroup::CmdBack)->setEnabled(false);
    Retranslate();
    // Tab goes as the eye does: the list, the buttons above it, then the wizard's row left to right.
    QWidget* order[] = {m_list,
                        m_openImage,
                        m_admin,
                        m_refresh,
                        m_settings,
                        Buttons()->Button(CWizardBtnGroup::CmdUpdate),
                        Buttons()->Button(CWizardBtnGroup::CmdHelp),
                        Buttons()->Button(CWizardBtnGroup::CmdBack),
                        Buttons()->Button(CWizardBtnGroup::CmdNext),
                        Header()->LanguageButton()};
    // Each widget is chained to the next, so Tab moves through the array in its order.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    m_list->setFocus();

    // Image paths handed in (for example by the page this one replaces) are reopened without a
    // message. Those that no longer open are simply dropped, unlike in AddImage.
    for (const std::string& path : imagePaths) {
        OpenedImage image;
        int error = 0;
        if (AnalyzeDisk(path, image.disk, error)) {
            image.path = path;
            m_images.push_back(std::move(image));
        }
    }
    // Shows the images and the reading row at once, then starts the first listing.
    Refresh();
}

CDRPartiRecPage::~CDRPartiRecPage() = default;

void CDRPartiRecPage::Retranslate() {
    Header()->SetIcon(ModeIcon());
    Header()->SetTexts(Config().ProductName(), UiText(StrSelectDriveHeader));
    m_openImage->setText(UiText(StrOpenImage));
    m_openImage->setToolTip(UiText(StrTipOpenImage));
    m_admin->setText(UiText(StrOpenAsAdministrator));
    m_admin->setToolTip(UiText(StrTipOpenAsAdministrator));
    m_refresh->setText(UiText(StrRefresh));
    m_refresh->setToolTip(UiText(StrTipRefresh));
    m_settings->setText(UiText(StrAdvancedSettings));
    m_settings->setToolTip(UiText(StrTipAdvancedSettings));
    Buttons()->Button(CWizardBtnGroup::CmdNext)->setToolTip(UiText(StrTipDriveNext));
}

void CDRPartiRecPage::Refresh() {
    // Every call takes a new generation. If Refresh runs again before the first listing returns,
    // generation 1 arrives stale and is dropped, and only generation 2 is shown.
    const int generation = ++m_generation;
    m_reading = true;
    m_refresh->setEnabled(false);
    // The placeholder row is shown at once, together with the devices still kept from the previous
    // listing.
    ShowRows();
    auto listing = std::make_shared<Listing>();
    // Without a hook, the empty listing is taken at once on this thread.
    if (!m_hooks.enumerate) {
        Listed(generation, *listing);
        return;
    }
    // The thread owns what it lists until the page takes it; a page gone by then drops it.
    std::thread([enumerate = m_hooks.enumerate, page = QPointer<CDRPartiRecPage>(this), generation, listing] {
        enumerate(listing->devices, listing->dynamicOwner);
        // Queued to the application object, so Listed always runs on the interface thread and
        // never on the worker.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [page, generation, listing] {
                if (page) page->Listed(generation, *listing);
            },
            Qt::QueuedConnection);
    }).detach();
}

void CDRPartiRecPage::Listed(int generation, Listing& listing) {
    // A stale listing is ignored here and freed when its last shared pointer goes.
    if (generation != m_generation) return;
    // The list's model reads none of the devices, so they may go before it is replaced.
    m_devices = std::move(listing.devices);
    m_dynamicOwner = std::move(listing.dynamicOwner);
    m_reading = false;
    m_refresh->setEnabled(true);
    ShowRows();
}

void CDRPartiRecPage::ShowRows() {
    // The selection is saved before the model is replaced, because the new adapter starts with
    // none. A placeholder or empty selection keeps the earlier wanted source.
    m_wantedSource = SelectedSource();
    std::vector<DriveRow> rows = BuildDriveRows(m_devices, m_images);
    if (m_reading) rows.insert(rows.begin(), ReadingDrivesRow());
    bool refused = false;
    // The administrator button is warranted if any row failed with a permission error.
    for (const DriveRow& row : rows) refused = refused || IsPermissionError(row.openError);
    // Only offered where it helps: root is refused by a security policy, not by permissions.
    m_admin->setVisible(refused && !IsAdministrator());
    // SetModel deletes the previous adapter and its rows, so row pointers taken from Model()
    // before this line must not be used after it.
    m_list->SetModel(new ListModelAdapter(std::make_unique<FileTypeRecvListModel>(std::move(rows)),
                                          DriveColumns(m_mode), RowIcon));
    SelectSource(m_wantedSource);
}

void CDRPartiRecPage::SelectSource(const std::string& source) {
    // An empty source leaves the wanted one unchanged. Remembering it lets ShowRows select the row
    // later, once a listing brings it.
    if (source.empty()) return;
    m_wantedSource = source;
    const FileTypeRecvListModel* model = Model();
    // The first row with this source is selected.
    for (int row = 0; model && row < model->GetRowCount(); ++row)
        if (model->Row(row)->source == source) return SelectRow(row);
}

std::string CDRPartiRecPage::SelectedSource() const {
    const DriveRow* row = Model() ? Model()->Row(m_list->CurrentRow()) : nullptr;
    // Falls back to the wanted source, so the reading row or an empty selection does not lose a
    // choice that has not been listed yet.
    return row && !row->placeholder ? row->source : m_wantedSource;
}

const FileTypeRecvListModel* CDRPartiRecPage::Model() const {
    return m_list->Adapter() ? static_cast<const FileTypeRecvListModel*>(&m_list->Adapter()->Model()) : nullptr;
}

std::vector<std::string> CDRPartiRecPage::ImagePaths() const {
    std::vector<std::string> paths;
    for (const OpenedImage& image : m_images) paths.push_back(image.path);
    return paths;
}

bool CDRPartiRecPage::AddImage(const std::string& path) {
    // An image that is already listed counts as added; it is neither reopened nor reselected.
    for (size_t i = 0; i < m_images.size(); ++i)
        if (m_images[i].path == path) return true;
    OpenedImage image;
    int error = 0;
    if (!AnalyzeDisk(path, image.disk, error)) {
        // A permission refusal gets the product's own text, and any other error gets the system's
        // description of errno.
        const QString reason = IsPermissionError(error) ? UiText(StrNoPermission)
                                                        : QString::fromLocal8Bit(std::strerror(error));
        ShowMessage(this, MessageKind::Error,
                    UiFormat(StrImageCannotOpen, {QString::fromStdString(path) + QStringLiteral(": ") + reason}));
        return false;
    }
    image.path = path;
    m_images.push_back(std::move(image));
    // Rows are rebuilt first, so the new image has a row to select.
    ShowRows();
    // The image's own row: the last group row of the list.
    const FileTypeRecvListModel* model = Model();
    for (int row = model->GetRowCount() - 1; row >= 0; --row)
        if (model->Row(row)->path == path && model->Row(row)->kind == DriveRowKind::Disk) {
            SelectRow(row);
            break;
        }
    return true;
}

void CDRPartiRecPage::SelectRow(int row) {
    // Sets both the current index and the row selection, because CurrentRow reads the selection
    // rather than the current index.
    m_list->setCurrentIndex(m_list->model()->index(row, 0));
    m_list->selectionModel()->select(m_list->model()->index(row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Without the hook the program counts as not root, so permission errors still offer the restart.
bool CDRPartiRecPage::IsAdministrator() const { return m_hooks.isAdministrator && m_hooks.isAdministrator(); }

void CDRPartiRecPage::OpenAsAdministrator() {
    // Declining leaves the page as it was. The window closes only after the restart has been
    // started.
    if (!ShowMessage(this, MessageKind::Question, UiText(StrRestartAsAdministrator))) return;
    if (RestartAsAdministrator()) {
        if (QWidget* window = this->window()) window->close();
    }
}

bool CDRPartiRecPage::RestartAsAdministrator() {
    // Without the hook, the missing-pkexec text is given as the reason.
    const QString why = m_hooks.openAsAdministrator ? m_hooks.openAsAdministrator() : UiText(StrNoPkexec);
    if (why.isEmpty()) return true;
    ShowMessage(this, MessageKind::Error, UiFormat(StrAdministratorFailed, {why}));
    return false;
}

void CDRPartiRecPage::OnNext() {
    const DriveRow* row = Model() ? Model()->Row(m_list->CurrentRow()) : nullptr;
    // A warning is shown when nothing is selected or the reading placeholder is selected.
    if (!row || row->placeholder) {
        ShowMessage(this, MessageKind::Warning, UiText(StrSelectDriveWarning));
        return;
    }
    // A row that failed to open shows its information text. Only a permission error, for a user
    // without root, also offers the restart.
    if (row->openError) {
        const QString text = QString::fromStdString(row->information);
        if (IsPermissionError(row->openError) && !IsAdministrator()) {
            if (ShowMessage(this, MessageKind::Question, text + QStringLiteral("\n\n") + UiText(StrRestartAsAdministrator)) &&
                RestartAsAdministrator()) {
                if (QWidget* window = this->window()) window->close();
            }
        } else {
            ShowMessage(this, MessageKind::Error, text);
        }
        return;
    }
    // A row without a source cannot be scanned, and the message says its file system is unknown.
    if (row->source.empty()) {
        ShowMessage(this, MessageKind::Information, UiText(StrFileSystemUnknown));
        return;
    }
    // Without a runScan hook, Next does nothing further.
    if (!m_hooks.runScan) return;
    ScanRunOutcome outcome = m_hooks.runScan(row->source, window());
    switch (outcome.kind) {
        case ScanRunOutcome::Built: OnTreeBuilt(std::move(outcome.session)); break;
        case ScanRunOutcome::Cancelled: break;  // the page stays as it was
        case ScanRunOutcome::CannotOpen:
        // Both failure kinds show the text carried by the outcome.
        case ScanRunOutcome::Failed: ShowMessage(this, MessageKind::Error, outcome.message); break;
    }
}

void CDRPartiRecPage::OnTreeBuilt(std::unique_ptr<ScanSession> session) {
    // A null session, or one without a tree, is handled like a tree with no files.
    CFileSystemNode* root = session ? session->Tree() : nullptr;
    const QStringList notices = session ? TakeSessionNotices(*session) : QStringList();
    NodeStatistics statistics;
    if (root) {
        // Statistics are recomputed before being read, so the counts cover the whole built tree.
        root->RecomputeStatistics();
        root->GetStatistics(statistics);
    }
    if (statistics.fileCount == 0) {
        // Empty folders alone are no result: say so, with what went wrong and what to try.
        QStringList lines{UiText(StrNoFilesFound)};
        lines << notices << UiText(StrNoFilesAdvice);
        ShowMessage(this, MessageKind::Information, lines.join(QStringLiteral("\n\n")));
        return;
    }
    CPhotoMainFrame* frame = FrameOf(this);
    // Without a main frame the session is freed here with the unique_ptr.
    if (!frame) return;
    // session.get() is taken before the move, because after AdoptSession the local pointer is
    // empty.
    auto* page = new CPhotoFileBrowserPage(frame, root, session.get(), notices);
    frame->Controller().AdoptSession(std::move(session), page);
    frame->Controller().PushPage(page);
}

CPhotoPartiPage::CPhotoPartiPage(QWidget* parent, DrivePageHooks hooks, std::vector<std::string> imagePaths)
    : CDRPartiRecPage(parent, CDRRecModeController::ModeDigitalMedia, std::move(hooks), std::move(imagePaths)) {
    // The header starts by showing the language currently in use.
    Header()->SetLanguageCode(CurrentLanguageCode());
    connect(Header(), &CPhotoTitleHead::LanguageRequested, this, &CPhotoPartiPage::ShowLanguageMenu);
}

void CPhotoPartiPage::ShowLanguageMenu() {
    QMenu menu(this);
    for (const LanguageRow& row : LanguageTable()) {
        QAction* action = menu.addAction(MenuText(row));
        action->setData(row.command);
        action->setCheckable(true);
        // A row is checked only when both its code and its language id match the current ones.
        action->setChecked(QString::fromLatin1(row.code) == CurrentLanguageCode() &&
                           row.langId == CurrentLangId());
    }
    menu.addSeparator();
    menu.addAction(AddYourLanguageText())->setData(kAddYourLanguageCommand);
    QPushButton* button = Header()->LanguageButton();
    // Right edge of the menu at the button's bottom-right corner.
    const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
    // Shifting left by the menu's width puts its right edge at the corner: a 200-pixel menu opens
    // 200 pixels to the left of it.
    QAction* chosen = menu.exec(corner - QPoint(menu.sizeHint().width(), 0));
    // exec returns null when the menu is dismissed, and then nothing happens.
    if (chosen) OnLanguageCommand(chosen->data().toInt());
}

void CPhotoPartiPage::OnLanguageCommand(int command) {
    // The add-your-language entry only opens the translation address in the browser; the language
    // stays as it is.
    if (command == kAddYourLanguageCommand) {
        if (m_hooks.openAddress) m_hooks.openAddress(Config().TranslationAddress());
        return;
    }
    const LanguageSwitchResult result = SwitchLanguage(command, true);
    // The header takes the code reported by the switch even when the switch fails.
    Header()->SetLanguageCode(result.code);
    if (!result.ok) {
        ShowMessage(this, MessageKind::Error, UiText(StrSetLocaleFailed));
        return;
    }
    CPhotoMainFrame* frame = FrameOf(this);
    if (!frame) return;
    // A new page in the new language takes this one's place; the opened images stay listed.
    frame->RefreshTitle();
    // The new page gets a copy of the hooks and the opened image paths. It is also given the
    // selected source, which it selects once its own listing arrives.
    auto* page = new CPhotoPartiPage(frame, m_hooks, ImagePaths());
    page->SelectSource(SelectedSource());
    frame->Controller().ReplaceBottomPage(page);
}

}  // namespace quarra
