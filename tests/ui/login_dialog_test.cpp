// CLogin with the offscreen platform, found by control ids, signing in to the
// stand-in over real HTTPS.
#include "ui/login_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/app_config.h"
#include "app/config_file.h"
#include "cloud/login.h"
#include "cloud/password_form.h"
#include "support/stand_in.h"

namespace ovidra::ui {
namespace {

// Closes every message box that opens and remembers its title and text.
class MessageBoxWatcher {
public:
    // Polls every 20 ms instead of waiting for a signal, because QMessageBox::exec runs its own
    // event loop. The timer fires inside that loop, so a modal box opened by the dialog is seen
    // and closed while the code that opened it is still blocked in exec.
    MessageBoxWatcher() {
        m_Timer.setInterval(20);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // Hidden boxes are skipped, so a box that was already accepted but still exists
                // among the top-level widgets is not recorded a second time.
                if (box == nullptr || !box->isVisible()) continue;
                seen.push_back({box->windowTitle(), box->text()});
                // accept() closes the box and ends its exec loop, which lets the dialog code, and
                // with it the test, go on.
                box->accept();
            }
        });
        m_Timer.start();
    }
    // Title and text of each box, in the order they were seen; the tests read seen[0] for the
    // first box raised by their own click.
    std::vector<std::pair<QString, QString>> seen;

private:
    // The watcher owns the timer, so polling stops when the watcher goes out of scope; InputChecks
    // builds a new one for each case.
    QTimer m_Timer;
};

// Runs the event loop in 20 ms steps until done returns true or limit_ms has passed. Because it
// waits with qWait, signals queued by the dialog's workers and timers are delivered meanwhile. It
// returns one last check of done, so a condition met just at the limit still counts.
bool SpinUntil(const std::function<bool()>& done, int limit_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) QTest::qWait(20);
    return done();
}

class LoginDialogTest : public ::testing::Test {
protected:
    // Every test gets a fresh config and dialog. The dialog is handed the session identity, the
    // config and the temporary folder, and tests later read m_Id.token and m_Config.user_id to see
    // what a login stored.
    void SetUp() override {
        m_Config = app::AppConfig();
        m_Dialog = std::make_unique<CLogin>(m_Id, m_Config, m_Folder.Dir());
    }
    template <typename W>
    W* Control(const char* id) {
        // findChild looks the control up by object name and gives null when the name is missing or
        // the type does not match; ControlsCarryTheirIds checks that every name used here exists.
        return m_Dialog->findChild<W*>(id);
    }
    QString Status() { return Control<QLabel>("1043")->text(); }
    void SaveAccount(const std::string& user, const std::string& password, bool auto_login) {
        SaveAccountIn(m_Folder.Dir(), user, password, auto_login ? "1" : "0");
    }
    // Stores an account the way the program reads one: SaveAccount creates the entry and sets
    // scratch.config_path, then the hidden password and the AutoLogin value are written into that
    // file. An empty password is stored as "0". It is static so OnlyAStoredOneLogsInByItself can
    // write into a folder of its own.
    static void SaveAccountIn(const std::string& folder, const std::string& user,
                              const std::string& password, const char* auto_login) {
        app::AppConfig scratch;
        ASSERT_TRUE(cloud::SaveAccount(folder, user, scratch));
        ASSERT_TRUE(app::SetUserAttribute(scratch.config_path, "Password",
                                          password.empty() ? "0" : cloud::HidePassword(password)));
        ASSERT_TRUE(app::SetConfig1Value(scratch.config_path, "AutoLogin", auto_login));
    }
    // Only tests that need answers from the service connect; InputChecks and the Enter test run
    // without it.
    void Connect() { ASSERT_TRUE(m_StandIn.Connect(m_Id)); }

    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    cloud::SessionIdentity m_Id;
    app::AppConfig m_Config;
    std::unique_ptr<CLogin> m_Dialog;
};

TEST_F(LoginDialogTest, ControlsCarryTheirIds) {
    EXPECT_EQ(m_Dialog->windowTitle(), "Ovidra Users Login");
    // Each of these names must belong to a child widget, because the rest of the tests find every
    // control by these ids.
    for (const char* id :
         {"1039", "1037", "1040", "1038", "1042", "1063", "1043", "1136", "1134", "1135"})
        EXPECT_NE(m_Dialog->findChild<QWidget*>(id), nullptr) << id;
}

TEST_F(LoginDialogTest, InputChecks) {
    struct Case {
        const char* user;
        const char* password;
        const char* message;  // "" = accepted, the attempt starts
        bool clears_user;
        bool clears_password;
    };
    // The limits show at their edges: "abc" has 3 characters, one below the 4 allowed, and clears
    // the user box; "12345" has 5, one below 6, and clears the password; "123456" has exactly 6
    // and is accepted.
    const Case cases[] = {
        {"", "secret12", "please input your username", false, false},
        {"abc", "secret12", "the length of username should be 4-200 characters", true, false},
        {"abcd", "", "please input the password", false, false},
        {"abcd", "12345", "the length of password should be 6-100 characters", false, true},
        {"abcd", "123456", "", false, false},
    };
    m_Dialog->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        // A new watcher for each case, so seen[0] is the box raised by this case's click and not
        // by an earlier one.
        MessageBoxWatcher boxes;
        Control<QComboBox>("1039")->setEditText(c.user);
        Control<QLineEdit>("1037")->setText(c.password);
        Control<QPushButton>("1042")->click();
        // With valid input the attempt starts at once. Nothing is connected here, so the test
        // cancels with 1063 and checks the controls are restored before the next case.
        if (*c.message == '\0') {
            EXPECT_TRUE(Status().startsWith("Logging"));
            EXPECT_FALSE(Control<QPushButton>("1042")->isVisible());
            EXPECT_TRUE(Control<QPushButton>("1063")->isVisible());
            EXPECT_FALSE(Control<QLineEdit>("1037")->isEnabled());
            Control<QPushButton>("1063")->click();
            EXPECT_TRUE(Control<QPushButton>("1042")->isVisible());
            EXPECT_TRUE(Control<QLineEdit>("1037")->isEnabled());
            continue;
        }
        // The box may open only after click() has returned, so the test waits for the watcher to
        // see it.
        ASSERT_TRUE(SpinUntil([&] { return !boxes.seen.empty(); }, 15000));
        EXPECT_EQ(boxes.seen[0].first, "Reminder");
        EXPECT_EQ(boxes.seen[0].second, c.message);
        // A field that was empty stays empty; otherwise only the field the case clears ends up
        // empty.
        EXPECT_EQ(Control<QComboBox>("1039")->currentText().isEmpty(),
                  c.clears_user || *c.user == '\0');
        EXPECT_EQ(Control<QLineEdit>("1037")->text().isEmpty(),
                  c.clears_password || *c.password == '\0');
        // Only a case that clears a field also repeats the message in the status label.
        if (c.clears_user || c.clears_password) {
            EXPECT_EQ(Status(), c.message);
        }
    }
}

// Two accounts are saved; the one saved last heads the list and, stored with AutoLogin "1", signs
// in on Open without any click.
TEST_F(LoginDialogTest, SavedAccountLogsInAutomaticallyWithIsnewZero) {
    Connect();
    SaveAccount("family", "family2024", false);
    SaveAccount("demo", "demo1234", true);  // newest
    m_Dialog->show();
    m_Dialog->Open();
    auto* users = Control<QComboBox>("1039");
    ASSERT_EQ(users->count(), 2);
    EXPECT_EQ(users->itemText(0), "demo");
    EXPECT_EQ(users->itemText(1), "family");
    ASSERT_TRUE(SpinUntil([&] { return m_Dialog->LoginSucceeded(); }, 15000))
        << Status().toStdString();
    EXPECT_EQ(m_Dialog->result(), QDialog::Accepted);
    // isnew 0 means the service saw a login made from the stored password; TypingSendsIsnewOne
    // shows that a typed password sends 1.
    EXPECT_EQ(m_StandIn.fixture->LastIsnew("demo"), 0);
    EXPECT_EQ(m_Id.token, m_StandIn.fixture->Account("demo")->token);
    EXPECT_EQ(m_Config.user_id, "demo");
}

TEST_F(LoginDialogTest, OnlyAStoredOneLogsInByItself) {
    Connect();
    struct Case {
        const char* stored;
        bool logs_in;
        bool checked_when_chosen;  // choosing the account in the list
    };
    // Only "1" signs in by itself. "2" leaves 1038 unchecked on open but checked once the account
    // is chosen from the list; "0" and "" leave it unchecked both times.
    const Case cases[] = {
        {"1", true, true}, {"2", false, true}, {"0", false, false}, {"", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("AutoLogin \"") + c.stored + "\"");
        test::TempFolder folder;
        SaveAccountIn(folder.Dir(), "demo", "demo1234", c.stored);
        m_Config = app::AppConfig();
        // The identity is shared by all cases, so the token is cleared to keep a login from an
        // earlier case from passing for this one.
        m_Id.token.clear();
        CLogin dialog(m_Id, m_Config, folder.Dir());
        dialog.show();
        dialog.Open();
        EXPECT_EQ(dialog.findChild<QCheckBox*>("1038")->isChecked(), c.logs_in);
        EXPECT_TRUE(dialog.findChild<QCheckBox*>("1040")->isChecked());
        if (c.logs_in) {
            ASSERT_TRUE(SpinUntil([&] { return dialog.LoginSucceeded(); }, 15000));
            continue;
        }
        // A press of the login button would be queued behind no later event.
        bool queued_after = false;
        // This zero-delay timer is queued behind whatever Open posted, so once it has run, a click
        // posted by Open would already have been handled and the checks below see the settled
        // state.
        QTimer::singleShot(0, [&] { queued_after = true; });
        ASSERT_TRUE(SpinUntil([&] { return queued_after; }, 15000));
        EXPECT_TRUE(dialog.findChild<QPushButton*>("1042")->isVisible());
        EXPECT_FALSE(dialog.findChild<QPushButton*>("1063")->isVisible());
        EXPECT_TRUE(dialog.findChild<QLabel*>("1043")->text().isEmpty());

        // Emitting activated(0) acts as choosing the first account in the list; even where that
        // checks 1038, no login may start.
        emit dialog.findChild<QComboBox*>("1039")->activated(0);
        EXPECT_EQ(dialog.findChild<QCheckBox*>("1038")->isChecked(), c.checked_when_chosen);
        EXPECT_TRUE(dialog.findChild<QPushButton*>("1042")->isVisible());
        EXPECT_FALSE(dialog.LoginSucceeded());
    }
}

TEST_F(LoginDialogTest, TypingSendsIsnewOne) {
    Connect();
    SaveAccount("demo", "demo1234", false);
    m_Dialog->show();
    m_Dialog->Open();
    EXPECT_TRUE(Control<QCheckBox>("1040")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>("1038")->isChecked());
    // Open fills in the saved password, which the test then replaces by typing it.
    EXPECT_EQ(Control<QLineEdit>("1037")->text(), "demo1234");
    auto* password = Control<QLineEdit>("1037");
    password->clear();
    QTest::keyClicks(password, "demo1234");
    Control<QPushButton>("1042")->click();
    ASSERT_TRUE(SpinUntil([&] { return m_Dialog->LoginSucceeded(); }, 15000))
        << Status().toStdString();
    EXPECT_EQ(m_StandIn.fixture->LastIsnew("demo"), 1);
}

TEST_F(LoginDialogTest, RefusedAnswersAndThePasswordBox) {
    Connect();
    m_Dialog->show();
    struct Case {
        const char* user;
        const char* password;
        const char* status;
        bool keeps_password;
    };
    // A wrong password clears the password box, an unknown user keeps it, and the expired account
    // clears it too.
    const Case cases[] = {
        {"demo", "wrongpass", "password error！", false},
        {"nobody", "whatever1", "the username does not exist！", true},
        {"expired", "expired123", "Please enter the password to ensure the safety of the account!",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        Control<QComboBox>("1039")->setEditText(c.user);
        Control<QLineEdit>("1037")->setText(c.password);
        Control<QPushButton>("1042")->click();
        // The login button comes back once the answer has been handled, so its visibility marks
        // the end of each attempt.
        ASSERT_TRUE(SpinUntil([&] { return Control<QPushButton>("1042")->isVisible(); }, 15000));
        EXPECT_EQ(Status(), QString::fromUtf8(c.status));
        EXPECT_EQ(Control<QLineEdit>("1037")->text().isEmpty(), !c.keeps_password);
        EXPECT_FALSE(m_Dialog->LoginSucceeded());
    }
}

TEST_F(LoginDialogTest, CancelIgnoresTheLateAnswer) {
    Connect();
    // The service holds its answer 1200 ms, which leaves time to cancel after the request has
    // arrived.
    m_StandIn.service.Knobs().delay_ms = 1200;
    m_Dialog->show();
    Control<QComboBox>("1039")->setEditText("demo");
    Control<QLineEdit>("1037")->setText("demo1234");
    Control<QPushButton>("1042")->click();
    ASSERT_TRUE(Status().startsWith("Logging"));
    // Cancelled once the request has reached the service.
    ASSERT_TRUE(SpinUntil([&] { return m_StandIn.service.HeldRequests() == 1; }, 30000));
    Control<QPushButton>("1063")->click();
    EXPECT_TRUE(Status().isEmpty());
    EXPECT_TRUE(Control<QPushButton>("1042")->isVisible());
    // The answer arrives meanwhile and must be dropped: wait until the
    // service has answered and the worker has ended, then deliver whatever
    // the worker may have queued.
    ASSERT_TRUE(SpinUntil(
        [&] {
            // The count rises once the service has answered, and no running worker means the
            // worker has finished, so whatever it posted is already waiting in the queue.
            return m_StandIn.fixture->RequestCount("login.do") >= 1 &&
                   m_Dialog->RunningWorkers() == 0;
        },
        30000));
    // Delivers those posted events now, so a handler for the late answer has run before the checks
    // below.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(m_Dialog->LoginSucceeded());
    EXPECT_TRUE(Status().isEmpty());
    // Neither the identity nor the config may carry anything from the dropped answer.
    EXPECT_TRUE(m_Id.token.empty());
    EXPECT_TRUE(m_Config.user_id.empty());
}

TEST_F(LoginDialogTest, ProgressAnimatesDots) {
    Connect();
    // The answer waits until the test is over, so the animation runs as
    // long as it needs to, however slow the machine.
    m_StandIn.service.Knobs().delay_ms = 600000;
    m_Dialog->show();
    Control<QComboBox>("1039")->setEditText("demo");
    Control<QLineEdit>("1037")->setText("demo1234");
    Control<QPushButton>("1042")->click();
    QStringList seen;
    SpinUntil(
        [&] {
            // Records each new status text once; polls that see the same text again add nothing.
            if (seen.isEmpty() || seen.back() != Status()) seen << Status();
            return seen.size() >= 9;
        },
        30000);
    ASSERT_GE(seen.size(), 9);
    // One more dot each step, seven at most, then "Logging" alone.
    const int first = seen[0].count('.');
    // For example, if the first text seen had 5 dots, the nine expected counts are (5 + i) % 8 for
    // i = 0 to 8, that is 5, 6, 7, 0, 1, 2, 3, 4, 5.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(seen[i], "Logging" + QString((first + i) % 8, '.')) << i;
    // Cancels the held attempt so it does not stay running after the test.
    Control<QPushButton>("1063")->click();
}

// Closes every recovery window that opens with its own way back, and counts them.
class RecoveryWatcher {
public:
    // on_open is called before the back button is pressed, so it sees the state while the recovery
    // window is still open.
    explicit RecoveryWatcher(std::function<void(QWidget*)> on_open = {})
        : m_OnOpen(std::move(on_open)) {
        m_Timer.setInterval(20);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // A recovery window is found by the object name "373"; m_Last keeps a window that
                // is still visible on the next tick from being counted twice.
                if (w->objectName() != "373" || !w->isVisible() || w == m_Last) continue;
                m_Last = w;
                ++opened;
                if (m_OnOpen) m_OnOpen(w);
                // 1186 is the recovery window's own button back to the login.
                w->findChild<QPushButton*>("1186")->click();
            }
        });
        m_Timer.start();
    }
    int opened = 0;

private:
    std::function<void(QWidget*)> m_OnOpen;
    QWidget* m_Last = nullptr;
    QTimer m_Timer;
};

// The window runs as the program runs it; coming back from recovery must
// leave it waiting for the user, not end the run as a cancelled login.
TEST_F(LoginDialogTest, BackFromRecoveryShowsTheLoginAgainAndKeepsItRunning) {
    bool login_hidden = false;
    // Records whether the login window was hidden while the recovery window was open.
    RecoveryWatcher recovery([&](QWidget*) { login_hidden = !m_Dialog->isVisible(); });
    bool forgot_pressed = false, closed_by_user = false;
    QTimer driver;
    driver.setInterval(20);
    // The driver first presses 1136 once the dialog shows, then, after one recovery window has
    // opened and the dialog is visible again, presses 1134, which must end Run with Rejected.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!forgot_pressed && m_Dialog->isVisible()) {
            forgot_pressed = true;
            // Runs the recovery window's own loop, so not from inside this slot.
            QTimer::singleShot(0, Control<QPushButton>("1136"), &QPushButton::click);
        } else if (forgot_pressed && recovery.opened == 1 && m_Dialog->isVisible() &&
                   !closed_by_user) {
            closed_by_user = true;
            Control<QPushButton>("1134")->click();
        }
    });
    driver.start();
    QTimer::singleShot(30000, m_Dialog.get(), &QDialog::reject);  // never hang the suite
    // Run shows the dialog and blocks in its loop until it ends; the timers above drive it from
    // inside that loop.
    const int result = m_Dialog->Run();
    EXPECT_EQ(recovery.opened, 1);
    EXPECT_TRUE(login_hidden);
    EXPECT_TRUE(closed_by_user) << "the run ended when the recovery window closed";
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(m_Dialog->LoginSucceeded());
}

TEST_F(LoginDialogTest, EnterInAnyControlPressesLoginAndNeverOpensRecovery) {
    RecoveryWatcher recovery;
    m_Dialog->show();
    // Enter in the 1136 button must press login as well, not open the recovery window.
    const char* controls[] = {"1039", "1037", "1040", "1038", "1136", "1042"};
    for (const char* id : controls) {
        SCOPED_TRACE(id);
        Control<QComboBox>("1039")->setEditText("abcd");
        Control<QLineEdit>("1037")->setText("123456");
        QWidget* control = Control<QWidget>(id);
        // The key goes where typing lands: to a focus proxy if there is one, and for the combo box
        // to its line edit.
        QWidget* target = control->focusProxy() != nullptr ? control->focusProxy() : control;
        if (auto* box = qobject_cast<QComboBox*>(control)) target = box->lineEdit();
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_TRUE(Status().startsWith("Logging"));
        EXPECT_TRUE(Control<QPushButton>("1063")->isVisible());
        Control<QPushButton>("1063")->click();
    }
    EXPECT_EQ(Control<QComboBox>("1039")->count(), 0);  // Enter added no account
    // Leaves time for a late recovery window to open before the count is checked.
    QTest::qWait(100);
    EXPECT_EQ(recovery.opened, 0);
}

TEST_F(LoginDialogTest, EnterAfterARefusalRetriesFromThePasswordBox) {
    Connect();
    RecoveryWatcher recovery;
    m_Dialog->show();
    m_Dialog->activateWindow();
    Control<QComboBox>("1039")->setEditText("demo");
    Control<QLineEdit>("1037")->setText("wrongpass");
    QTest::keyClick(Control<QLineEdit>("1037"), Qt::Key_Return);
    ASSERT_TRUE(Status().startsWith("Logging"));
    ASSERT_TRUE(SpinUntil([&] { return Control<QPushButton>("1042")->isVisible(); }, 15000));
    EXPECT_EQ(Status(), QString::fromUtf8("password error！"));
    // A refused password clears the box and the focus returns to it, so the next typing goes
    // straight into the empty field.
    EXPECT_EQ(m_Dialog->focusWidget(), Control<QLineEdit>("1037"));

    // What a user does next: type the right password and press Enter where
    // the focus is.
    QTest::keyClicks(m_Dialog->focusWidget(), "demo1234");
    QTest::keyClick(m_Dialog->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(SpinUntil([&] { return m_Dialog->LoginSucceeded(); }, 15000))
        << Status().toStdString();
    EXPECT_EQ(recovery.opened, 0);
}

// Every label, check box, button and status text fits its text in the
// test's font, and in one twice as large (a desktop at 200 %).
TEST_F(LoginDialogTest, EveryTextFitsInTheDefaultAndADoubledFont) {
    // The application font is restored at the end so later tests see the original.
    const QFont original = QApplication::font();
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        QFont font = original;
        // A font given in pixels reports a point size of -1, so its pixel size is scaled instead.
        if (original.pointSizeF() > 0)
            font.setPointSizeF(original.pointSizeF() * scale);
        else
            font.setPixelSize(original.pixelSize() * scale);
        QApplication::setFont(font);
        // A new dialog for each scale, so its layout is built with the current application font.
        CLogin dialog(m_Id, m_Config, m_Folder.Dir());
        dialog.show();
        QApplication::processEvents();
        for (QWidget* w : dialog.findChildren<QWidget*>()) {
            // The status label is checked apart below, against every text it can show, since its
            // text keeps changing.
            if (!w->isVisible() || w == dialog.findChild<QWidget*>("1043")) continue;
            if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w)) continue;
            SCOPED_TRACE(w->objectName().toStdString());
            EXPECT_GE(w->width(), w->sizeHint().width());
            EXPECT_GE(w->height(), w->sizeHint().height());
            EXPECT_TRUE(dialog.rect().contains(QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size())));
        }
        auto* status = dialog.findChild<QLabel*>("1043");
        // The longest texts it may hold: both length messages, "Logging" with the animation's most
        // dots (seven), and the message for each login outcome.
        QStringList texts{"the length of username should be 4-200 characters",
                          "the length of password should be 6-100 characters", "Logging......."};
        for (cloud::LoginOutcome outcome :
             {cloud::LoginOutcome::NetworkError, cloud::LoginOutcome::PasswordError,
              cloud::LoginOutcome::NoUser, cloud::LoginOutcome::Due, cloud::LoginOutcome::Refused,
              cloud::LoginOutcome::SaveFailed})
            texts << QString::fromUtf8(cloud::LoginMessage(outcome));
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            status->setText(text);
            const QRect room = status->contentsRect();
            // boundingRect with word wrap gives the room the wrapped text needs; it must fit
            // inside the label's contents rect.
            const QRect needed =
                status->fontMetrics().boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, text);
            EXPECT_TRUE(room.contains(needed))
                << "needs " << needed.width() << "x" << needed.height() << ", has " << room.width()
                << "x" << room.height();
        }
        EXPECT_TRUE(
            dialog.rect().contains(QRect(status->mapTo(&dialog, QPoint(0, 0)), status->size())));
    }
    // Restores the font set before the loop.
    QApplication::setFont(original);
}

}  // namespace
}  // namespace ovidra::ui
