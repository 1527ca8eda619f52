// The camera dialogs with the offscreen platform, controls found by id, the
// requests going to the stand-in over HTTPS on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include "cloud/ciphers.h"
#include "devices/alarm_commands.h"
#include "sim/demo_fixture.h"
#include "support/camera_stand_in.h"
#include "support/modal_dialog.h"
#include "ui/alarm_dialog.h"
#include "ui/bind_user_dialog.h"
#include "ui/pwd_conf_dialog.h"
#include "ui/rename_dialog.h"
#include "ui/tip_window.h"
#include "ui/video_lock_dialog.h"

namespace ovidra::ui {
namespace {

using test::ClickId;
using test::SpinUntil;

// Drives the password, rename, video-lock, alarm and user-binding dialogs as shown widgets. Each
// test finds controls by their numeric object names, presses them with ClickId, then checks
// labels, tips, notifier messages and dialog results. The fixtures that talk to the camera service
// sign in first and share one pool of request workers; background requests finish there, and tests
// wait for their effects with SpinUntil. The label, visibility and tip helpers give a readable
// "(no id)" text, false or an empty string when a control is absent, so a missing widget fails an
// assertion rather than crashing.
QString TextOf(QWidget* parent, int id) {
    auto* label = parent->findChild<QLabel*>(QString::number(id));
    return label ? label->text() : QString("(no %1)").arg(id);
}
bool Shown(QWidget* parent, int id) {
    auto* widget = parent->findChild<QWidget*>(QString::number(id));
    return widget != nullptr && widget->isVisible();
}
QString TipText(QWidget* parent) {
    CTip* tip = TipOf(parent);
    return tip ? tip->Text() : QString();
}

// The identity holds the digest of "secret12", and the dialog compares typed text against it. Each
// refused attempt must show its own message, empty the field and leave the dialog open. Only the
// matching password accepts.
TEST(PwdConfTest, OnlyTheSignedInPasswordCloses) {
    cloud::SessionIdentity id;
    id.password_digest = cloud::Md5Hex("secret12");
    CPwdConf dialog(id);
    dialog.show();
    const struct {
        const char* typed;
        const char* message;
    } refused[] = {{"", "please input the password"}, {"secret13", "the password is error"}};
    for (const auto& c : refused) {
        dialog.Field()->setText(c.typed);
        ASSERT_TRUE(ClickId(&dialog, 1));
        EXPECT_EQ(dialog.MessageLine(), c.message);
        EXPECT_TRUE(dialog.Field()->text().isEmpty());
        EXPECT_TRUE(dialog.isVisible());
    }
    dialog.Field()->setText("secret12");
    ASSERT_TRUE(ClickId(&dialog, 1));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(RenameDialogTest, ThirtyCharactersPassAndThirtyOneAreRefused) {
    test::CapturingNotifier notifier;
    CRename dialog("客厅 Living room", notifier);
    dialog.show();
    // The current name arrives preselected, so typing replaces it whole.
    EXPECT_EQ(dialog.Field()->selectedText(), "客厅 Living room");
    // The name is 31 copies of one character, each a single QString character. The limit counts
    // characters, so 31 is one over, and the 30 used below sits exactly at the limit.
    dialog.Field()->setText(QString(31, QChar(0x5BA2)));
    ASSERT_TRUE(ClickId(&dialog, 1));
    ASSERT_EQ(notifier.messages.size(), 1u);
    // The refusal goes to the notifier with an empty title, and the dialog stays open for another
    // try.
    EXPECT_EQ(notifier.messages[0].title, "");
    EXPECT_EQ(notifier.messages[0].text, "the device name exceeds the maximum limit length");
    EXPECT_TRUE(dialog.isVisible());
    dialog.Field()->setText(QString(30, QChar(0x5BA2)));
    ASSERT_TRUE(ClickId(&dialog, 1));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Accepting keeps the typed text as the pending name.
    EXPECT_EQ(dialog.PendingName(), QString(30, QChar(0x5BA2)));
}

class VideoLockDialogTest : public ::testing::Test {
protected:
    // Digit '1' maps to kLockDigitIds[0] and '9' to index 8, so only '1' to '9' belong in the
    // sequence. The streamed digit names the press that failed.
    void Press(CVideoLock& dialog, const std::string& digits) {
        for (char d : digits)
            ASSERT_TRUE(ClickId(&dialog, kLockDigitIds[static_cast<std::size_t>(d - '1')]))
                << d;
    }
    cloud::SessionIdentity m_Id;
};

TEST_F(VideoLockDialogTest, AcceptedAsSoonAsTheShortPatternIsComplete) {
    // The dialog accepts on the third digit; no separate confirm press is needed.
    CVideoLock dialog(m_Id, sim::LockDigest("357"));
    dialog.show();
    Press(dialog, "35");
    EXPECT_FALSE(Shown(&dialog, 1138));  // 3 used: its pressed look instead
    EXPECT_TRUE(Shown(&dialog, 1146));
    // ClickId fails because the used key is hidden, which is what stops a digit from entering
    // twice.
    EXPECT_FALSE(ClickId(&dialog, 1138));  // cannot be pressed twice
    EXPECT_TRUE(dialog.isVisible());
    Press(dialog, "7");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(VideoLockDialogTest, NineWrongDigitsShowPasswordErrorAndAFreshKeypad) {
    CVideoLock dialog(m_Id, sim::LockDigest("1235789"));
    dialog.show();
    // Nine presses use every key but never in the pattern's order. The attempt ends as a failure
    // instead of waiting for more input.
    Press(dialog, "987654321");
    EXPECT_EQ(TipText(&dialog), "Password error");
    // The error tip stays for 1000 ms.
    EXPECT_EQ(TipOf(&dialog)->DurationMs(), 1000);
    // After the failure, each of the nine keys is back in its unpressed look, and none shows as
    // pressed.
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_TRUE(Shown(&dialog, kLockDigitIds[i]));
        EXPECT_FALSE(Shown(&dialog, kLockPressedIds[i]));
    }
    EXPECT_TRUE(dialog.isVisible());
    // Reset in the middle of an attempt starts it again.
    Press(dialog, "12");
    ASSERT_TRUE(ClickId(&dialog, kLockResetId));
    EXPECT_TRUE(Shown(&dialog, 1252));
    // Reset drops the digits entered so far, so the full pattern typed next is judged from its
    // first digit.
    EXPECT_EQ(dialog.Pad().Sequence(), "");
    Press(dialog, "1235789");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(VideoLockDialogTest, AnEmptyDigestOnlyCancels) {
    // With an empty digest no sequence can match, not even all nine digits.
    CVideoLock dialog(m_Id, "");
    dialog.show();
    Press(dialog, "123456789");
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(ClickId(&dialog, kLockCancelId));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

class CameraWindowTest : public ::testing::Test {
protected:
    // Every test in this fixture starts signed in; if SignIn fails, the test stops here.
    void SetUp() override { ASSERT_TRUE(m_Cloud.SignIn()); }
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        // Flattens each notification to "title|text" so a whole list compares in one assertion.
        for (const auto& m : m_Cloud.notifier.messages) out.push_back(m.title + "|" + m.text);
        return out;
    }
    // Only notifications titled "reminder" match. The refusals with an empty title, like "|please
    // turn on alarm", do not.
    bool HasMessage(const std::string& text) {
        for (const auto& m : m_Cloud.notifier.messages)
            if (m.text == text && m.title == "reminder") return true;
        return false;
    }
    std::unique_ptr<CAlarm> Alarm(const char* sid) {
        // The dialog works on the camera object held by m_Cloud, so its writes show through
        // m_Cloud.Camera afterwards.
        auto dialog = std::make_unique<CAlarm>(m_Cloud.Camera(sid), m_Cloud.Context(),
                                               m_Cloud.notifier, m_Workers);
        dialog->show();
        return dialog;
    }
    QSlider* Slider(QWidget* dialog, int id) {
        // Sliders are found by their id as object name; the result is nullptr when absent.
        return dialog->findChild<QSlider*>(QString::number(id));
    }

    test::CameraStandIn m_Cloud;
    // Request pool the dialogs hand their work to. The closing test waits for Running() to reach
    // 0.
    platform::RequestWorkers m_Workers;
};

TEST_F(CameraWindowTest, AlarmSlidersLabelsAndTheSwitch) {
    // Hours show zero-padded to two digits, so an end of 6 reads "06".
    auto dialog = Alarm(test::kFrontDoor);  // alarm off, 22 to 6
    EXPECT_EQ(TextOf(dialog.get(), 1248), "Front door");
    EXPECT_TRUE(Shown(dialog.get(), 1246));
    EXPECT_FALSE(Shown(dialog.get(), 1247));
    EXPECT_EQ(TextOf(dialog.get(), 1244), "22");
    EXPECT_EQ(TextOf(dialog.get(), 1245), "06");
    // Label 1251 stays empty while start and end differ.
    EXPECT_EQ(TextOf(dialog.get(), 1251), "");
    Slider(dialog.get(), 1240)->setValue(8);
    Slider(dialog.get(), 1241)->setValue(8);
    // Both sliders at 8 make start equal end, which reads as the whole day.
    EXPECT_EQ(TextOf(dialog.get(), 1251), "alarm all day");

    // With the alarm off the period is refused unsent.
    ASSERT_TRUE(ClickId(dialog.get(), 1242));
    // The refusal has an empty title, and no setAlarmTime.do request leaves.
    ASSERT_EQ(Messages(), std::vector<std::string>{"|please turn on alarm"});
    EXPECT_EQ(m_Cloud.Requests("setAlarmTime.do"), 0);

    ASSERT_TRUE(ClickId(dialog.get(), 1246));
    // The switch answers asynchronously. Once the request succeeds, 1246 hides, 1247 shows and the
    // camera's status becomes 1.
    ASSERT_TRUE(SpinUntil([&] { return Shown(dialog.get(), 1247); }));
    EXPECT_FALSE(Shown(dialog.get(), 1246));
    EXPECT_EQ(m_Cloud.Camera(test::kFrontDoor).m_AlarmStatus.load(), 1);
    EXPECT_TRUE(HasMessage("open success"));

    Slider(dialog.get(), 1240)->setValue(0);
    // Start 0 shows "00", and since 0 now differs from end 8, the all-day text clears.
    EXPECT_EQ(TextOf(dialog.get(), 1244), "00");
    EXPECT_EQ(TextOf(dialog.get(), 1251), "");
    ASSERT_TRUE(ClickId(dialog.get(), 1242));
    ASSERT_TRUE(SpinUntil([&] { return HasMessage("setting success"); }));
    // The request carries start "0". The camera records 0 and 8 only after the reply.
    EXPECT_EQ(m_Cloud.Sent("setAlarmTime.do", "start"), "0");
    EXPECT_EQ(m_Cloud.Camera(test::kFrontDoor).m_AlarmStartTime.load(), 0);
    EXPECT_EQ(m_Cloud.Camera(test::kFrontDoor).m_AlarmEndTime.load(), 8);

    // Forcing ERROR on setAlarm.do makes the close fail, so 1247 stays shown and the status stays
    // 1.
    m_Cloud.knobs->ForceStatus("setAlarm.do", "ERROR");
    ASSERT_TRUE(ClickId(dialog.get(), 1247));
    ASSERT_TRUE(SpinUntil([&] { return HasMessage("close failure"); }));
    EXPECT_TRUE(Shown(dialog.get(), 1247));
    EXPECT_EQ(m_Cloud.Camera(test::kFrontDoor).m_AlarmStatus.load(), 1);
}

TEST_F(CameraWindowTest, OfflineKeepsTheAlarmPeriod) {
    devices::Camera& garage = m_Cloud.Camera(test::kGarage);
    // Known values before opening, so the dialog starts from a period of 5 to 7 with the alarm on.
    garage.m_AlarmStatus = 1;
    garage.m_AlarmStartTime = 5;
    garage.m_AlarmEndTime = 7;
    auto dialog = Alarm(test::kGarage);
    Slider(dialog.get(), 1240)->setValue(9);
    ASSERT_TRUE(ClickId(dialog.get(), 1242));
    // The garage request is answered as offline. The stored period stays 5 to 7 even though the
    // slider moved start to 9.
    ASSERT_TRUE(SpinUntil([&] { return HasMessage("The device offline"); }));
    EXPECT_EQ(garage.m_AlarmStartTime.load(), 5);
    EXPECT_EQ(garage.m_AlarmEndTime.load(), 7);
}

TEST_F(CameraWindowTest, ClosingAbandonsTheRequestsWithoutAnEffect) {
    // A 3000 ms delay on each answer keeps both requests in flight when the dialog is closed.
    m_Cloud.stand_in.service.Knobs().delay_ms = 3000;
    devices::Camera& living = m_Cloud.Camera(test::kLivingRoom);  // on, 8 to 20
    auto dialog = Alarm(test::kLivingRoom);
    Slider(dialog.get(), 1240)->setValue(1);
    ASSERT_TRUE(ClickId(dialog.get(), 1242));
    ASSERT_TRUE(ClickId(dialog.get(), 1247));
    // Both the period and the switch requests are still outstanding here.
    EXPECT_TRUE(dialog->PeriodRunning());
    EXPECT_TRUE(dialog->SwitchRunning());
    ASSERT_TRUE(ClickId(dialog.get(), 1243));
    EXPECT_FALSE(dialog->isVisible());
    // The dialog is destroyed while its requests run. The wait lets the workers finish them, and
    // no message or camera change may follow.
    dialog.reset();
    ASSERT_TRUE(SpinUntil([&] { return m_Workers.Running() == 0; }));
    EXPECT_TRUE(m_Cloud.notifier.messages.empty());
    EXPECT_EQ(living.m_AlarmStatus.load(), 1);
    EXPECT_EQ(living.m_AlarmStartTime.load(), 8);
    EXPECT_EQ(living.m_AlarmEndTime.load(), 20);
}

class BindUserWindowTest : public CameraWindowTest {
protected:
    std::unique_ptr<CBindUser> Open(const char* sid) {
        auto dialog = std::make_unique<CBindUser>(sid, m_Cloud.Context(), m_Cloud.notifier,
                                                  m_Workers);
        // Records each confirmation title and text and answers with m_Answer. That starts false,
        // so deletions are declined unless a test sets it.
        dialog->SetConfirm([this](const QString& title, const QString& text) {
            m_Asked.emplace_back(title, text);
            return m_Answer;
        });
        dialog->show();
        return dialog;
    }
    static QStringList Rows(CBindUser& dialog) {
        QStringList rows;
        for (int i = 0; i < dialog.List()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = dialog.List()->topLevelItem(i);
            // Joins the three columns with "|". The middle column is empty in every row seen here,
            // as in "demo||Yes".
            rows << item->text(0) + "|" + item->text(1) + "|" + item->text(2);
        }
        return rows;
    }
    // A row count alone could match the old list during a reload, so the load must also have
    // stopped.
    static bool Loaded(CBindUser& dialog, int rows) {
        return !dialog.LoadRunning() && dialog.List()->topLevelItemCount() == rows;
    }
    static void Select(CBindUser& dialog, const QString& user) {
        for (int i = 0; i < dialog.List()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = dialog.List()->topLevelItem(i);
            // Makes the row whose first column matches current; with no match, the selection is
            // left as it was.
            if (item->text(0) == user) dialog.List()->setCurrentItem(item);
        }
    }
    static QStringList MenuTexts(CBindUser& dialog) {
        QStringList texts;
        // The menu is built on each call and owned here, so its actions follow the selection at
        // the moment of the call.
        const std::unique_ptr<QMenu> menu = dialog.ListMenu();
        for (QAction* action : menu->actions()) texts << action->text();
        return texts;
    }
    std::vector<std::pair<QString, QString>> m_Asked;
    bool m_Answer = false;
};

TEST_F(BindUserWindowTest, ListAddAndTheAdministratorRow) {
    auto dialog = Open(test::kLivingRoom);
    ASSERT_TRUE(SpinUntil([&] { return Loaded(*dialog, 2); }));
    // The administrator row reads "Yes" and the other "-".
    EXPECT_EQ(Rows(*dialog), (QStringList{"demo||Yes", "family||-"}));
    EXPECT_EQ(MenuTexts(*dialog), QStringList{"Refresh list"});

    // The administrator's row: neither the button nor the menu removes it.
    Select(*dialog, "demo");
    EXPECT_EQ(MenuTexts(*dialog), QStringList{"Refresh list"});
    // The delete button on the administrator row asks nothing, so no confirmation is recorded.
    ASSERT_TRUE(ClickId(dialog.get(), 1136));
    EXPECT_TRUE(m_Asked.empty());
    Select(*dialog, "family");
    EXPECT_EQ(MenuTexts(*dialog), (QStringList{"Delete binding", "Refresh list"}));

    auto* name = dialog->findChild<QLineEdit*>("1179");
    // Counted before the refused names, to prove none of them sends a request.
    const int adds = m_Cloud.Requests("addUser.do");
    const struct {
        QString typed;
        const char* tip;
    } refused[] = {
        {"", "Please input the username"},
        {"abc", devices::kUserNamePatternTip},
        {"ab cd", devices::kUserNamePatternTip},
        {QString(41, 'a'), devices::kUserNamePatternTip},
    };
    // Each refused name shows a tip in the dialog, not a notifier message.
    for (const auto& c : refused) {
        name->setText(c.typed);
        ASSERT_TRUE(ClickId(dialog.get(), 1190));
        EXPECT_EQ(TipText(dialog.get()), c.tip) << c.typed.toStdString();
    }
    // The last refused text stays in the field.
    EXPECT_EQ(name->text(), QString(41, 'a'));  // kept, selected for correcting
    EXPECT_EQ(m_Cloud.Requests("addUser.do"), adds);

    name->setText("empty");
    ASSERT_TRUE(ClickId(dialog.get(), 1190));
    // An accepted name empties the field, and the list reloads to three rows including it.
    EXPECT_TRUE(name->text().isEmpty());
    ASSERT_TRUE(SpinUntil([&] { return Loaded(*dialog, 3); }));
    EXPECT_TRUE(Rows(*dialog).contains("empty||-"));

    name->setText("family");
    ASSERT_TRUE(ClickId(dialog.get(), 1190));
    // Binding a name already in the list is refused by the service and reported as a reminder.
    ASSERT_TRUE(SpinUntil([&] { return HasMessage("Username has been bound"); }));
}

TEST_F(BindUserWindowTest, DeleteAsksWithTheTitleOfWhereItCameFrom) {
    auto dialog = Open(test::kLivingRoom);
    ASSERT_TRUE(SpinUntil([&] { return Loaded(*dialog, 2); }));
    // Delete with nothing selected only shows a tip.
    ASSERT_TRUE(ClickId(dialog.get(), 1136));
    EXPECT_EQ(TipText(dialog.get()), "Please select the delete username");
    Select(*dialog, "family");
    ASSERT_TRUE(ClickId(dialog.get(), 1136));
    // With m_Answer false, the question is asked once and declined.
    ASSERT_EQ(m_Asked.size(), 1u);
    EXPECT_EQ(m_Asked[0].first, "Confirm");
    EXPECT_EQ(m_Asked[0].second, "Confirm to delete username family binding？");
    // With "family" selected, the menu's first action is "Delete binding". From the menu the
    // question comes titled "reminder" instead of "Confirm".
    dialog->ListMenu()->actions().at(0)->trigger();
    ASSERT_EQ(m_Asked.size(), 2u);
    EXPECT_EQ(m_Asked[1].first, "reminder");
    // Both questions were declined, so no deleteBindUser.do request was sent.
    EXPECT_EQ(m_Cloud.Requests("deleteBindUser.do"), 0);

    m_Answer = true;
    ASSERT_TRUE(ClickId(dialog.get(), 1136));
    // The accepted delete reloads the list to one row, and the fixture no longer holds the
    // binding.
    ASSERT_TRUE(SpinUntil([&] { return Loaded(*dialog, 1); }));
    EXPECT_EQ(Rows(*dialog), QStringList{"demo||Yes"});
    EXPECT_EQ(m_Cloud.FixtureCamera("family", test::kLivingRoom), nullptr);
}

TEST_F(BindUserWindowTest, AFailedLoadSaysSoAndLeavesTheListEmpty) {
    // A forced NODEV on the list request leaves the list empty and raises the device-missing
    // reminder.
    m_Cloud.knobs->ForceStatus("bindUserList.do", "NODEV");
    auto dialog = Open(test::kLivingRoom);
    ASSERT_TRUE(SpinUntil([&] { return !dialog->LoadRunning(); }));
    EXPECT_EQ(dialog->List()->topLevelItemCount(), 0);
    EXPECT_TRUE(HasMessage("The device does not exist,please retry"));
}

}  // namespace
}  // namespace ovidra::ui
