/*
 * Keeps the recovery mode, the wizard's page stack and the adopted scan session. Pages are held
 * through QPointer, and the one at the back is the visible page, sized to the host's contents
 * rectangle. Pages that leave through PopPage, GoHome or ReplaceBottomPage are hidden and deleted
 * later, while Destroy deletes them at once. SetMode fills the search settings' raw type selection
 * from the file type table.
 */
#include "ui/RecModeController.h"

#include <QApplication>
#include <QWidget>

#include "model/FileTypeTable.h"
#include "model/SearchSettings.h"
#include "scanflow/ScanSession.h"
#include "ui/BasePage.h"
#include "ui/DRConfig.h"
#include "ui/UiStrings.h"

namespace quarra {
namespace {

struct ModeRow {
    int title;
    const char* icon;
};
// Indexed by the Mode values 0 to 3; outside that range FindMode returns null, and the icon name
// and title are empty.
constexpr ModeRow kModes[] = {
    {StrModeDeleted, "UNDELETE.PNG"},
    {StrModeComplete, "DamagedRecoverySmall.png"},
    {StrModeLostPartition, "LostRecoverySmall.png"},
    {StrModeDigitalMedia, "MediaRecoverySmall.png"},
};

const ModeRow* FindMode(int mode) { return mode >= 0 && mode < 4 ? &kModes[mode] : nullptr; }

}  // namespace

CDRRecModeController::CDRRecModeController(QWidget* host) : QObject(host), m_host(host) {}

CDRRecModeController::~CDRRecModeController() { Destroy(); }

void CDRRecModeController::AdoptSession(std::unique_ptr<ScanSession> session, CBasePage* shownBy) {
    // Adopting a session destroys the one held before at once.
    m_session = std::move(session);
    ScanSession* adopted = m_session.get();
    // The page has let go of its views of the tree by the time its QObject part reports.
    connect(shownBy, &QObject::destroyed, this, [this, adopted] {
        if (m_session.get() == adopted) m_session.reset();
    });
}

QString CDRRecModeController::ModeIconName() const {
    const ModeRow* row = FindMode(m_mode);
    return row ? QString::fromLatin1(row->icon) : QString();
}

QString CDRRecModeController::ModeTitle() const {
    const ModeRow* row = FindMode(m_mode);
    return row ? UiText(row->title) : QString();
}

void CDRRecModeController::SetMode(int mode) {
    m_mode = mode;
    // The selection is rebuilt from empty on each call: Digital Media takes the graphics and
    // multimedia groups, and every other mode takes all types.
    std::vector<int>& types = GetSearchSettings().RawTypeSelection;
    types.clear();
    const CFileTypeTable& table = GetFileTypeTable();
    if (mode == ModeDigitalMedia) {
        table.AppendGroupTypes(FileGroupGraphics, types);
        table.AppendGroupTypes(FileGroupMultimedia, types);
    } else {
        table.AppendAllTypes(types);
    }
}

void CDRRecModeController::Destroy() {
    while (!m_pages.empty()) {
        // Deleted at once, not later as Discard does; a page already gone leaves a null QPointer,
        // and deleting null does nothing.
        delete m_pages.back().data();
        m_pages.pop_back();
    }
    m_session.reset();
}

void CDRRecModeController::Show(CBasePage* page) {
    page->setGeometry(m_host->contentsRect());
    page->show();
    page->raise();
    page->repaint();
}

void CDRRecModeController::Discard(CBasePage* page) {
    if (!page) return;
    page->hide();
    // The page may be in the middle of its own button handler: it goes once that has returned.
    page->deleteLater();
}

void CDRRecModeController::PushPage(CBasePage* page) {
    if (CBasePage* top = TopPage()) top->hide();
    m_pages.emplace_back(page);
    Show(page);
}

void CDRRecModeController::PopPage() {
    if (m_pages.size() < 2) return;
    CBasePage* removed = m_pages.back();
    m_pages.pop_back();
    Show(TopPage());
    // The wait cursor covers hiding and scheduling deletion; the deletion itself comes later in
    // the event loop.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Discard(removed);
    QApplication::restoreOverrideCursor();
}

void CDRRecModeController::GoHome() {
    if (m_pages.empty()) return;
    // The bottom page is shown first, so the host is never left empty while the pages above it are
    // discarded top first.
    Show(m_pages.front());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    while (m_pages.size() > 1) {
        Discard(m_pages.back());
        m_pages.pop_back();
    }
    QApplication::restoreOverrideCursor();
}

void CDRRecModeController::ReplaceBottomPage(CBasePage* page) {
    std::vector<QPointer<CBasePage>> old;
    old.swap(m_pages);
    m_pages.emplace_back(page);
    Show(page);
    // Each page of the old stack, however many there were, is discarded top first, after the new
    // page is shown.
    for (auto it = old.rbegin(); it != old.rend(); ++it) Discard(*it);
}

CBasePage* CDRRecModeController::TopPage() const { return m_pages.empty() ? nullptr : m_pages.back().data(); }

void CDRRecModeController::ResizeTop() {
    if (CBasePage* top = TopPage()) top->setGeometry(m_host->contentsRect());
}

QString PhotoRecModeController::ModeTitle() const { return Config().ProductName(); }

void PhotoRecModeController::SetMode(int mode) {
    // This program carves pictures, video and audio whatever the mode number says.
    m_mode = mode;
    std::vector<int>& types = GetSearchSettings().RawTypeSelection;
    types.clear();
    GetFileTypeTable().AppendGroupTypes(FileGroupGraphics, types);
    GetFileTypeTable().AppendGroupTypes(FileGroupMultimedia, types);
}

}  // namespace quarra
