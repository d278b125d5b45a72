/*
 * Puts a row of wizard buttons (Next, Back, Home, Help, Update) and a description label on a page,
 * all owned by that page. Each button emits Clicked with its command; Help and Update also open
 * addresses taken from Config. Retranslate sets the texts, and Layout then sizes every button to
 * the widest text and places the row along the bottom edge. Call Layout again after a language
 * change, since texts may grow. CPhotoWizardBtns is the same row without Home and the label.
 */
#include "ui/WizardBtnGroup.h"

#include <QDesktopServices>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "ui/DRConfig.h"
#include "ui/UiStrings.h"

namespace quarra {

// The page is the QObject parent, so the group lives and dies with the page.
CWizardBtnGroup::CWizardBtnGroup(QWidget* page) : QObject(page) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    auto make = [&](Command command) {
        auto* button = new QPushButton(page);
        button->setFont(font);
        button->setObjectName(QStringLiteral("wizard%1").arg(command));
        // The command is captured by value, so each button's lambda emits its own command.
        connect(button, &QPushButton::clicked, this, [this, command] { emit Clicked(command); });
        return button;
    };
    m_next = make(CmdNext);
    m_back = make(CmdBack);
    m_home = make(CmdHome);
    m_help = make(CmdHelp);
    m_update = make(CmdUpdate);
    m_next->setDefault(true);
    m_description = new QLabel(page);
    m_description->setFont(font);
    // Help and Update still emit Clicked through the connection made in make; these are extra
    // connections.
    connect(m_help, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(Config().SupportAddress())); });
    connect(m_update, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(Config().UpdateAddress())); });
    // This runs last because it needs every button to exist. It does not lay the buttons out;
    // Layout does that.
    Retranslate();
}

void CWizardBtnGroup::Retranslate() {
    m_next->setText(UiText(StrNext));
    m_next->setToolTip(UiText(StrTipNext));
    m_back->setText(UiText(StrBack));
    m_back->setToolTip(UiText(StrTipBack));
    m_home->setText(UiText(StrHome));
    m_home->setToolTip(UiText(StrTipHome));
    m_help->setText(UiText(StrHelp));
    m_update->setText(UiText(StrUpdate));
}

QPushButton* CWizardBtnGroup::Button(Command command) const {
    switch (command) {
        case CmdNext: return m_next;
        case CmdBack: return m_back;
        case CmdHome: return m_home;
        case CmdHelp: return m_help;
        case CmdUpdate: return m_update;
    }
    return nullptr;
}

// Example with a 600×400 page and 75-pixel buttons: y is 364, Next 495, Back 418, Home 331, Update
// 6 and Help 83. Update and Help sit at the left, the others at the right.
QPoint CWizardBtnGroup::Position(Command command, QSize page, QSize button) {
    const int w = button.width();
    const int y = page.height() - 36;
    const int nextX = page.width() - w - 30;
    const int backX = nextX - w - 2;
    switch (command) {
        case CmdNext: return {nextX, y};
        case CmdBack: return {backX, y};
        case CmdHome: return {backX - w - 12, y};
        case CmdUpdate: return {6, y};
        case CmdHelp: return {w + 8, y};
    }
    return {};
}

void CWizardBtnGroup::Layout(QSize pageSize) {
    // Translations may be longer than the design's 75 pixels: every button grows to the widest text.
    int width = ButtonWidth;
    for (QPushButton* b : {m_next, m_back, m_home, m_help, m_update})
        width = std::max(width, b->fontMetrics().horizontalAdvance(b->text()) + 16);
    const QSize size(width, ButtonHeight);
    for (Command c : {CmdNext, CmdBack, CmdHome, CmdHelp, CmdUpdate}) {
        QPushButton* b = Button(c);
        b->setGeometry(QRect(Position(c, pageSize, size), size));
    }
    // The label fills the gap between the end of Help plus 10 and the start of Home. In the
    // example that is 168 to 331, so 163 wide. On a narrow page the width stays at 0 and never
    // goes negative.
    const int left = Position(CmdHelp, pageSize, size).x() + width + 10;
    const int right = Position(CmdHome, pageSize, size).x();
    m_description->setGeometry(left, pageSize.height() - 36, std::max(0, right - left), ButtonHeight);
}

// The Home button and the label are only hidden, not removed. Layout still places them, and the
// description's gap is still computed from Home.
CPhotoWizardBtns::CPhotoWizardBtns(QWidget* page) : CWizardBtnGroup(page) {
    m_home->hide();
    m_description->hide();
}

}  // namespace quarra
