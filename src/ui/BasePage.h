#pragma once
#include <memory>

#include <QWidget>

#include "scanflow/ScanSession.h"

namespace quarra {

class CPhotoTitleHead;
class CWizardBtnGroup;


// A wizard page: the header band on top, the page's own controls in the body, the wizard buttons
// at the bottom. The mode controller owns it while it is on the page stack.
class CBasePage : public QWidget {
    Q_OBJECT
public:
    explicit CBasePage(QWidget* parent);
    ~CBasePage() override;

    // Asked before Back, Home and closing the window.
    virtual bool CanLeavePage() { return true; }
    // The scan of the drive this page chose is complete: the session holds the tree, the scanned
    // device and the volume chosen.
    virtual void OnTreeBuilt(std::unique_ptr<ScanSession> session);

    CPhotoTitleHead* Header() const { return m_header; }
    CWizardBtnGroup* Buttons() const { return m_buttons; }
    // The area between the header and the buttons.
    QWidget* Body() const { return m_body; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Texts are final once a page is shown: the buttons get their Alt+letters then.
    void showEvent(QShowEvent* event) override;

private:
    CPhotoTitleHead* m_header;
    CWizardBtnGroup* m_buttons;
    QWidget* m_body;
};

}  // namespace quarra
