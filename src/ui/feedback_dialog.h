// CFeedback: a free-text message to the service, sent on a worker; a second
// submit while one is under way is ignored.
#pragma once

#include <QDialog>
#include <string>

#include "ui/dialog_support.h"

class QPlainTextEdit;
class QPushButton;

namespace ovidra::cloud {
struct SessionIdentity;
}

namespace ovidra::ui {

class CFeedback : public QDialog {
    Q_OBJECT
public:
    CFeedback(const cloud::SessionIdentity& identity, std::string user_id,
              QWidget* parent = nullptr);

    void SetMessageFunction(MessageFunction show) { m_Message = std::move(show); }
    bool Submitting() const { return m_Submit.Running(); }
    // The text as it goes out: at most 299 characters, line breaks as CR LF.
    QString TextToSend() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnSubmit();

    const cloud::SessionIdentity& m_Identity;
    std::string m_UserId;
    QPlainTextEdit* m_Text;
    QPushButton* m_SubmitButton;
    QPushButton* m_CloseButton;
    MessageFunction m_Message;
    RequestThread m_Submit{this};
};

}  // namespace ovidra::ui
