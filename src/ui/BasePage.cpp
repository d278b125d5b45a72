/*
 * Builds the frame every wizard page shares. The constructor makes the header, the wizard buttons
 * and an empty body children of the page, so Qt deletes them with it. resizeEvent places the three
 * bands on each resize, and showEvent hands the buttons to AssignMnemonics in a fixed order.
 */
#include "ui/BasePage.h"

#include <QAbstractButton>
#include <QPushButton>

#include "scanflow/ScanSession.h"
#include "ui/Mnemonics.h"
#include "ui/TitleHead.h"
#include "ui/WizardBtnGroup.h"

namespace quarra {

CBasePage::CBasePage(QWidget* parent)
    : QWidget(parent),
      m_header(new CPhotoTitleHead(this)),
      m_buttons(new CPhotoWizardBtns(this)),
      m_body(new QWidget(this)) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
}

CBasePage::~CBasePage() = default;

void CBasePage::OnTreeBuilt(std::unique_ptr<ScanSession>) {}

void CBasePage::resizeEvent(QResizeEvent*) {
    m_header->setGeometry(0, 0, width(), CPhotoTitleHead::Height);
    const int bottom = height() - 36 - 10;
    // std::max gives a page shorter than the header, gaps and button row a body of height 0 rather
    // than a negative one; e.g. at height 100 with a header of 60, bottom is 54 and 54-60-8 is
    // clamped to 0.
    m_body->setGeometry(10, CPhotoTitleHead::Height + 8, width() - 20, std::max(0, bottom - CPhotoTitleHead::Height - 8));
    m_buttons->Layout(size());
}

void CBasePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The wizard's own buttons first, so Next and Back keep their letters on every page.
    QList<QAbstractButton*> buttons;
    for (auto command : {CWizardBtnGroup::CmdNext, CWizardBtnGroup::CmdBack, CWizardBtnGroup::CmdHelp,
                         CWizardBtnGroup::CmdUpdate})
        buttons << m_buttons->Button(command);
    for (QAbstractButton* button : m_body->findChildren<QAbstractButton*>())
        if (!buttons.contains(button)) buttons << button;
    buttons << m_buttons->Button(CWizardBtnGroup::CmdHome);
    AssignMnemonics(buttons);
}

}  // namespace quarra
