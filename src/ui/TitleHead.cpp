/*
 * The base header paints a dark gradient band with a bottom rule, an optional 32-pixel icon, a
 * title and an elided subtitle, and repaints when the texts or the icon change. The derived header
 * adds a flat language button whose clicks are forwarded as LanguageRequested. resizeEvent places
 * that button at the right, in the space the text keeps free.
 */
#include "ui/TitleHead.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

#include "ui/UiStrings.h"

namespace quarra {

CDlgHeader::CDlgHeader(QWidget* parent) : QWidget(parent) { setFixedHeight(Height); }

void CDlgHeader::SetTexts(const QString& title, const QString& subtitle) {
    m_title = title;
    m_subtitle = subtitle;
    update();
}

void CDlgHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, Height);
    gradient.setColorAt(0, QColor(0x36, 0x36, 0x36));
    gradient.setColorAt(1, QColor(0x1F, 0x1F, 0x1F));
    painter.fillRect(rect(), gradient);
    painter.setPen(QColor(0xB6, 0xBA, 0xBF));
    painter.drawLine(0, height() - 1, width(), height() - 1);
    const int iconSize = 32;
    int textX = 12;
    if (!m_icon.isNull()) {
        m_icon.paint(&painter, QRect(12, (Height - iconSize) / 2, iconSize, iconSize));
        // With an icon, the text starts after it plus a 10-pixel gap, at 54 instead of 12.
        textX = 12 + iconSize + 10;
    }
    painter.setPen(Qt::white);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    painter.setFont(font);
    const int textRight = width() - 80;  // leaves the language button free
    painter.drawText(QRect(textX, 6, textRight - textX, 20), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRect(textX, 26, textRight - textX, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(m_subtitle, Qt::ElideRight, textRight - textX));
}

CPhotoTitleHead::CPhotoTitleHead(QWidget* parent) : CDlgHeader(parent), m_language(new QPushButton(this)) {
    m_language->setObjectName(QStringLiteral("languageButton"));
    m_language->setFlat(true);
    m_language->setCursor(Qt::PointingHandCursor);
    m_language->setToolTip(UiText(StrLanguage));
    m_language->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: #262626; border: none; font-size: 11px; padding: 0 2px; }"
        "QPushButton:hover { background: #009900; }"));
    connect(m_language, &QPushButton::clicked, this, &CPhotoTitleHead::LanguageRequested);
}

void CPhotoTitleHead::SetLanguageCode(const QString& code) {
    m_language->setText(code + QStringLiteral(" \u25BE"));
    // Called directly so that a longer or shorter code text re-places the button at once, not only
    // on the next resize.
    resizeEvent(nullptr);
}

void CPhotoTitleHead::resizeEvent(QResizeEvent*) {
    // 30 x 16 in the design; a wider code text keeps the button's right edge.
    const int w = std::max(30, m_language->fontMetrics().horizontalAdvance(m_language->text()) + 6);
    // The button's right edge stays 34 pixels from the header's right edge. At a width of 610, a
    // 30-pixel button starts at 546 and ends at 576; a 40-pixel one starts at 536.
    m_language->setGeometry(width() - 30 - 34 + 30 - w, 28, w, 16);
}

}  // namespace quarra
