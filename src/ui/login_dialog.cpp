/*
 * Builds the frameless sign-in window and runs one sign-in attempt at a time on a worker thread.
 * Open fills the user box from the saved accounts, and LoadAccount copies one account's saved
 * password and auto-login flag into the controls. OnLoginClicked checks the lengths, then
 * StartAttempt hands a cloud::LoginAttempt to a new std::thread and animates the status line. The
 * worker's outcome is queued back to the GUI thread through a QPointer, and the destructor cancels
 * the attempt and joins every worker.
 */
#include "ui/login_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app_config.h"
#include "app/config_file.h"
#include "app/saved_accounts.h"
#include "cloud/password_form.h"
#include "ui/back_pwd_dialog.h"

namespace ovidra::ui {
namespace {

constexpr int kUserMinChars = 4;
constexpr int kUserMaxChars = 200;
constexpr int kPasswordMinChars = 6;
constexpr int kPasswordMaxChars = 100;
constexpr int kTextLimitChars = 259;
constexpr int kProgressStepMs = 200;
constexpr int kMinWidth = 420;
constexpr int kMinHeight = 300;
constexpr char kUserLengthMessage[] = "the length of username should be 4-200 characters";
constexpr char kPasswordLengthMessage[] = "the length of password should be 6-100 characters";

// Everything the status line can show; it is sized for the longest.
QStringList StatusTexts() {
    // Includes the longest progress text, seven dots, which StepProgress reaches at step 7.
    QStringList texts{kUserLengthMessage, kPasswordLengthMessage, "Logging......."};
    for (cloud::LoginOutcome outcome :
         {cloud::LoginOutcome::NetworkError, cloud::LoginOutcome::PasswordError,
          cloud::LoginOutcome::NoUser, cloud::LoginOutcome::Due, cloud::LoginOutcome::Refused,
          cloud::LoginOutcome::SaveFailed})
        texts << QString::fromUtf8(cloud::LoginMessage(outcome));
    return texts;
}

// Sets the object name that style sheet selectors such as QPushButton#1042 match, and returns the
// widget so creating and naming fit in one expression.
template <typename W>
W* WithId(W* widget, const char* id) {
    widget->setObjectName(id);
    return widget;
}

}  // namespace

CLogin::CLogin(cloud::SessionIdentity& identity, app::AppConfig& config, std::string config_dir,
               QWidget* parent)
    : QDialog(parent), m_Identity(identity), m_Config(config), m_ConfigDir(std::move(config_dir)) {
    setWindowTitle(kLoginTitle);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setObjectName("151");
    setStyleSheet(
        "QDialog#151 { background: white; border: 1px solid #2f7fd1; }"
        "QWidget#header { background: #2f7fd1; }"
        "QLabel#title { color: white; font-size: 15px; font-weight: bold; }"
        "QPushButton#1134, QPushButton#1135 { color: white; background: transparent; border: none;"
        "  font-size: 15px; min-width: 28px; }"
        "QPushButton#1134:hover { background: #e04343; }"
        "QPushButton#1135:hover { background: #4a95e0; }"
        "QPushButton#1042, QPushButton#1063 { background: #2f7fd1; color: white; border: none;"
        "  border-radius: 3px; min-height: 32px; font-size: 14px; }"
        "QPushButton#1042:disabled { background: #9cc3ea; }"
        "QPushButton#1136 { color: #2f7fd1; background: transparent; border: none; }"
        "QLabel#1043 { color: #d04040; }");

    auto* header = new QWidget(this);
    header->setObjectName("header");
    auto* title = WithId(new QLabel(kLoginTitle, header), "title");
    m_Minimise = WithId(new QPushButton(QString::fromUtf8("–"), header), "1135");
    m_Close = WithId(new QPushButton(QString::fromUtf8("×"), header), "1134");
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(12, 4, 4, 4);
    header_row->addWidget(title);
    header_row->addStretch();
    header_row->addWidget(m_Minimise);
    header_row->addWidget(m_Close);

    m_User = WithId(new QComboBox(this), "1039");
    m_User->setEditable(true);
    m_User->lineEdit()->setMaxLength(kTextLimitChars);
    m_User->lineEdit()->setPlaceholderText("User name");
    m_Password = WithId(new QLineEdit(this), "1037");
    m_Password->setEchoMode(QLineEdit::Password);
    m_Password->setMaxLength(kTextLimitChars);
    m_Password->setPlaceholderText("Password");
    m_Remember = WithId(new QCheckBox("remember password", this), "1040");
    m_AutoLogin = WithId(new QCheckBox("auto login", this), "1038");
    m_Forgot = WithId(new QPushButton("Forgot password?", this), "1136");
    m_Login = WithId(new QPushButton("Login", this), "1042");
    m_CancelLogin = WithId(new QPushButton("Cancel", this), "1063");
    // Cancel shares the Login button's grid cell and is shown in its place only while an attempt
    // runs.
    m_CancelLogin->hide();
    m_Status = WithId(new QLabel(this), "1043");
    m_Status->setAlignment(Qt::AlignCenter);
    // Long refusals wrap inside the window's width instead of widening it.
    m_Status->setWordWrap(true);
    // The Ignored horizontal policy keeps the label from demanding the width of its text;
    // FitToFont fixes its height.
    m_Status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto* form = new QGridLayout;
    form->setContentsMargins(40, 16, 40, 16);
    form->setVerticalSpacing(10);
    form->addWidget(m_User, 0, 0, 1, 3);
    form->addWidget(m_Password, 1, 0, 1, 3);
    form->addWidget(m_Remember, 2, 0);
    form->addWidget(m_AutoLogin, 2, 1);
    form->addWidget(m_Forgot, 2, 2, Qt::AlignRight);
    form->addWidget(m_Login, 3, 0, 1, 3);
    form->addWidget(m_CancelLogin, 3, 0, 1, 3);
    form->addWidget(m_Status, 4, 0, 1, 3);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(header);
    column->addLayout(form);
    column->addStretch();

    connect(m_Login, &QPushButton::clicked, this, &CLogin::OnLoginClicked);
    connect(m_CancelLogin, &QPushButton::clicked, this, &CLogin::OnCancelClicked);
    connect(m_Close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_Minimise, &QPushButton::clicked, this, &QWidget::showMinimized);
    // Hides this window, runs the recovery dialog modally with the typed user name, then shows
    // this window again.
    connect(m_Forgot, &QPushButton::clicked, this, [this] {
        emit ForgotPasswordRequested();
        hide();
        CBackPwd recovery(m_Identity, m_User->currentText());
        recovery.exec();
        show();
    });
    // Auto login needs the remembered password, so checking it checks remember too; unchecking it
    // leaves remember as it is.
    connect(m_AutoLogin, &QCheckBox::toggled, this, [this](bool on) {
        if (on) m_Remember->setChecked(true);
    });
    connect(m_User, &QComboBox::activated, this,
            [this](int index) { LoadAccount(m_User->itemText(index), AutoLoginRule::AnyButZero); });
    // Typing a new user name marks the identity as new and drops the password and status that
    // belonged to the previous account.
    connect(m_User->lineEdit(), &QLineEdit::textEdited, this, [this] {
        m_Identity.isnew = 1;
        m_Status->clear();
        m_Password->clear();
    });
    connect(m_Password, &QLineEdit::textEdited, this, [this] {
        m_Identity.isnew = 1;
        m_Status->clear();
    });
    m_Progress.setInterval(kProgressStepMs);
    connect(&m_Progress, &QTimer::timeout, this, &CLogin::StepProgress);
    // Enter in any control presses the login button, before a focused
    // button or the user box can take it for itself.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    // Runs after every control exists, so the computed size covers them all.
    FitToFont();
}

void CLogin::FitToFont() {
    ensurePolished();
    auto* column = static_cast<QVBoxLayout*>(layout());
    const int width = std::max(kMinWidth, column->sizeHint().width());
    // itemAt(1) is the form grid: index 0 is the header and index 2 the stretch.
    const QMargins margins = column->itemAt(1)->layout()->contentsMargins();
    const int text_width = width - margins.left() - margins.right();
    const QFontMetrics metrics(m_Status->font());
    int text_height = metrics.height();
    // Each status text is wrapped to the form's inner width, and the tallest result becomes the
    // label's fixed height; e.g. a 420 wide window with 40 px side margins wraps at 340.
    for (const QString& text : StatusTexts())
        text_height = std::max(
            text_height,
            metrics
                .boundingRect(QRect(0, 0, text_width, 0), Qt::AlignCenter | Qt::TextWordWrap, text)
                .height());
    m_Status->setFixedHeight(text_height);
    // activate recomputes the layout, so the second size hint includes the new label height.
    column->activate();
    setFixedSize(width, std::max(kMinHeight, column->sizeHint().height()));
}

int CLogin::Run() {
    QEventLoop loop;
    bool done = false;
    // If finished fired before the loop started, quit would have nothing to end; the flag then
    // skips exec.
    connect(this, &QDialog::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    show();
    if (!done) loop.exec(QEventLoop::DialogExec);
    // The result is Accepted only after OnAttemptDone sees Ok; the close button rejects.
    return result();
}

CLogin::~CLogin() {
    // The attempt is cancelled first so a running worker stops early. Joining every thread keeps
    // each worker's references, m_RunningWorkers included, valid until that worker ends.
    if (m_Attempt) m_Attempt->Cancel();
    for (std::thread& worker : m_Workers) worker.join();
}

void CLogin::Open() {
    app::MigrateOldConfigNames(m_ConfigDir);
    const std::vector<app::SavedAccount> accounts = app::ListSavedAccounts(m_ConfigDir);
    for (const app::SavedAccount& account : accounts)
        m_User->addItem(QString::fromStdString(account.user));
    // With no saved account, the user box is left empty and focused.
    if (m_User->count() == 0) {
        m_User->setFocus();
        return;
    }
    m_User->setCurrentIndex(0);
    // The first listed account is loaded with the strict rule, so only an auto_login value of
    // exactly "1" starts a sign-in here.
    LoadAccount(m_User->itemText(0), AutoLoginRule::OnlyOne);
    if (m_AutoLogin->isChecked()) {
        m_Identity.isnew = 0;
        // The click is posted with a zero delay, so it runs from the event loop after Open
        // returns.
        QTimer::singleShot(0, m_Login, &QPushButton::click);
    }
}

void CLogin::LoadAccount(const QString& user, AutoLoginRule rule) {
    const std::string path = app::ConfigFileName(m_ConfigDir, user.toStdString());
    app::AccountLogin login;
    // An unreadable account file changes nothing, and config_path keeps its previous value.
    if (!app::ReadAccountLogin(path, login)) return;
    m_Config.config_path = path;
    // Example: auto_login "2" leaves the box unchecked under OnlyOne but checks it under
    // AnyButZero; an empty value unchecks it under both.
    m_AutoLogin->setChecked(rule == AutoLoginRule::OnlyOne
                                ? login.auto_login == "1"
                                : login.auto_login != "0" && !login.auto_login.empty());
    std::string password;
    // A password form of "0", or one RevealPassword cannot decode, means nothing is remembered:
    // the field is emptied and remember unchecked.
    if (login.password_form == "0" || !cloud::RevealPassword(login.password_form, password)) {
        m_Password->clear();
        m_Remember->setChecked(false);
    } else {
        m_Password->setText(QString::fromStdString(password));
        m_Remember->setChecked(true);
    }
}

void CLogin::PressLoginFromKey() {
    // Enter does nothing while an attempt runs, because the Login button is hidden then.
    if (m_Login->isVisible() && m_Login->isEnabled()) m_Login->click();
}

bool CLogin::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* widget = qobject_cast<QWidget*>(watched);
        // The user box's drop-down list is a window of its own and keeps Enter.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && widget != nullptr &&
            widget->window() == this) {
            PressLoginFromKey();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CLogin::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        PressLoginFromKey();
        return;
    }
    if (event->key() == Qt::Key_Escape) return;  // only the close button closes
    QDialog::keyPressEvent(event);
}

bool CLogin::Refuse(const QString& text, QWidget* focus, bool clear_and_show) {
    // The reminder box comes first. Clearing the field and setting the status apply only to the
    // length errors, since an empty field has nothing to clear.
    QMessageBox::information(this, "Reminder", text);
    if (clear_and_show) {
        if (focus == m_Password)
            m_Password->clear();
        else
            m_User->setEditText(QString());
        m_Status->setText(text);
    }
    focus->setFocus();
    return false;
}

void CLogin::OnLoginClicked() {
    // Auto login forces remember on at submit time too, covering a box that was set from a saved
    // account.
    if (m_AutoLogin->isChecked()) m_Remember->setChecked(true);
    const QString user = m_User->currentText();
    if (user.isEmpty()) {
        Refuse("please input your username", m_User, false);
        return;
    }
    // Lengths are counted in UTF-8 bytes: a name of two characters taking two bytes each counts as
    // 4 and passes the minimum.
    const qsizetype user_chars = user.toUtf8().size();
    if (user_chars < kUserMinChars || user_chars > kUserMaxChars) {
        Refuse(kUserLengthMessage, m_User, true);
        return;
    }
    const QString password = m_Password->text();
    if (password.isEmpty()) {
        Refuse("please input the password", m_Password, false);
        return;
    }
    const qsizetype password_chars = password.toUtf8().size();
    if (password_chars < kPasswordMinChars || password_chars > kPasswordMaxChars) {
        Refuse(kPasswordLengthMessage, m_Password, true);
        return;
    }
    StartAttempt();
}

void CLogin::StartAttempt() {
    SetBusy(true);
    // Reset to 0, so the first StepProgress shows one dot.
    m_ProgressStep = 0;
    StepProgress();
    m_Progress.start();

    cloud::LoginInput input;
    input.user = m_User->currentText().toStdString();
    input.password = m_Password->text().toStdString();
    input.remember = m_Remember->isChecked();
    input.auto_login = m_AutoLogin->isChecked();
    // isnew is copied into the attempt when it starts; later edits do not change a running
    // attempt.
    input.isnew = m_Identity.isnew;
    input.config_dir = m_ConfigDir;
    auto attempt = std::make_shared<cloud::LoginAttempt>(std::move(input));
    m_Attempt = attempt;

    // The worker keeps its own shared reference to the attempt, so m_Attempt can be reset by a
    // cancel while the worker still runs.
    QPointer<CLogin> self(this);
    cloud::SessionIdentity& identity = m_Identity;
    app::AppConfig& config = m_Config;
    std::atomic<int>& running = m_RunningWorkers;
    ++running;
    m_Workers.emplace_back([attempt, self, &identity, &config, &running] {
        attempt->Run(identity, config, [self](cloud::LoginOutcome outcome) {
            // Runs while Cancel is held off, so the window still exists.
            QMetaObject::invokeMethod(
                self.data(),
                [self, outcome] {
                    // The QPointer is checked again on the GUI thread, where the queued call runs.
                    if (self) self->OnAttemptDone(outcome);
                },
                Qt::QueuedConnection);
        });
        // running refers to m_RunningWorkers, which stays alive because the destructor joins this
        // thread.
        --running;  // after any report was queued
    });
}

void CLogin::OnAttemptDone(cloud::LoginOutcome outcome) {
    m_Attempt.reset();
    if (cloud::LoginClearsPassword(outcome)) m_Password->clear();
    // Finish stops the animation before the outcome text replaces it, and it re-enables the
    // controls.
    Finish(QString::fromUtf8(cloud::LoginMessage(outcome)));
    if (outcome == cloud::LoginOutcome::Ok) {
        m_Succeeded = true;
        // accept ends Run's wait through the finished signal.
        accept();
        return;
    }
    // The fields were disabled while signing in, so the focus moved on; the
    // retry starts in the password box.
    m_Password->setFocus(Qt::OtherFocusReason);
}

void CLogin::OnCancelClicked() {
    // Once Cancel returns, the worker can no longer report, so no OnAttemptDone follows for this
    // attempt.
    if (m_Attempt) m_Attempt->Cancel();
    m_Attempt.reset();
    // An empty message clears the animated status line.
    Finish(QString());
    m_Password->setFocus(Qt::OtherFocusReason);
}

void CLogin::Finish(const QString& message) {
    m_Progress.stop();
    m_Status->setText(message);
    SetBusy(false);
}

void CLogin::SetBusy(bool busy) {
    for (QWidget* w : {static_cast<QWidget*>(m_Remember), static_cast<QWidget*>(m_AutoLogin),
                       static_cast<QWidget*>(m_User), static_cast<QWidget*>(m_Password),
                       static_cast<QWidget*>(m_Close), static_cast<QWidget*>(m_Minimise)})
        w->setEnabled(!busy);
    m_Login->setVisible(!busy);
    m_CancelLogin->setVisible(busy);
}

void CLogin::StepProgress() {
    // Steps cycle 1 to 7 and then 0; e.g. step 7 becomes 0, which shows "Logging" with no dots.
    m_ProgressStep = (m_ProgressStep + 1) % 8;
    m_Status->setText("Logging" + QString(m_ProgressStep, '.'));
}

}  // namespace ovidra::ui
