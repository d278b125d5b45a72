#pragma once
#include <QObject>
#include <QPoint>
#include <QSize>

class QLabel;
class QPushButton;
class QWidget;

namespace quarra {

// The buttons along the bottom of a page: Next, Back, Home, Help, Update and a description text.
// Help and Update open the configured web pages; the page connects the others.
class CWizardBtnGroup : public QObject {
    Q_OBJECT
public:
    enum Command : int { CmdHome = 7001, CmdBack = 7002, CmdNext = 7003, CmdHelp = 7004, CmdUpdate = 7006 };
    static constexpr int ButtonWidth = 75;
    static constexpr int ButtonHeight = 24;

    explicit CWizardBtnGroup(QWidget* page);
    // Places the buttons for a page of this size.
    void Layout(QSize pageSize);
    QPushButton* Button(Command command) const;
    QLabel* Description() const { return m_description; }
    // Retexts every button from the current language.
    void Retranslate();

    // Where each button goes on a page of this size, for a button of size (w, h).
    static QPoint Position(Command command, QSize pageSize, QSize button);

signals:
    void Clicked(int command);

protected:
    QPushButton* m_next;
    QPushButton* m_back;
    QPushButton* m_home;
    QPushButton* m_help;
    QPushButton* m_update;
    QLabel* m_description;
};

// This program's buttons: no Home button and no description text.
class CPhotoWizardBtns : public CWizardBtnGroup {
    Q_OBJECT
public:
    explicit CPhotoWizardBtns(QWidget* page);
};

}  // namespace quarra
