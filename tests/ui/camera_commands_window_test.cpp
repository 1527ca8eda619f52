// The camera commands from the main window's tree and buttons, end to end
// against the stand-in: password confirmation, the requests, the tree and
// the account's file afterwards; and the checks every start of live video
// passes, a drop onto a pane included.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTreeWidget>
#include <QTest>
#include <pugixml.hpp>

#include "app/config_file.h"
#include "devices/device_groups.h"
#include "support/camera_stand_in.h"
#include "support/modal_dialog.h"
#include "ui/alarm_dialog.h"
#include "ui/bind_user_dialog.h"
#include "ui/canvas.h"
#include "ui/command_bar.h"
#include "ui/live_sessions.h"
#include "ui/ovidra_dlg.h"
#include "ui/pwd_conf_dialog.h"
#include "ui/rename_dialog.h"
#include "ui/tip_window.h"
#include "ui/tree_ctrl.h"
#include "ui/video_lock_dialog.h"

namespace ovidra::ui {
namespace {

using test::ClickId;
using test::SpinUntil;
using test::WhenModal;

// Types `password` into the confirmation and presses OK.
void ConfirmPassword(const QString& password) {
    // Installed before the command that opens the confirmation; the callback runs once the dialog
    // shows.
    WhenModal<CPwdConf>([password](CPwdConf* dialog) {
        dialog->Field()->setText(password);
        ClickId(dialog, 1);
        // Still open after OK means the password was refused; button 2 then cancels, so the
        // command stops there.
        if (dialog->isVisible()) ClickId(dialog, 2);  // a wrong one: give up
    });
}

class CameraCommandsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Cloud.SignIn());
        m_Window = std::make_unique<COvidraDlg>(m_Cloud.identity, m_Cloud.table, m_Cloud.config,
                                                app::SplitLayout{}, m_Cloud.notifier);
        m_Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_Window.get()));
        Tree().BuildTree();
    }
    // The window goes before m_Cloud, whose table and config it was built from.
    void TearDown() override { m_Window.reset(); }

    CTreeCtrl1& Tree() { return *m_Window->Tree(); }
    devices::Camera* Cam(const char* sid) { return &m_Cloud.Camera(sid); }
    void Run(int command, const char* sid) {
        Tree().ExecuteCommand(command, devices::TreeTarget::ForCamera(Cam(sid)));
    }
    // Only messages titled "reminder" count.
    bool HasMessage(const std::string& text) {
        for (const auto& m : m_Cloud.notifier.messages)
            if (m.text == text && m.title == "reminder") return true;
        return false;
    }
    // Reads the account's file afresh and looks for a Camera with this Id under
    // config/config4/CameraList; an unloadable file counts as absent.
    bool InFile(const std::string& sid) {
        pugi::xml_document doc;
        if (!app::LoadConfigDocument(m_Cloud.config.config_path, doc)) return false;
        for (pugi::xml_node n :
             doc.child("config").child("config4").child("CameraList").children("Camera"))
            if (sid == n.attribute("Id").value()) return true;
        return false;
    }
    std::string MenuText(const char* sid, int id) {
        for (const auto& item : Tree().Groups().MenuFor(devices::TreeTarget::ForCamera(Cam(sid))))
            if (item.id == id) return item.text;
        // Marks a missing item, so it can't be mistaken for an item with empty text.
        return "(none)";
    }
    // Drags the camera's row onto the canvas's first pane.
    void DragOntoPane(const char* sid) {
        Tree().HighlightCamera(Cam(sid));
        QWidget* viewport = Tree().viewport();
        const QPoint start = Tree().CameraRowCenter(Cam(sid));
        ASSERT_NE(start, QPoint(-1, -1));
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        // Six 10-pixel steps to the left, 60 pixels in all, so the press turns into a drag.
        for (int i = 1; i <= 6; ++i) QTest::mouseMove(viewport, start - QPoint(i * 10, 0));
        ASSERT_TRUE(Tree().Dragging());
        // A point 20 pixels into the canvas, checked to lie on a pane. The release goes to the
        // tree's viewport, so the point is carried over through global coordinates.
        const QPoint pane = m_Window->Canvas()->mapToGlobal(QPoint(20, 20));
        ASSERT_NE(m_Window->Canvas()->PaneAt(pane), nullptr);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, viewport->mapFromGlobal(pane));
    }

    test::CameraStandIn m_Cloud;
    std::unique_ptr<COvidraDlg> m_Window;
};

TEST_F(CameraCommandsWindowTest, ALockedCameraDroppedOnAPaneAsksForItsPattern) {
    // Cancelled: nothing plays.
    WhenModal<CVideoLock>([](CVideoLock* lock) { ClickId(lock, kLockCancelId); });
    DragOntoPane(test::kNursery);
    EXPECT_EQ(m_Window->Sessions().Find(test::kNursery), nullptr);
    // The pattern 1235789: the drop plays it.
    WhenModal<CVideoLock>([](CVideoLock* lock) {
        // Digit '1' maps to index 0, so 1235789 presses indices 0, 1, 2, 4, 6, 7 and 8.
        for (char d : std::string("1235789"))
            ClickId(lock, kLockDigitIds[static_cast<std::size_t>(d - '1')]);
    });
    DragOntoPane(test::kNursery);
    EXPECT_NE(m_Window->Sessions().Find(test::kNursery), nullptr);

    // A shared camera with a lock is refused before any keypad; an offline
    // one gets the tip.
    Cam(test::kShop)->m_Lock = 1;
    // A shared camera with a lock is refused with kVideoLockMessage and no keypad.
    DragOntoPane(test::kShop);
    EXPECT_EQ(m_Window->Sessions().Find(test::kShop), nullptr);
    ASSERT_FALSE(m_Cloud.notifier.messages.empty());
    EXPECT_EQ(m_Cloud.notifier.messages.back().text, devices::kVideoLockMessage);
    DragOntoPane(test::kGarage);
    EXPECT_EQ(m_Window->Sessions().Find(test::kGarage), nullptr);
    // An offline camera gets the "Camera offline" tip on the main window.
    EXPECT_EQ(TipOf(m_Window.get())->Text(), "Camera offline");
}

TEST_F(CameraCommandsWindowTest, LedAndVoicePromptFlipAndTheMenuFollows) {
    EXPECT_EQ(MenuText(test::kLivingRoom, devices::kCmdLed), "Turn off LED lights");
    Run(devices::kCmdLed, test::kLivingRoom);
    ASSERT_TRUE(SpinUntil([&] { return HasMessage("Succeed to turn off LED light"); }));
    // The LED was on, so the command sends "off", stores 0, and the menu then offers to turn it
    // on.
    EXPECT_EQ(m_Cloud.Sent("setLed.do", "status"), "off");
    EXPECT_EQ(Cam(test::kLivingRoom)->m_LedStatus.load(), 0);
    EXPECT_EQ(MenuText(test::kLivingRoom, devices::kCmdLed), "Turn on LED lights");

    m_Cloud.knobs->ForceStatus("setVoice.do", "ERROR");
    Run(devices::kCmdVoicePrompt, test::kLivingRoom);
    ASSERT_TRUE(SpinUntil([&] { return HasMessage("Fail to turn off voice broadcast"); }));
    // A forced ERROR status leaves the voice prompt flag at 1 and reports the failure.
    EXPECT_EQ(Cam(test::kLivingRoom)->m_SoundLeadStatus.load(), 1);
}

TEST_F(CameraCommandsWindowTest, DeleteNeedsThePasswordAndKeepsTheCameraOnRefusal) {
    ConfirmPassword("wrong-one");
    Run(devices::kCmdDeleteCamera, test::kFrontDoor);
    // A refused confirmation sends no delete request.
    EXPECT_EQ(m_Cloud.Requests("deleteDev.do"), 0);

    m_Cloud.knobs->ForceStatus("deleteDev.do", "ERRORPSD");
    ConfirmPassword("demo1234");
    Run(devices::kCmdDeleteCamera, test::kFrontDoor);
    ASSERT_TRUE(SpinUntil([&] {
        return HasMessage("The password is error.Fail to delete camera, please retry later");
    }));
    // On ERRORPSD the camera stays in group 0 and in the account's file.
    EXPECT_EQ(Tree().Groups().GroupOf(Cam(test::kFrontDoor)), 0);
    EXPECT_TRUE(InFile(test::kFrontDoor));

    m_Cloud.knobs->ForceStatus("deleteDev.do", "");
    ConfirmPassword("demo1234");
    Run(devices::kCmdDeleteCamera, test::kFrontDoor);
    ASSERT_TRUE(SpinUntil([&] { return Tree().Groups().GroupOf(Cam(test::kFrontDoor)) < 0; }));
    EXPECT_FALSE(InFile(test::kFrontDoor));
    // The next refresh no longer lists it, and does not bring it back.
    ASSERT_TRUE(Tree().RefreshOnce());
    EXPECT_EQ(Tree().Groups().GroupOf(Cam(test::kFrontDoor)), -1);
    // The refresh neither brings it back nor marks it seen.
    EXPECT_EQ(Cam(test::kFrontDoor)->m_Seen.load(), 0);
}

TEST_F(CameraCommandsWindowTest, RenameThroughTheDialog) {
    WhenModal<CRename>([](CRename* dialog) {
        dialog->Field()->setText("Porch 门廊");
        ClickId(dialog, 1);
    });
    Run(devices::kCmdChangeCameraName, test::kFrontDoor);
    // A non-ASCII name must survive the rename and a refresh unchanged, with no message.
    ASSERT_TRUE(SpinUntil([&] { return Cam(test::kFrontDoor)->Name() == "Porch 门廊"; }));
    ASSERT_TRUE(Tree().RefreshOnce());
    EXPECT_EQ(Cam(test::kFrontDoor)->Name(), "Porch 门廊");
    EXPECT_TRUE(m_Cloud.notifier.messages.empty());
}

TEST_F(CameraCommandsWindowTest, AlarmButtonAndBindingUsersOpenTheirWindows) {
    Cam(test::kFrontDoor)->m_ShowAlarm = 1;
    bool alarm_seen = false;
    WhenModal<CAlarm>([&](CAlarm* dialog) {
        // With m_ShowAlarm set, the alarm window shows control 1248.
        alarm_seen = dialog->findChild<QWidget*>("1248") != nullptr;
        ClickId(dialog, ID_ALARM_CLOSE);
    });
    Run(devices::kCmdAlarmSetting, test::kFrontDoor);
    EXPECT_TRUE(alarm_seen);

    int rows = -1;
    ConfirmPassword("demo1234");
    WhenModal<CBindUser>([&](CBindUser* dialog) {
        // Waits for the list to finish loading before counting its rows.
        SpinUntil([&] { return !dialog->LoadRunning() && dialog->List()->topLevelItemCount() > 0; });
        rows = dialog->List()->topLevelItemCount();
        dialog->reject();
    });
    Run(devices::kCmdBindingUsers, test::kLivingRoom);
    EXPECT_EQ(rows, 2);
}

}  // namespace
}  // namespace ovidra::ui
