/*
 * Collects free text, converts it for sending and submits it through a RequestThread. The result
 * is applied on the GUI thread as a reminder box and, on success, an emptied editor. Enter acts
 * only on the focused button.
 */
#include "ui/feedback_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_config.h"
#include "cloud/account_operations.h"
#include "ui/tip_window.h"

namespace ovidra::ui {
namespace {
// How long the empty-text tip stays up: one second.
constexpr int kEmptyTipMs = 1000;
}

CFeedback::CFeedback(const cloud::SessionIdentity& identity, std::string user_id, QWidget* parent)
    : QDialog(parent), m_Identity(identity), m_UserId(std::move(user_id)) {
    setObjectName("374");
    setWindowTitle("Feedback");
    setStyleSheet(DialogStyleSheet());
    m_Message = MessageBoxOver(this);
    auto* label = new QLabel("Please input feedback[less than 300 words]", this);
    m_Text = WithId(new QPlainTextEdit(this), 1179);
    // Ids 1 and 2 are the values dialog_ids.h gives the OK and Cancel buttons.
    m_SubmitButton = WithId(new QPushButton("Submit", this), 1);
    m_CloseButton = WithId(new QPushButton("Close", this), 2);
    m_SubmitButton->setAutoDefault(false);
    m_CloseButton->setAutoDefault(false);
    auto* column = new QVBoxLayout(this);
    column->addWidget(label);
    column->addWidget(m_Text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_SubmitButton);
    buttons->addWidget(m_CloseButton);
    column->addLayout(buttons);
    resize(420, 300);
    connect(m_SubmitButton, &QPushButton::clicked, this, &CFeedback::OnSubmit);
    connect(m_CloseButton, &QPushButton::clicked, this, &QDialog::reject);
}

QString CFeedback::TextToSend() const {
    QString text = m_Text->toPlainText();
    // Each break becomes two characters before the cut, so it counts twice toward the limit.
    text.replace("\n", "\r\n");
    return QString::fromStdString(
        app::CutToUtf16Units(text.toStdString(), cloud::kFeedbackMaxChars));
}

void CFeedback::OnSubmit() {
    const std::string text = TextToSend().toStdString();
    // Only text that is empty after conversion is refused; whitespace alone is still sent.
    if (text.empty()) {
        ShowTip(this, cloud::kFeedbackEmpty, kEmptyTipMs);
        m_Text->setFocus();
        return;
    }
    if (m_Submit.Running()) return;
    const cloud::SessionIdentity& identity = m_Identity;
    const std::string user = m_UserId;
    // The worker reads the identity through the dialog's reference and gets its own copies of the
    // user id and the text. The abort flag is passed on so an abandoned request can stop early.
    m_Submit.Start("SubmitFeedback", [this, &identity, user, text](const std::atomic<bool>& abort) {
        const cloud::FeedbackOutcome outcome = cloud::SubmitFeedback(identity, user, text, &abort);
        return [this, outcome] {
            if (outcome == cloud::FeedbackOutcome::Ok) {
                // The text is cleared only on success, so a failed message stays in the editor for
                // another try.
                m_Text->clear();
                m_Message(kReminderTitle, cloud::kFeedbackOk);
            } else {
                m_Message(kReminderTitle, cloud::kFeedbackFailed);
            }
        };
    });
}

void CFeedback::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (focusWidget() == m_SubmitButton)
            OnSubmit();
        else if (focusWidget() == m_CloseButton)
            reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace ovidra::ui
