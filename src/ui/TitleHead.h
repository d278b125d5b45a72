#pragma once
#include <QIcon>
#include <QWidget>

class QPushButton;

namespace quarra {

// The dark band across the top of every page: the mode icon, a title and a subtitle.
class CDlgHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int Height = 50;
    explicit CDlgHeader(QWidget* parent);
    void SetTexts(const QString& title, const QString& subtitle);
    void SetIcon(const QIcon& icon) { m_icon = icon; update(); }
    QString Title() const { return m_title; }
    QString Subtitle() const { return m_subtitle; }
    QSize sizeHint() const override { return {610, Height}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_icon;
    QString m_title;
    QString m_subtitle;
};

// This program's header: it also carries the language button.
class CPhotoTitleHead : public CDlgHeader {
    Q_OBJECT
public:
    explicit CPhotoTitleHead(QWidget* parent);
    void SetLanguageCode(const QString& code);
    QPushButton* LanguageButton() const { return m_language; }

signals:
    // The language button was pressed (command 4112 of the page).
    void LanguageRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* m_language;
};

}  // namespace quarra
