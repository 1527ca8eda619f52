// The account and shell windows with the offscreen platform, found by control
// ids, talking to the stand-in over real HTTPS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/app_config.h"
#include "app/config_file.h"
#include "app/settings_pages.h"
#include "cloud/ciphers.h"
#include "cloud/login.h"
#include "cloud/password_form.h"
#include "devices/camera_table.h"
#include "platform/autostart.h"
#include "support/stand_in.h"
#include "ui/back_pwd_dialog.h"
#include "ui/close_dialog.h"
#include "ui/feedback_dialog.h"
#include "ui/lock_window.h"
#include "ui/ovidra_dlg.h"
#include "ui/setting_dialog.h"
#include "ui/tip_window.h"

namespace ovidra::ui {
namespace {

namespace fs = std::filesystem;
constexpr int kDeadlineMs = 15000;

// Runs the Qt event loop in 20 ms slices until `done` holds or the limit passes. It then tests
// `done` once more, so a condition met in the last slice still counts. It returns false only on
// timeout, and callers wrap it in ASSERT_TRUE. Because qWait processes events, results delivered
// through the event loop can land between the checks.
bool SpinUntil(const std::function<bool()>& done, int limit_ms = kDeadlineMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) QTest::qWait(20);
    return done();
}

// Finds a control by its id, which is the child's objectName in decimal: id 1052 finds the child
// named "1052". A missing control records a non-fatal failure that names the id, and the function
// returns null.
template <typename W>
W* Find(QWidget* parent, int id) {
    W* w = parent->findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}

// Runs `act` on the next modal window once it shows; never after it goes.
class OnNextModal {
public:
    // Polls from the event loop every 20 ms, so it still fires while the test is blocked inside a
    // modal exec(). The timer stops before `act` runs, so `act` runs at most once even if its
    // clicks spin the loop again. The object has to be alive when the modal opens; destroying it
    // destroys the timer and ends the watch.
    explicit OnNextModal(std::function<void(QWidget*)> act) {
        m_Timer.setInterval(20);
        QObject::connect(&m_Timer, &QTimer::timeout, [this, act] {
            QWidget* modal = QApplication::activeModalWidget();
            // A modal that exists but is not shown yet is skipped, so `act` only ever gets a
            // visible window.
            if (modal == nullptr || !modal->isVisible()) return;
            m_Timer.stop();
            act(modal);
        });
        m_Timer.start();
    }

private:
    QTimer m_Timer;
};

class AccountWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is saved first, so TearDown can put it back, or unset the variable if
        // there was none.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_OldXdg = old;
        // Points the user's config home at a temporary folder. The auto-start entry the settings
        // tests create or check therefore lives there and goes away with m_Xdg.
        setenv("XDG_CONFIG_HOME", m_Xdg.Path().c_str(), 1);
        ASSERT_TRUE(m_StandIn.Connect(m_Id));
        cloud::LoginInput in;
        in.user = "demo";
        in.password = "demo1234";
        in.remember = true;
        in.isnew = 1;
        // The login writes the account's file into this folder; its path comes back in
        // m_Config.config_path, which the settings and close tests read.
        in.config_dir = m_Folder.Dir();
        cloud::LoginAttempt attempt(in);
        // The login must succeed, because every test reads the config and password it leaves
        // behind.
        ASSERT_EQ(attempt.Run(m_Id, m_Config), cloud::LoginOutcome::Ok);
        m_Config.version_major = 3;
        m_Config.version_minor = 6;
    }
    void TearDown() override {
        if (m_OldXdg.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", m_OldXdg.c_str(), 1);
    }

    // Builds the settings window so that launches are only recorded, never run. The launcher
    // always reports success, and both pages' messages go to m_Messages. The last two context
    // strings are the program and updater paths; the updater path comes back as the launched
    // program in the version test.
    std::unique_ptr<CSetting> OpenSettings() {
        SettingsContext context{m_Id, m_Config,
                                [this](const std::string& program,
                                       const std::vector<std::string>& args) {
                                    m_Launched.push_back({program, args});
                                    return true;
                                },
                                "/opt/ovidra/ovidra", "/opt/ovidra/Update"};
        auto settings = std::make_unique<CSetting>(std::move(context));
        auto capture = [this](const QString& title, const QString& text) {
            m_Messages.push_back({title, text});
        };
        settings->BasicPage()->SetMessageFunction(capture);
        settings->OtherPage()->SetMessageFunction(capture);
        // Every confirmation on the other page answers yes, so no prompt can block a test.
        settings->OtherPage()->SetConfirmFunction([](const QString&, const QString&) {
            return true;
        });
        settings->show();
        return settings;
    }

    // The same recorder as in OpenSettings, for dialogs built outside the settings window.
    MessageFunction Capture() {
        return [this](const QString& title, const QString& text) {
            m_Messages.push_back({title, text});
        };
    }
    // The text of the latest message, or an empty string when none came.
    QString LastMessage() const { return m_Messages.empty() ? QString() : m_Messages.back().second; }

    // The screen lock with `typed`; true when it let the user in.
    bool LockAccepts(const QString& typed) {
        // A new lock for each call reads the current m_Config, so after a password change it
        // checks the new password. Id 1 is the OK button.
        CLock lock(m_Config, QRect(0, 0, 900, 600));
        lock.show();
        Find<QLineEdit>(&lock, 1052)->setText(typed);
        Find<QPushButton>(&lock, 1)->click();
        return lock.Unlocked();
    }

    // Declared first, so it is destroyed last: the service stops only after the folders and
    // everything else are gone.
    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    test::TempFolder m_Xdg;
    std::string m_OldXdg;
    cloud::SessionIdentity m_Id;
    app::AppConfig m_Config;
    std::vector<std::pair<QString, QString>> m_Messages;
    // Each launch request as program plus arguments, in order.
    std::vector<std::pair<std::string, std::vector<std::string>>> m_Launched;
};

TEST_F(AccountWindowsTest, LockTakesOnlyThePasswordAndIgnoresEscape) {
    CLock lock(m_Config, QRect(10, 20, 900, 600));
    lock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lock));
    EXPECT_EQ(lock.geometry(), QRect(10, 20, 900, 600));
    // The lock is drawn translucent, at below half opacity.
    EXPECT_LT(lock.windowOpacity(), 0.5);
    QTest::keyClick(&lock, Qt::Key_Escape);
    // Neither Escape nor a close request hides the lock; only the right password does.
    lock.close();  // as Alt+F4 asks
    EXPECT_TRUE(lock.isVisible());
    Find<QPushButton>(&lock, 1)->click();
    // OK with an empty field shows kLockEmpty and sends nothing.
    EXPECT_EQ(Find<QLabel>(&lock, 1074)->text(), kLockEmpty);
    Find<QLineEdit>(&lock, 1052)->setText("wrong1234");
    // Return in the field submits like OK. A wrong password shows kLockWrong and empties the field
    // for the next try.
    QTest::keyClick(Find<QLineEdit>(&lock, 1052), Qt::Key_Return);
    EXPECT_EQ(Find<QLabel>(&lock, 1074)->text(), kLockWrong);
    EXPECT_TRUE(Find<QLineEdit>(&lock, 1052)->text().isEmpty());
    EXPECT_TRUE(lock.isVisible());
    Find<QLineEdit>(&lock, 1052)->setText("demo1234");
    Find<QPushButton>(&lock, 1)->click();
    EXPECT_TRUE(lock.Unlocked());
    EXPECT_FALSE(lock.isVisible());
}

TEST_F(AccountWindowsTest, PasswordChangeChecksThenTheLockFollowsTheNewPassword) {
    auto settings = OpenSettings();
    CPage5* page = settings->OtherPage();
    settings->ShowPage(1);
    // One rejected attempt. The three fields are set afresh for each row, the message is expected
    // in the label `message_id`, and the field `cleared_id` must come back empty.
    struct Case {
        const char *old_pw, *new_pw, *confirm;
        int message_id;
        const char* text;
        int cleared_id;  // 0: nothing cleared
    };
    const Case cases[] = {
        {"", "", "", 1155, "please input old password", 0},
        {"demo1234", "", "", 1156, "Please input new password", 0},
        {"demo1234", "abc_123", "", 1192, "Please input confirmed password", 0},
        {"demo-1234", "abc_123", "abc_123", 1155, "Password format error", 1133},
        {"demo1234", "abc-123", "abc-123", 1156, "New password format error", 1053},
        {"demo1234", "abc_123", "abc_124", 1192, "The password do not match", 1135},
        {"demo12345", "abc_123", "abc_123", 1155, "Old password error", 1133},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Find<QLineEdit>(page, 1133)->setText(c.old_pw);
        Find<QLineEdit>(page, 1053)->setText(c.new_pw);
        Find<QLineEdit>(page, 1135)->setText(c.confirm);
        Find<QPushButton>(page, 1136)->click();
        EXPECT_EQ(Find<QLabel>(page, c.message_id)->text(), c.text);
        if (c.cleared_id != 0) {
            EXPECT_TRUE(Find<QLineEdit>(page, c.cleared_id)->text().isEmpty());
        }
    }
    // No rejected case reached the server, not even the wrong old password "demo12345", so every
    // check in the table is made before any request.
    EXPECT_EQ(m_StandIn.desk->RequestCount("changePassword.do"), 0);

    Find<QLineEdit>(page, 1133)->setText("demo1234");
    Find<QLineEdit>(page, 1053)->setText("new.pass1");
    Find<QLineEdit>(page, 1135)->setText("new.pass1");
    Find<QPushButton>(page, 1136)->click();
    // The success message comes later, through the message function, so the test waits for it.
    ASSERT_TRUE(SpinUntil([&] { return !m_Messages.empty(); }));
    EXPECT_EQ(m_Messages.back(), std::make_pair(QString("reminder"),
                                                QString("Succeed to change password")));
    EXPECT_TRUE(Find<QLineEdit>(page, 1133)->text().isEmpty());
    // After the change the lock refuses the old password and takes the new one, so m_Config holds
    // the new password too.
    EXPECT_FALSE(LockAccepts("demo1234"));
    EXPECT_TRUE(LockAccepts("new.pass1"));
}

TEST_F(AccountWindowsTest, SettingsSaveBothPagesAndTheFileLengthList) {
    // "25" is none of the four lengths on offer. The combo shows no selection, and the save must
    // leave the value as it was.
    ASSERT_TRUE(app::SetConfig1Value(m_Config.config_path, "FileLength", "25"));
    auto settings = OpenSettings();
    CPage1* basic = settings->BasicPage();
    EXPECT_TRUE(basic->isVisible());
    EXPECT_FALSE(settings->OtherPage()->isVisible());
    auto* length = Find<QComboBox>(basic, 1160);
    EXPECT_EQ(length->count(), 4);
    EXPECT_EQ(length->currentIndex(), -1);  // "25" is none of the choices
    EXPECT_TRUE(Find<QCheckBox>(basic, 1129)->isChecked());  // ShowClose "1"
    // 1084 is the exit choice, checked because ToTray is "0". 1050 is the tray choice, picked
    // further down.
    EXPECT_TRUE(Find<QRadioButton>(basic, 1084)->isChecked());  // ToTray "0"
    EXPECT_TRUE(Find<QRadioButton>(settings->OtherPage(), 1151)->isChecked());  // Update "1"
    // Unchecked auto-start with no entry: the save still goes through.
    EXPECT_FALSE(Find<QCheckBox>(basic, 1126)->isChecked());

    // Switches to the other tab; the basic page's controls keep their edits.
    Find<QPushButton>(settings.get(), 1256)->click();  // the other tab
    EXPECT_TRUE(settings->OtherPage()->isVisible());
    Find<QRadioButton>(settings->OtherPage(), 1139)->setChecked(true);
    Find<QRadioButton>(basic, 1050)->setChecked(true);
    Find<QLineEdit>(basic, 1051)->setText("/srv/video/");
    // OK saves and closes the window. The auto-start box was unchecked and no entry existed, so no
    // entry is created.
    Find<QPushButton>(settings.get(), 1)->click();
    EXPECT_FALSE(settings->isVisible());
    EXPECT_FALSE(fs::exists(platform::AutoStartEntryPath()));

    app::SettingsTexts saved;
    ASSERT_TRUE(app::LoadSettingsTexts(m_Config.config_path, saved));
    // Update "2" comes from radio 1139. The file and m_Config must agree on each changed value.
    EXPECT_EQ(saved.update, "2");
    EXPECT_TRUE(saved.to_tray);
    EXPECT_EQ(saved.video_path, "/srv/video/");
    EXPECT_EQ(saved.file_length, "25");
    EXPECT_EQ(m_Config.to_tray, 1);
    EXPECT_EQ(m_Config.update, 2);
    EXPECT_EQ(m_Config.video_path, "/srv/video/");
}

TEST_F(AccountWindowsTest, SettingsAutoStartAndAnUnloadableFile) {
    auto settings = OpenSettings();
    Find<QCheckBox>(settings->BasicPage(), 1126)->setChecked(true);
    // Index 3 is the fourth length on offer, saved as 40.
    Find<QComboBox>(settings->BasicPage(), 1160)->setCurrentIndex(3);
    ASSERT_TRUE(settings->Save());
    EXPECT_TRUE(platform::IsAutoStart());
    EXPECT_EQ(m_Config.file_length, 40);

    auto again = OpenSettings();
    // The new window reads the check state back from the auto-start entry made above.
    EXPECT_TRUE(Find<QCheckBox>(again->BasicPage(), 1126)->isChecked());
    fs::remove(m_Config.config_path);
    Find<QCheckBox>(again->BasicPage(), 1126)->setChecked(false);
    // With the account's file gone the save fails: the window stays open, and the auto-start entry
    // made above stays as it was.
    EXPECT_FALSE(again->Save());
    EXPECT_TRUE(again->isVisible());
    EXPECT_TRUE(platform::IsAutoStart());  // neither page nor entry changed
}

TEST_F(AccountWindowsTest, GoToCreatesNestedFoldersAndOpensThem) {
    auto settings = OpenSettings();
    // Two levels that do not exist yet; the trailing slash is kept in what is handed to xdg-open.
    const std::string target = m_Folder.Dir() + "new/inner/";
    Find<QLineEdit>(settings->BasicPage(), 1119)->setText(QString::fromStdString(target));
    Find<QPushButton>(settings->BasicPage(), 1056)->click();
    EXPECT_TRUE(fs::is_directory(m_Folder.Dir() + "new/inner"));
    ASSERT_EQ(m_Launched.size(), 1u);
    EXPECT_EQ(m_Launched[0].first, "xdg-open");
    EXPECT_EQ(m_Launched[0].second, std::vector<std::string>{target});

    // A file where a folder should be: nothing is made, nothing opens.
    std::ofstream(m_Folder.Dir() + "blocker") << "x";
    Find<QLineEdit>(settings->BasicPage(), 1119)
        ->setText(QString::fromStdString(m_Folder.Dir() + "blocker/a/"));
    Find<QPushButton>(settings->BasicPage(), 1056)->click();
    EXPECT_EQ(m_Launched.size(), 1u);
}

TEST_F(AccountWindowsTest, VersionCheckReportsAndOffersTheUpdater) {
    auto settings = OpenSettings();
    settings->ShowPage(1);
    auto* check = Find<QPushButton>(settings->OtherPage(), 1138);
    check->click();
    ASSERT_TRUE(SpinUntil([&] { return !m_Launched.empty() || !m_Messages.empty(); }));
    ASSERT_EQ(m_Launched.size(), 1u);
    EXPECT_EQ(m_Launched[0].first, "/opt/ovidra/Update");
    const std::string url = m_StandIn.desk->Latest().resource_url;
    EXPECT_EQ(m_Launched[0].second, (std::vector<std::string>{"-u", url}));
    // The update URL is also kept in m_Config.
    EXPECT_EQ(m_Config.update_location, url);

    sim::LatestClient same;
    same.minor = 6;
    m_StandIn.desk->SetLatest(same);
    // The button stays disabled while a check runs, so each new click waits for it to come back.
    ASSERT_TRUE(SpinUntil([&] { return check->isEnabled(); }));
    check->click();
    ASSERT_TRUE(SpinUntil([&] { return !m_Messages.empty(); }));
    EXPECT_EQ(LastMessage(), "Current version is the latest");

    m_StandIn.service.Knobs().garbage_body = true;
    ASSERT_TRUE(SpinUntil([&] { return check->isEnabled(); }));
    check->click();
    // Two messages: the first check launched the updater without one, the second gave "latest",
    // and this one gives the failure for the unreadable body.
    ASSERT_TRUE(SpinUntil([&] { return m_Messages.size() == 2; }));
    EXPECT_EQ(LastMessage(), "Fail to check upgrade,please check network and firewall setting");
}

TEST_F(AccountWindowsTest, FeedbackSubmitsOnceAndRefusesEmptyText) {
    CFeedback feedback(m_Id, "demo");
    feedback.SetMessageFunction(Capture());
    feedback.show();
    Find<QPushButton>(&feedback, 1)->click();
    // Empty text is refused with a one-second tip and no request.
    ASSERT_NE(TipOf(&feedback), nullptr);
    EXPECT_EQ(TipOf(&feedback)->Text(), "Please input feedback");
    EXPECT_EQ(TipOf(&feedback)->DurationMs(), 1000);

    m_StandIn.service.Knobs().delay_ms = 300;
    Find<QPlainTextEdit>(&feedback, 1179)->setPlainText("ab\ncd");
    Find<QPushButton>(&feedback, 1)->click();
    Find<QPushButton>(&feedback, 1)->click();
    ASSERT_TRUE(SpinUntil([&] { return !m_Messages.empty(); }));
    EXPECT_EQ(LastMessage(), "Succeed to submit");
    EXPECT_EQ(m_StandIn.desk->RequestCount("saveAdvise.do"), 1);
    // Every byte of "ab\ncd" is sent as %XX, and the newline goes out as CR LF (%0D%0A).
    EXPECT_EQ(m_StandIn.desk->LastParams("saveAdvise.do").at("appAdvise"), "%61%62%0D%0A%63%64");
    // A successful submit empties the text box.
    EXPECT_TRUE(Find<QPlainTextEdit>(&feedback, 1179)->toPlainText().isEmpty());
}

TEST_F(AccountWindowsTest, RecoveryWindowWalksTheStepsWithTheExactQuestions) {
    CBackPwd recovery(m_Id, "demo");
    recovery.SetMessageFunction(Capture());
    recovery.show();
    // The user name is filled in from the constructor's argument.
    EXPECT_EQ(Find<QLineEdit>(&recovery, 1202)->text(), "demo");
    Find<QPushButton>(&recovery, 1184)->click();
    ASSERT_TRUE(SpinUntil([&] { return recovery.CurrentStage() == CBackPwd::Stage::Answer; }));
    auto* questions = Find<QComboBox>(&recovery, 1200);
    ASSERT_EQ(questions->count(), 2);
    // The question texts must match exactly, full-width question marks included.
    EXPECT_EQ(questions->itemText(0), QString::fromUtf8("What is your mother’s name？"));
    EXPECT_EQ(questions->itemText(1), QString::fromUtf8("Where is your hometown？"));
    questions->setCurrentIndex(1);
    Find<QLineEdit>(&recovery, 1179)->setText(QString::fromUtf8("杭州"));
    Find<QPushButton>(&recovery, 1011)->click();
    ASSERT_TRUE(
        SpinUntil([&] { return recovery.CurrentStage() == CBackPwd::Stage::NewPassword; }));
    Find<QLineEdit>(&recovery, 1052)->setText("new.pw1");
    // "." is refused here, though the settings page's password change accepted "new.pass1".
    Find<QPushButton>(&recovery, 1136)->click();  // "." is not for recovery
    // The count is read right after the click, with no wait.
    EXPECT_EQ(m_StandIn.desk->RequestCount("initPassword.do"), 2);
    EXPECT_TRUE(LastMessage().startsWith("only letters,numbers and underlines"));
    Find<QLineEdit>(&recovery, 1052)->setText("new_pw1");
    Find<QLineEdit>(&recovery, 1183)->setText("new_pw2");
    Find<QPushButton>(&recovery, 1136)->click();
    EXPECT_EQ(LastMessage(),
              "The new password and confirm password do not match, please input again");
    Find<QLineEdit>(&recovery, 1183)->setText("new_pw1");
    Find<QPushButton>(&recovery, 1136)->click();
    ASSERT_TRUE(SpinUntil([&] { return recovery.CurrentStage() == CBackPwd::Stage::Done; }));
    EXPECT_EQ(LastMessage(), "Succeed to change password, please return and  login again");
    // The new password is sent as its MD5 in hex.
    EXPECT_EQ(m_StandIn.desk->LastParams("initPassword.do").at("psd"), cloud::Md5Hex("new_pw1"));
}

TEST_F(AccountWindowsTest, BackToLoginAbandonsTheRunningStep) {
    CBackPwd recovery(m_Id, "demo");
    recovery.SetMessageFunction(Capture());
    recovery.show();
    m_StandIn.service.Knobs().delay_ms = 500;
    Find<QPushButton>(&recovery, 1184)->click();
    // The 500 ms delay keeps the first step running when "back to login" is pressed.
    EXPECT_TRUE(recovery.StepRunning());
    Find<QPushButton>(&recovery, 1186)->click();
    EXPECT_FALSE(recovery.isVisible());
    EXPECT_FALSE(recovery.StepRunning());
    // Waits until the abandoned worker is done, then lets anything it posted run. The stage and
    // the message list must be untouched, so its result is thrown away.
    ASSERT_TRUE(SpinUntil([&] { return recovery.WorkersFinished(); }));
    QCoreApplication::processEvents();  // anything the worker posted would run now
    EXPECT_EQ(recovery.CurrentStage(), CBackPwd::Stage::User);
    EXPECT_TRUE(m_Messages.empty());
}

// Adds a main window with an empty camera table, for the question shown when the window closes.
class CloseQuestionTest : public AccountWindowsTest {
protected:
    std::unique_ptr<COvidraDlg> OpenMain() {
        auto window = std::make_unique<COvidraDlg>(m_Id, m_Table, m_Config, app::SplitLayout{},
                                                   m_Notifier);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
    // ShowClose as the account's file holds it now, as "1" or "0".
    std::string ShowCloseText() {
        app::SettingsTexts texts;
        EXPECT_TRUE(app::LoadSettingsTexts(m_Config.config_path, texts));
        return texts.show_close ? "1" : "0";
    }
    test::CapturingNotifier m_Notifier;
    devices::CameraTable m_Table;
};

TEST_F(CloseQuestionTest, DefaultFileAsksAndCancelKeepsTheWindow) {
    m_Config.show_close = 1;  // the default file's "1"
    auto window = OpenMain();
    bool asked = false, exit_selected = false;
    OnNextModal cancel([&](QWidget* modal) {
        // "175" is the close question's id; with ToTray 0 its exit choice, 1076, starts checked.
        // 1063 cancels.
        asked = modal->objectName() == "175";
        exit_selected = Find<QRadioButton>(modal, 1076)->isChecked();  // ToTray 0
        Find<QPushButton>(modal, 1063)->click();
    });
    window->ExecuteCommand(ID_CLOSE);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(exit_selected);
    EXPECT_FALSE(window->Exited());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(CloseQuestionTest, NeverShowAgainWithTrayThenTheNextCloseFollowsToTray) {
    m_Config.show_close = 1;
    m_Config.to_tray = 1;
    auto window = OpenMain();
    OnNextModal never([&](QWidget* modal) {
        EXPECT_TRUE(Find<QRadioButton>(modal, 1075)->isChecked());
        Find<QCheckBox>(modal, 1014)->setChecked(true);
        Find<QPushButton>(modal, 1209)->click();
    });
    window->ExecuteCommand(ID_CLOSE);
    // "Never show again" writes ShowClose "0" to the file and to m_Config in the same step.
    EXPECT_EQ(ShowCloseText(), "0");
    EXPECT_EQ(m_Config.show_close, 0);
    // With ToTray 1 the window goes to the tray: hidden or minimised, but not exited.
    ASSERT_TRUE(SpinUntil([&] { return !window->isVisible() || window->isMinimized(); }));
    EXPECT_FALSE(window->Exited());

    // No question now: ToTray 0 exits straight away.
    window->ShowMainWindow();
    // Changed in m_Config only; the next close reads it there, with no question since show_close
    // is now 0.
    m_Config.to_tray = 0;
    bool asked = false;
    OnNextModal unexpected([&](QWidget* modal) {
        asked = true;
        modal->close();
    });
    window->ExecuteCommand(ID_CLOSE);
    EXPECT_TRUE(window->Exited());
    EXPECT_FALSE(asked);
}

TEST_F(CloseQuestionTest, ExitChoiceExitsAndAnUnloadableFileDoesNothing) {
    m_Config.show_close = 1;
    auto window = OpenMain();
    const std::string path = m_Config.config_path;
    // A path with no file behind it, so saving the choice cannot load the file.
    m_Config.config_path = m_Folder.Dir() + "missing.xml";
    auto refused = std::make_unique<OnNextModal>([&](QWidget* modal) {
        // With the file unloadable OK does nothing and the question stays up, so Cancel ends it.
        Find<QPushButton>(modal, 1209)->click();  // does nothing
        EXPECT_TRUE(modal->isVisible());
        Find<QPushButton>(modal, 1063)->click();
    });
    window->ExecuteCommand(ID_CLOSE);
    EXPECT_FALSE(window->Exited());

    // Its timer already stopped after the one run; it is released before the next watcher starts.
    refused.reset();
    m_Config.config_path = path;
    OnNextModal exit([&](QWidget* modal) {
        Find<QRadioButton>(modal, 1076)->setChecked(true);
        Find<QPushButton>(modal, 1209)->click();
    });
    window->ExecuteCommand(ID_CLOSE);
    EXPECT_TRUE(window->Exited());
    // The never-show box was not ticked, so ShowClose stays "1".
    EXPECT_EQ(ShowCloseText(), "1");
}

}  // namespace
}  // namespace ovidra::ui
