// CBackPwd: recovers a forgotten password in three steps (user, security
// question, new password), each on its own worker. "Back to login" drops
// whatever step is still running.
#pragma once

#include <QDialog>
#include <string>

#include "cloud/password_recovery.h"
#include "ui/dialog_support.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace ovidra::ui {

class CBackPwd : public QDialog {
    Q_OBJECT
public:
    enum class Stage { User, Answer, NewPassword, Done };

    CBackPwd(const cloud::SessionIdentity& identity, const QString& user,
             QWidget* parent = nullptr);

    void SetMessageFunction(MessageFunction show) { m_Message = std::move(show); }
    Stage CurrentStage() const { return m_Stage; }
    bool StepRunning() const;
    // No step's worker, abandoned ones included, is still at work.
    bool WorkersFinished() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnVerifyUser();
    void OnVerifyQuestion();
    void OnChangePassword();
    void OnBackToLogin();
    void SetStage(Stage stage);
    void Remind(const std::string& text, QWidget* focus = nullptr);

    const cloud::SessionIdentity& m_Identity;
    cloud::RecoveryState m_State;
    Stage m_Stage = Stage::User;

    QLineEdit* m_User;
    QComboBox* m_Question;
    QLineEdit* m_Answer;
    QLineEdit* m_NewPassword;
    QLineEdit* m_Confirm;
    QPushButton* m_VerifyUser;
    QPushButton* m_VerifyQuestion;
    QPushButton* m_Change;
    QPushButton* m_Back;
    MessageFunction m_Message;
    RequestThread m_Step1{this};
    RequestThread m_Step2{this};
    RequestThread m_Step3{this};
};

}  // namespace ovidra::ui
