// CPage5: the password change and the update policy with its version check.
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/app_config.h"
#include "cloud/password_change.h"
#include "cloud/account_operations.h"
#include "platform/log.h"
#include "ui/setting_dialog.h"

namespace ovidra::ui {
namespace {

// Asked after a check reports a newer client; a yes starts the updater with the update location.
constexpr char kUpdateOffer[] = "A newer client is available. Upgrade now?";
// Shown when the launcher reports that the updater did not start.
constexpr char kUpdaterFailed[] = "The updater could not be started.";

// Builds one of the three error labels beside the password boxes and sets its dynamic property
// "message" to true; each of them is cleared at the start of every change attempt.
QLabel* MessageText(int id, QWidget* parent) {
    auto* label = WithId(new QLabel(parent), id);
    label->setProperty("message", true);
    return label;
}

}  // namespace

// Builds the widgets, lays them out in a password group and an update group, then wires the two
// buttons; m_Message and m_Confirm are the callables used below to show a notice and to ask a
// yes/no question over this page.
CPage5::CPage5(SettingsContext& context, QWidget* parent) : QWidget(parent), m_Context(context) {
    m_Message = MessageBoxOver(this);
    m_Confirm = QuestionBoxOver(this);
    m_Old = WithId(new QLineEdit(this), 1133);
    m_New = WithId(new QLineEdit(this), 1053);
    m_ConfirmBox = WithId(new QLineEdit(this), 1135);
    // All three boxes hide what is typed and share the application's text length limit.
    for (QLineEdit* box : {m_Old, m_New, m_ConfirmBox}) {
        box->setEchoMode(QLineEdit::Password);
        box->setMaxLength(app::kTextMaxChars);
    }
    m_OldMessage = MessageText(1155, this);
    m_NewMessage = MessageText(1156, this);
    m_ConfirmMessage = MessageText(1192, this);
    m_ChangeButton = WithId(new QPushButton(QString::fromUtf8("修改登录密码"), this), 1136);
    m_UpdateAuto = WithId(new QRadioButton("Upgrade automatically[recommend]", this), 1150);
    m_UpdateRemind =
        WithId(new QRadioButton("No upgrade automatically,remind me of upgrading", this), 1151);
    m_UpdateNever = WithId(new QRadioButton("Close automatic upgrade[not recommend]", this), 1139);
    auto* version = WithId(new QLabel("Current version", this), 1216);
    auto* version_number = new QLabel(QString("v%1.%2")
                                          .arg(m_Context.config.version_major)
                                          .arg(m_Context.config.version_minor),
                                      this);
    m_CheckButton = WithId(new QPushButton(QString::fromUtf8("检测更新"), this), 1138);
    // Neither button becomes a dialog default, so Enter in a password box does not press either of
    // them.
    m_ChangeButton->setAutoDefault(false);
    m_CheckButton->setAutoDefault(false);

    auto* password = new QGroupBox("Login password", this);
    auto* grid = new QGridLayout(password);
    int row = 0;
    // Each tuple fills one grid row: caption in column 0, box in column 1, error label in column
    // 2; row ends at 3, so the change button sits under the boxes in column 1.
    for (auto [label, box, message] : {std::tuple{"Old password", m_Old, m_OldMessage},
                                       std::tuple{"New password", m_New, m_NewMessage},
                                       std::tuple{"Confirm password", m_ConfirmBox,
                                                  m_ConfirmMessage}}) {
        grid->addWidget(new QLabel(label, password), row, 0);
        grid->addWidget(box, row, 1);
        grid->addWidget(message, row++, 2);
    }
    grid->addWidget(m_ChangeButton, row, 1);
    // The untitled update group gets its heading from the first label in its column; the version
    // row puts the check button at the right edge after a stretch.
    auto* update = new QGroupBox(this);
    auto* update_column = new QVBoxLayout(update);
    update_column->addWidget(new QLabel("When there is upgrade in system", update));
    update_column->addWidget(m_UpdateAuto);
    update_column->addWidget(m_UpdateRemind);
    update_column->addWidget(m_UpdateNever);
    auto* version_row = new QHBoxLayout;
    version_row->addWidget(version);
    version_row->addWidget(version_number);
    version_row->addStretch();
    version_row->addWidget(m_CheckButton);
    update_column->addLayout(version_row);
    auto* column = new QVBoxLayout(this);
    column->addWidget(password);
    column->addWidget(update);
    column->addStretch();

    connect(m_ChangeButton, &QPushButton::clicked, this, &CPage5::OnChangePassword);
    connect(m_CheckButton, &QPushButton::clicked, this, &CPage5::OnCheckVersion);
}

// Maps the stored update text "0", "1" and "2" to automatic, remind and never. Each button is
// unchecked with auto-exclusivity off, because a checked exclusive button cannot be unchecked
// directly; exclusivity is back on before the matching button is set.
void CPage5::Init(const app::SettingsTexts& texts) {
    // Another value selects none of the three.
    for (QRadioButton* radio : {m_UpdateAuto, m_UpdateRemind, m_UpdateNever})
        radio->setAutoExclusive(false), radio->setChecked(false), radio->setAutoExclusive(true);
    if (texts.update == "0") m_UpdateAuto->setChecked(true);
    if (texts.update == "1") m_UpdateRemind->setChecked(true);
    if (texts.update == "2") m_UpdateNever->setChecked(true);
}

// Inverse of Init; with no button checked the text stays empty, so a stored value Init did not
// recognise comes back as an empty string.
void CPage5::Collect(app::SettingsTexts& texts) const {
    texts.update.clear();
    if (m_UpdateAuto->isChecked()) texts.update = "0";
    if (m_UpdateRemind->isChecked()) texts.update = "1";
    if (m_UpdateNever->isChecked()) texts.update = "2";
}

// Checks the three boxes locally against the saved password first; only an Ok result reaches the
// service, on a worker. A failing check reports one problem, beside the box it concerns, and that
// box is then focused.
void CPage5::OnChangePassword() {
    for (QLabel* message : {m_OldMessage, m_NewMessage, m_ConfirmMessage}) message->clear();
    const std::string old_password = m_Old->text().toStdString();
    const std::string new_password = m_New->text().toStdString();
    const cloud::PasswordInputCheck check =
        cloud::CheckPasswordChangeInput(old_password, new_password, m_ConfirmBox->text().toStdString(),
                                      m_Context.config.saved_password);
    using C = cloud::PasswordInputCheck;
    // Both stay null for Ok, which is how the step below tells success from a field error.
    QLineEdit* box = nullptr;
    QLabel* message = nullptr;
    bool clear = false;
    switch (check) {
        case C::Ok:
            break;
        case C::OldEmpty:
        case C::OldFormat:
        case C::OldWrong:
            // A wrong or badly formed old password is cleared for retyping: OldWrong clears and
            // focuses the old box, while OldEmpty only focuses it.
            box = m_Old, message = m_OldMessage, clear = check != C::OldEmpty;
            break;
        case C::NewEmpty:
        case C::NewFormat:
            // Only a badly formed new password is cleared; an empty one is just focused.
            box = m_New, message = m_NewMessage, clear = check == C::NewFormat;
            break;
        case C::ConfirmEmpty:
        case C::Mismatch:
            // A mismatch clears only the confirmation box and keeps the new password.
            box = m_ConfirmBox, message = m_ConfirmMessage, clear = check == C::Mismatch;
            break;
    }
    if (box != nullptr) {
        message->setText(cloud::PasswordInputMessage(check));
        if (clear) box->clear();
        box->setFocus();
        return;
    }
    // A click while a change is still running is dropped without a message.
    if (m_ChangeThread.Running()) return;
    // User and path are copied for the worker; identity is passed by reference to the context's
    // object.
    const cloud::SessionIdentity& identity = m_Context.identity;
    const std::string user = m_Context.config.user_id;
    const std::string path = m_Context.config.config_path;
    // The work lambda calls ChangeAccountPassword with the thread's abort flag and returns a
    // second lambda carrying the result; that second lambda is where the config and the widgets
    // are changed.
    m_ChangeThread.Start("ChangePassword", [this, &identity, user, path,
                                            new_password](const std::atomic<bool>& abort) {
        const cloud::PasswordChangeResult result =
            cloud::ChangeAccountPassword(identity, user, path, new_password, &abort);
        return [this, result] {
            // Whenever the service took the new password, the lock follows it.
            if (result.outcome != cloud::PasswordChangeOutcome::Failed)
                m_Context.config.saved_password = result.saved_form;
            // Only Changed clears the boxes and reports success; an outcome that is neither Failed
            // nor Changed stores the new saved form yet still shows the failure message.
            if (result.outcome == cloud::PasswordChangeOutcome::Changed) {
                for (QLineEdit* box : {m_Old, m_New, m_ConfirmBox}) box->clear();
                m_Message(kReminderTitle, cloud::kChangePasswordOk);
            } else {
                m_Message(kReminderTitle, cloud::kChangePasswordFailed);
            }
        };
    });
}

void CPage5::OnCheckVersion() {
    // The check runs on a worker with the button held down, so the window
    // stays responsive through the transport's time-outs.
    const cloud::SessionIdentity& identity = m_Context.identity;
    // The version numbers are copied into the worker.
    const uint16_t major = m_Context.config.version_major;
    const uint16_t minor = m_Context.config.version_minor;
    // Start's result decides whether the button is disabled; when no check was started the button
    // stays enabled.
    const bool started = m_CheckThread.Start(
        "CheckVersion", [this, &identity, major, minor](const std::atomic<bool>& abort) {
            const cloud::VersionCheckResult result =
                cloud::CheckVersion(identity, major, minor, &abort);
            return [this, result] {
                // Re-enabled first, so each outcome below, early returns included, leaves the
                // button usable.
                m_CheckButton->setEnabled(true);
                switch (result.result) {
                    case cloud::VersionCheck::Latest:
                        m_Message(kReminderTitle, cloud::kLatestVersionMessage);
                        return;
                    case cloud::VersionCheck::Failed:
                        m_Message(kReminderTitle, cloud::kVersionCheckFailedMessage);
                        return;
                    // Both newer statuses lead to the same offer.
                    case cloud::VersionCheck::NewerStatus0:
                    case cloud::VersionCheck::NewerStatus1:
                        break;
                }
                // The update location is stored before asking, so it is kept even when the user
                // declines the upgrade.
                m_Context.config.update_location = result.update_location;
                if (!m_Confirm(kReminderTitle, kUpdateOffer)) return;
                // The updater is launched with "-u" and the update location; a false return is
                // logged with the updater's path and reported to the user.
                if (!m_Context.launcher(m_Context.updater, {"-u", result.update_location})) {
                    platform::Log(platform::LogArea::Ui).warn("updater {} did not start",
                                                              m_Context.updater);
                    m_Message(kReminderTitle, kUpdaterFailed);
                }
            };
        });
    // Disabled only when a worker was started, matching the re-enable in its result.
    if (started) m_CheckButton->setEnabled(false);
}

}  // namespace ovidra::ui
