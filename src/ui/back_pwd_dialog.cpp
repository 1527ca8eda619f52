/*
 * Builds the password-recovery dialog and drives its three stages: checking the user, answering a
 * security question and setting a new password. Each button first checks its input on the UI
 * thread, then starts its step on that stage's RequestThread; the worker calls the cloud step and
 * returns a closure that applies the outcome to the dialog. A RecoveryState travels through the
 * steps: step one fills it, step two updates a copy, step three sends it, and m_State changes only
 * on success. SetStage decides which controls are enabled, and going back abandons all three steps
 * before accepting.
 */
#include "ui/back_pwd_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "cloud/account_input.h"

namespace ovidra::ui {
namespace {
// Shared by the user, answer and both password boxes.
constexpr int kTextLimitChars = 259;
}

CBackPwd::CBackPwd(const cloud::SessionIdentity& identity, const QString& user, QWidget* parent)
    : QDialog(parent), m_Identity(identity) {
    setObjectName("373");
    setWindowTitle("Ovidra Users Login");
    setStyleSheet(DialogStyleSheet());
    // Default sink for reminders; Remind always goes through m_Message, which SetMessageFunction
    // may replace.
    m_Message = MessageBoxOver(this);
    m_User = WithId(new QLineEdit(user, this), 1202);
    m_User->setMaxLength(kTextLimitChars);
    m_Question = WithId(new QComboBox(this), 1200);
    m_Answer = WithId(new QLineEdit(this), 1179);
    m_Answer->setMaxLength(kTextLimitChars);
    m_NewPassword = WithId(new QLineEdit(this), 1052);
    m_Confirm = WithId(new QLineEdit(this), 1183);
    for (QLineEdit* box : {m_NewPassword, m_Confirm}) {
        box->setEchoMode(QLineEdit::Password);
        box->setMaxLength(kTextLimitChars);
    }
    m_VerifyUser = WithId(new QPushButton(QString::fromUtf8("用户验证"), this), 1184);
    m_VerifyQuestion = WithId(new QPushButton(QString::fromUtf8("问题验证"), this), 1011);
    m_Change = WithId(new QPushButton(QString::fromUtf8("修改密码"), this), 1136);
    m_Back = WithId(new QPushButton(QString::fromUtf8("返回登录"), this), 1186);
    // Together with keyPressEvent dropping Enter, no key press clicks one of these buttons.
    for (QPushButton* b : {m_VerifyUser, m_VerifyQuestion, m_Change, m_Back})
        b->setAutoDefault(false);

    auto* form = new QFormLayout;
    form->addRow("User name", m_User);
    form->addRow("", m_VerifyUser);
    form->addRow("Security question", m_Question);
    form->addRow("Answer", m_Answer);
    form->addRow("", m_VerifyQuestion);
    form->addRow("New password", m_NewPassword);
    form->addRow("Confirm password", m_Confirm);
    form->addRow("", m_Change);
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(m_Back, 0, Qt::AlignRight);
    setMinimumWidth(460);

    connect(m_VerifyUser, &QPushButton::clicked, this, &CBackPwd::OnVerifyUser);
    connect(m_VerifyQuestion, &QPushButton::clicked, this, &CBackPwd::OnVerifyQuestion);
    connect(m_Change, &QPushButton::clicked, this, &CBackPwd::OnChangePassword);
    connect(m_Back, &QPushButton::clicked, this, &CBackPwd::OnBackToLogin);
    // The user box and its button are never disabled by SetStage, so at this stage only they and
    // the back button work.
    SetStage(Stage::User);
}

bool CBackPwd::StepRunning() const {
    // True while any of the three steps is running.
    return m_Step1.Running() || m_Step2.Running() || m_Step3.Running();
}

bool CBackPwd::WorkersFinished() const {
    return m_Step1.AllFinished() && m_Step2.AllFinished() && m_Step3.AllFinished();
}

// A null focus leaves the keyboard focus where it is.
void CBackPwd::Remind(const std::string& text, QWidget* focus) {
    m_Message(kReminderTitle, QString::fromStdString(text));
    if (focus) focus->setFocus();
}

// Worked through: User disables the question and password rows, Answer enables the question row
// only, NewPassword enables both, and Done disables both again, leaving just the user row and back
// button.
void CBackPwd::SetStage(Stage stage) {
    m_Stage = stage;
    // Each stage can be repeated; later stages open as earlier ones succeed.
    const bool answer = stage == Stage::Answer || stage == Stage::NewPassword;
    const bool password = stage == Stage::NewPassword;
    m_Question->setEnabled(answer);
    m_Answer->setEnabled(answer);
    m_VerifyQuestion->setEnabled(answer);
    m_NewPassword->setEnabled(password);
    m_Confirm->setEnabled(password);
    m_Change->setEnabled(password);
}

void CBackPwd::OnVerifyUser() {
    const std::string user = m_User->text().toStdString();
    if (user.empty()) {
        Remind(cloud::kRecoverUserEmpty, m_User);
        return;
    }
    // An empty name and a name failing the pattern give different reminders; only the pattern
    // failure clears the box.
    if (!cloud::MatchesRecoveryUserPattern(user)) {
        m_User->clear();
        Remind(cloud::kRecoverUserFormat, m_User);
        return;
    }
    // The worker holds a reference to the identity passed to the constructor, not a copy, so that
    // object must outlive any running step.
    const cloud::SessionIdentity& identity = m_Identity;
    m_Step1.Start("RecoverStep1", [this, &identity, user](const std::atomic<bool>& abort) {
        cloud::RecoveryState state;
        const cloud::RecoveryOutcome outcome =
            cloud::RecoverStep1(identity, user, state, &abort);
        // On failure the state and stage stay as they were, so the step can be retried. On success
        // the combo box is refilled with both questions, each item carrying its question number as
        // data, and the stage drops back to Answer even if the password row was open.
        return [this, outcome, state] {
            if (outcome != cloud::RecoveryOutcome::Ok) {
                Remind(cloud::RecoveryMessage(cloud::RecoveryStep::User, outcome));
                return;
            }
            m_State = state;
            m_Question->clear();
            for (int number : {state.question1, state.question2})
                m_Question->addItem(QString::fromUtf8(cloud::SecurityQuestionText(number)),
                                    number);
            SetStage(Stage::Answer);
            m_Answer->setFocus();
        };
    });
}

void CBackPwd::OnVerifyQuestion() {
    const std::string answer = m_Answer->text().toStdString();
    if (answer.empty()) {
        Remind(cloud::kRecoverAnswerEmpty, m_Answer);
        return;
    }
    // With no question listed there is nothing to send, and the click is ignored without a
    // reminder.
    if (m_Question->currentIndex() < 0) return;
    const int question = m_Question->currentData().toInt();
    const cloud::SessionIdentity& identity = m_Identity;
    // The worker gets its own copy of the state; m_State is replaced by the updated copy only when
    // the answer is accepted.
    const cloud::RecoveryState state = m_State;
    m_Step2.Start("RecoverStep2",
                  [this, &identity, state, question, answer](const std::atomic<bool>& abort) {
                      cloud::RecoveryState next = state;
                      const cloud::RecoveryOutcome outcome =
                          cloud::RecoverStep2(identity, question, answer, next, &abort);
                      return [this, outcome, next] {
                          if (outcome != cloud::RecoveryOutcome::Ok) {
                              Remind(cloud::RecoveryMessage(cloud::RecoveryStep::Question,
                                                            outcome));
                              return;
                          }
                          m_State = next;
                          SetStage(Stage::NewPassword);
                          m_NewPassword->setFocus();
                      };
                  });
}

// Checks run in order, password empty, password pattern, confirmation empty, mismatch; the first
// failure stops and focuses the offending box. The confirmation needs no pattern check because it
// must equal the password.
void CBackPwd::OnChangePassword() {
    const std::string password = m_NewPassword->text().toStdString();
    const std::string confirm = m_Confirm->text().toStdString();
    if (password.empty()) {
        Remind(cloud::kRecoverPasswordEmpty, m_NewPassword);
        return;
    }
    if (!cloud::MatchesRecoveryPasswordPattern(password)) {
        Remind(cloud::kRecoverPasswordFormat, m_NewPassword);
        return;
    }
    if (confirm.empty()) {
        Remind(cloud::kRecoverConfirmEmpty, m_Confirm);
        return;
    }
    if (confirm != password) {
        Remind(cloud::kRecoverMismatch, m_Confirm);
        return;
    }
    const cloud::SessionIdentity& identity = m_Identity;
    const cloud::RecoveryState state = m_State;
    m_Step3.Start("RecoverStep3", [this, &identity, state, password](const std::atomic<bool>& abort) {
        const cloud::RecoveryOutcome outcome =
            cloud::RecoverStep3(identity, state, password, &abort);
        // The reminder is shown for every outcome; only Ok moves to Done, which locks the question
        // and password rows.
        return [this, outcome] {
            if (outcome == cloud::RecoveryOutcome::Ok) SetStage(Stage::Done);
            Remind(cloud::RecoveryMessage(cloud::RecoveryStep::Password, outcome));
        };
    });
}

// All three steps are abandoned before the dialog is accepted, whether any of them is running or
// not.
void CBackPwd::OnBackToLogin() {
    m_Step1.Abandon();
    m_Step2.Abandon();
    m_Step3.Abandon();
    accept();
}

void CBackPwd::keyPressEvent(QKeyEvent* event) {
    // Enter does not press a button of its own accord; Escape goes back.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    // Escape never reaches QDialog::keyPressEvent, which would reject; going through OnBackToLogin
    // ends the dialog as accepted instead.
    if (event->key() == Qt::Key_Escape) {
        OnBackToLogin();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace ovidra::ui
