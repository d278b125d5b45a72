/*
 * Hosts the page stack of a PhotoRecModeController: the constructor sets title, icon and sizes,
 * selects digital-media mode, then pushes the first page the factory makes, if a factory is given.
 * Close and resize events are passed on to the page on top.
 */
#include "ui/PhotoMainFrame.h"

#include <QCloseEvent>

#include "ui/BasePage.h"
#include "ui/DRConfig.h"
#include "ui/Icons.h"
#include "ui/RecModeController.h"

namespace quarra {

CPhotoMainFrame::CPhotoMainFrame(PageFactory firstPage) : m_controller(new PhotoRecModeController(this)) {
    setObjectName(QStringLiteral("VexaWnd"));
    RefreshTitle();
    setWindowIcon(AppIcon());
    setMinimumSize(MinimumWidth, MinimumHeight);
    resize(800, 600);
    m_controller->SetMode(CDRRecModeController::ModeDigitalMedia);
    if (firstPage) m_controller->PushPage(firstPage(*this));
}

CPhotoMainFrame::~CPhotoMainFrame() { m_controller->Destroy(); }

void CPhotoMainFrame::RefreshTitle() { setWindowTitle(Config().WindowTitle()); }

void CPhotoMainFrame::closeEvent(QCloseEvent* event) {
    CBasePage* top = m_controller->TopPage();
    // With no page on the stack the window simply closes; a top page that refuses to be left keeps
    // it open.
    if (top && !top->CanLeavePage()) {
        event->ignore();
        return;
    }
    event->accept();
}

void CPhotoMainFrame::resizeEvent(QResizeEvent*) { m_controller->ResizeTop(); }

}  // namespace quarra
