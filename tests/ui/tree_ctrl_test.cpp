// CTreeCtrl1 with the offscreen platform: rows driven by QTest mouse events,
// group commands against a real account file, the refresh worker against
// the stand-in's plain HTTP.
#include "ui/tree_ctrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <pugixml.hpp>

#include "app/config_file.h"
#include "sim/cloud_service.h"
#include "sim/thumbnail_operations.h"
#include "support/camera_records.h"
#include "support/capturing_notifier.h"
#include "support/modal_dialog.h"
#include "support/stand_in.h"
#include "ui/group_name_editor.h"
#include "ui/video_lock_dialog.h"

namespace ovidra::ui {
namespace {

// QTest::qWait processes events during each 20 ms pause. done is checked once more at the end, so
// a condition met during the last pause still counts.
bool SpinUntil(const std::function<bool()>& done, int limit_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) QTest::qWait(20);
    return done();
}

// Each test gets a fresh account file in a temporary folder, an empty camera table, and an
// identity that points at a closed loopback port. Tree() builds the widget lazily, so cameras and
// groups added before its first call appear in it.
class TreeCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Path = m_Folder.Dir() + "account_zltconfig.xml";
        ASSERT_TRUE(app::CreateDefaultConfig(m_Path, ""));
        // Nothing listens there: a refresh fails at once and stays on loopback.
        m_Id.host = "tree.test";
        // Port 1 on loopback refuses at once; the two-second timeouts bound the wait should it
        // not.
        m_Id.connect_to = {"tree.test:443:127.0.0.1:1", "tree.test:80:127.0.0.1:1"};
        m_Id.connect_timeout_s = 2;
        m_Id.total_timeout_s = 2;
    }

    // Defaults give a camera that plays. The playing test varies status, init and lock to reach
    // the offline and locked cases.
    devices::Camera* AddCamera(const std::string& sid, int status = 1, int init = 1, int lock = 0) {
        return test::AddTableCamera(m_Table, sid, status, init, lock);
    }

    // Writes Group elements straight into the file, each expanded and named "g<gid>", so it must
    // run before Tree() reads that file. A failed ASSERT here only leaves this helper; the test
    // goes on.
    void AddGroupElements(const std::vector<int>& gids) {
        pugi::xml_document doc;
        ASSERT_TRUE(app::LoadConfigDocument(m_Path, doc));
        pugi::xml_node list = doc.child("config").child("config4").child("GroupList");
        for (int gid : gids) {
            pugi::xml_node g = list.append_child("Group");
            g.append_attribute("GID").set_value(std::to_string(gid).c_str());
            g.append_attribute("EXPAND").set_value("1");
            g.text().set(("g" + std::to_string(gid)).c_str());
        }
        ASSERT_TRUE(app::SaveConfigDocument(m_Path, doc));
    }

    // Rereads the file on each call, so checks see what was saved rather than the tree's memory.
    // The first matching element wins. With attr null it returns the element's text.
    // "(unreadable)" and "(none)" mark the two ways of finding nothing.
    std::string FileAttribute(const char* list, const char* element, const char* key_attr,
                              const std::string& key, const char* attr) {
        pugi::xml_document doc;
        if (!app::LoadConfigDocument(m_Path, doc)) return "(unreadable)";
        for (pugi::xml_node n :
             doc.child("config").child("config4").child(list).children(element)) {
            if (key == n.attribute(key_attr).value()) {
                return attr == nullptr ? n.text().get() : n.attribute(attr).value();
            }
        }
        return "(none)";
    }
    std::string GroupNameInFile(int gid) {
        return FileAttribute("GroupList", "Group", "GID", std::to_string(gid), nullptr);
    }
    std::string GroupIdInFile(const std::string& sid) {
        return FileAttribute("CameraList", "Camera", "Id", sid, "GroupID");
    }

    CTreeCtrl1& Tree() {
        if (!m_Tree) {
            m_Tree = std::make_unique<CTreeCtrl1>(
                TreeContext{m_Table, m_Id, "demo", m_Path, m_Notifier});
            m_Tree->resize(260, 700);
            m_Tree->show();
            m_Tree->BuildTree();
            // Processing events lays out the rows, so the row-centre queries that follow find real
            // positions.
            QApplication::processEvents();
        }
        return *m_Tree;
    }
    QWidget* Viewport() { return Tree().viewport(); }

    test::TempFolder m_Folder;
    std::string m_Path;
    devices::CameraTable m_Table;
    cloud::SessionIdentity m_Id;
    test::CapturingNotifier m_Notifier;
    std::unique_ptr<CTreeCtrl1> m_Tree;
};

TEST_F(TreeCtrlTest, GroupZeroOffersNeitherDeleteNorRename) {
    int asked = 0;
    // The comma expression counts the question and still answers yes, so any confirmation shown
    // would delete.
    Tree().SetConfirm([&](const QString&, const QString&) { return ++asked, true; });
    Tree().ExecuteCommand(devices::kCmdChangeGroupName, devices::TreeTarget::ForGroup(0));
    Tree().ExecuteCommand(devices::kCmdDeleteGroup, devices::TreeTarget::ForGroup(0));
    EXPECT_EQ(Tree().GroupEditor(), nullptr);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(GroupNameInFile(0), "My cameras");
    EXPECT_EQ(Tree().objectName(), "1013");
}

TEST_F(TreeCtrlTest, AddedGroupIsSavedBeforeTheEditorAndRenamedByEnter) {
    // The new group gets gid 1 and is written to the file with the name "My group" before its
    // editor opens.
    Tree().ExecuteCommand(devices::kCmdAddGroup, devices::TreeTarget::EmptySpace());
    ASSERT_NE(Tree().GroupEditor(), nullptr);
    EXPECT_EQ(Tree().EditedGid(), 1);
    EXPECT_EQ(Tree().GroupEditor()->Text(), "My group");
    EXPECT_EQ(GroupNameInFile(1), "My group");

    // The main window's background press: nothing saved.
    Tree().GroupEditor()->Edit()->setText("Not saved");
    // Cancelling drops the typed text; the file keeps the name saved at creation.
    Tree().CancelGroupEdit();
    EXPECT_EQ(Tree().GroupEditor(), nullptr);
    EXPECT_EQ(GroupNameInFile(1), "My group");

    Tree().ExecuteCommand(devices::kCmdChangeGroupName, devices::TreeTarget::ForGroup(1));
    ASSERT_NE(Tree().GroupEditor(), nullptr);
    QLineEdit* edit = Tree().GroupEditor()->Edit();
    edit->clear();
    QTest::keyClicks(edit, "Garage");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Tree().GroupEditor(), nullptr);
    EXPECT_EQ(GroupNameInFile(1), "Garage");
    EXPECT_EQ(Tree().Groups().GroupName(1), "Garage");

    // An empty text committed by a press inside the tree keeps the name.
    Tree().ExecuteCommand(devices::kCmdChangeGroupName, devices::TreeTarget::ForGroup(1));
    ASSERT_NE(Tree().GroupEditor(), nullptr);
    Tree().GroupEditor()->Edit()->clear();
    // (100, 650) lies inside the 260x700 viewport but below the few rows, on empty space.
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(100, 650));
    EXPECT_EQ(Tree().GroupEditor(), nullptr);
    EXPECT_EQ(GroupNameInFile(1), "Garage");

    // A press inside the tree commits a real text.
    Tree().ExecuteCommand(devices::kCmdChangeGroupName, devices::TreeTarget::ForGroup(1));
    Tree().GroupEditor()->Edit()->setText("Yard");
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(100, 650));
    EXPECT_EQ(GroupNameInFile(1), "Yard");
}

TEST_F(TreeCtrlTest, ThirtyTwoGroupsShowTheLimitMessage) {
    std::vector<int> gids;
    // Gids 1 to 31 plus the default group 0 make 32, the limit; the 33rd is refused without
    // opening an editor.
    for (int i = 1; i < 32; ++i) gids.push_back(i);
    AddGroupElements(gids);
    Tree().ExecuteCommand(devices::kCmdAddGroup, devices::TreeTarget::EmptySpace());
    ASSERT_EQ(m_Notifier.messages.size(), 1u);
    EXPECT_EQ(m_Notifier.messages[0].title, "reminder");
    EXPECT_EQ(m_Notifier.messages[0].text, "Numbers in the list is up to the maximum");
    EXPECT_EQ(Tree().GroupEditor(), nullptr);
    EXPECT_EQ(Tree().Groups().GroupCount(), 32u);
    EXPECT_EQ(GroupNameInFile(32), "(none)");
}

TEST_F(TreeCtrlTest, DeleteAsksFirstAndMovesCamerasToGroupZero) {
    AddGroupElements({3});
    devices::Camera* camera = AddCamera("a1");
    // Building the tree here lets it read group 3 from the file and a1 from the table before the
    // camera is moved.
    Tree();
    ASSERT_TRUE(Tree().Groups().MoveCamera(camera, 3));
    std::vector<std::pair<QString, QString>> asked;
    bool answer = false;
    Tree().SetConfirm([&](const QString& title, const QString& text) {
        asked.emplace_back(title, text);
        return answer;
    });
    Tree().ExecuteCommand(devices::kCmdDeleteGroup, devices::TreeTarget::ForGroup(3));
    // Declining is asked exactly once and changes neither the model nor the file; the text names
    // the group as "g3".
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "reminder");
    EXPECT_EQ(asked[0].second, "Confirm to delete the group[g3]");
    EXPECT_TRUE(Tree().Groups().HasGroup(3));
    EXPECT_EQ(GroupIdInFile("a1"), "3");

    answer = true;
    Tree().ExecuteCommand(devices::kCmdDeleteGroup, devices::TreeTarget::ForGroup(3));
    EXPECT_FALSE(Tree().Groups().HasGroup(3));
    EXPECT_EQ(Tree().Groups().GroupOf(camera), 0);
    // Deleting moves the group's cameras to group 0 both in memory and in the file.
    EXPECT_EQ(GroupIdInFile("a1"), "0");
    EXPECT_EQ(GroupNameInFile(3), "(none)");
}

TEST_F(TreeCtrlTest, PlayingChecksAdministratorLockAndOnlineState) {
    devices::Camera* plain = AddCamera("a1", 1, 1, 0);
    devices::Camera* shared_locked = AddCamera("b2", 1, 0, 1);
    devices::Camera* offline = AddCamera("c3", 0, 1, 0);
    devices::Camera* admin_locked = AddCamera("d4", 1, 1, 1);
    QSignalSpy play(&Tree(), &CTreeCtrl1::PlayRequested);
    QSignalSpy playback(&Tree(), &CTreeCtrl1::PlaybackRequested);
    QSignalSpy tips(&Tree(), &CTreeCtrl1::TipRequested);
    QSignalSpy commands(&Tree(), &CTreeCtrl1::CommandRequested);

    QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, Tree().CameraRowCenter(shared_locked));
    Tree().ExecuteCommand(devices::kCmdVideoPlayback,
                          devices::TreeTarget::ForCamera(shared_locked));
    Tree().ExecuteCommand(devices::kCmdBindingUsers, devices::TreeTarget::ForCamera(shared_locked));
    // The three attempts on the shared, locked camera leave two reminders in all, both with the
    // lock text, and emit no play, playback or command signal.
    ASSERT_EQ(m_Notifier.messages.size(), 2u);
    for (const auto& message : m_Notifier.messages) {
        EXPECT_EQ(message.title, "reminder");
        EXPECT_EQ(message.text,
                  "This camera has been set video lock by administrator account,Only "
                  "administrator account release the video,then can be watched！");
    }
    EXPECT_EQ(play.count() + playback.count() + commands.count(), 0);

    QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, Tree().CameraRowCenter(offline));
    ASSERT_EQ(tips.count(), 1);
    EXPECT_EQ(tips[0][0].toString(), "Camera offline");
    EXPECT_EQ(tips[0][1].toInt(), 1000);

    // The administrator's locked camera asks for its pattern: cancel plays
    // nothing, the pattern plays it.
    admin_locked->SetLockPsd(sim::LockDigest("24"));
    // The handler is registered before the call that opens the lock dialog modally, because that
    // call blocks until the dialog closes.
    test::WhenModal<CVideoLock>([](CVideoLock* lock) { test::ClickId(lock, kLockCancelId); });
    Tree().PlayCamera(admin_locked);
    EXPECT_EQ(play.count(), 0);
    test::WhenModal<CVideoLock>([](CVideoLock* lock) {
        test::ClickId(lock, kLockDigitIds[1]);
        test::ClickId(lock, kLockDigitIds[3]);
    });
    Tree().PlayCamera(admin_locked);
    ASSERT_EQ(play.count(), 1);
    EXPECT_EQ(play[0][0].value<devices::Camera*>(), admin_locked);
    // The right pattern adds no reminder; the count is still the two from the shared camera.
    EXPECT_EQ(m_Notifier.messages.size(), 2u);
    play.clear();
    // Playback of the locked camera asks for the same pattern.
    test::WhenModal<CVideoLock>([](CVideoLock* lock) { test::ClickId(lock, kLockCancelId); });
    Tree().ExecuteCommand(devices::kCmdVideoPlayback, devices::TreeTarget::ForCamera(admin_locked));
    EXPECT_EQ(playback.count(), 0);
    test::WhenModal<CVideoLock>([](CVideoLock* lock) {
        test::ClickId(lock, kLockDigitIds[1]);
        test::ClickId(lock, kLockDigitIds[3]);
    });
    Tree().ExecuteCommand(devices::kCmdVideoPlayback, devices::TreeTarget::ForCamera(admin_locked));
    ASSERT_EQ(playback.count(), 1);
    EXPECT_EQ(playback[0][0].value<devices::Camera*>(), admin_locked);
    playback.clear();

    QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, Tree().CameraRowCenter(plain));
    ASSERT_EQ(play.count(), 1);
    EXPECT_EQ(play[0][0].value<devices::Camera*>(), plain);
    Tree().ExecuteCommand(devices::kCmdVideoPlayback, devices::TreeTarget::ForCamera(plain));
    EXPECT_EQ(playback.count(), 1);
    Tree().ExecuteCommand(devices::kCmdDeleteCamera, devices::TreeTarget::ForCamera(plain));
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands[0][0].toInt(), devices::kCmdDeleteCamera);
    // An item the menu does not offer (no LED on this camera) does nothing.
    Tree().ExecuteCommand(devices::kCmdLed, devices::TreeTarget::ForCamera(plain));
    EXPECT_EQ(commands.count(), 1);
}

TEST_F(TreeCtrlTest, ClicksToggleGroupsAndSelectCameras) {
    devices::Camera* camera = AddCamera("a1");
    const QPoint group = Tree().GroupRowCenter(0);
    ASSERT_NE(Tree().CameraRowCenter(camera), QPoint(-1, -1));
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, group);
    // CameraRowCenter returns (-1, -1) for a camera whose row is hidden, so this shows the click
    // collapsed group 0.
    EXPECT_EQ(Tree().CameraRowCenter(camera), QPoint(-1, -1));
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, group);
    ASSERT_NE(Tree().CameraRowCenter(camera), QPoint(-1, -1));
    // Expanded state lives in memory only.
    EXPECT_EQ(FileAttribute("GroupList", "Group", "GID", "0", "EXPAND"), "1");

    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Tree().CameraRowCenter(camera));
    EXPECT_EQ(Tree().CurrentCamera(), camera);

    devices::Camera* other = AddCamera("b2");
    // Sync brings the newly added camera into the tree's groups.
    Tree().Groups().Sync(m_Table);
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, group);  // collapse
    // Highlighting a camera inside a collapsed group selects it and brings its row into view.
    Tree().HighlightCamera(other);
    EXPECT_EQ(Tree().CurrentCamera(), other);
    EXPECT_NE(Tree().CameraRowCenter(other), QPoint(-1, -1));
}

TEST_F(TreeCtrlTest, SixthMoveStartsTheDragAndReleaseOverAGroupMovesTheCamera) {
    AddGroupElements({4});
    devices::Camera* camera = AddCamera("a1");
    Tree();
    const QPoint start = Tree().CameraRowCenter(camera);
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, start);
    // Five moves, each one pixel further, start no drag and no image; the sixth starts it.
    for (int i = 1; i <= 5; ++i) QTest::mouseMove(Viewport(), start + QPoint(i, 0));
    EXPECT_FALSE(Tree().Dragging());
    EXPECT_EQ(Tree().DragImage(), nullptr);
    QTest::mouseMove(Viewport(), start + QPoint(6, 0));
    ASSERT_TRUE(Tree().Dragging());
    ASSERT_NE(Tree().DragImage(), nullptr);
    EXPECT_TRUE(Tree().DragImage()->isVisible());

    // Rows: group 0, its camera, group 4.
    const QPoint target = Tree().GroupRowCenter(4);
    QTest::mouseMove(Viewport(), target);
    // The drag image follows the pointer in global coordinates, 10 pixels up and to the left of
    // it.
    EXPECT_EQ(Tree().DragImage()->pos(), Viewport()->mapToGlobal(target) - QPoint(10, 10));
    // Row 2 is group 4, after group 0 and the camera.
    EXPECT_EQ(Tree().HighlightedRow(), 2);
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, target);
    EXPECT_FALSE(Tree().Dragging());
    EXPECT_EQ(Tree().DragImage(), nullptr);
    EXPECT_EQ(Tree().Groups().GroupOf(camera), 4);
    EXPECT_EQ(GroupIdInFile("a1"), "4");
    // The drop opens the target group, so the moved camera's row is visible.
    EXPECT_NE(Tree().CameraRowCenter(camera), QPoint(-1, -1));  // target expanded
}

TEST_F(TreeCtrlTest, ReleaseOutsideTheTreeHandsTheCameraOver) {
    devices::Camera* camera = AddCamera("a1");
    QSignalSpy dropped(&Tree(), &CTreeCtrl1::CameraDroppedOutside);
    const QPoint start = Tree().CameraRowCenter(camera);
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, start);
    for (int i = 1; i <= 6; ++i) QTest::mouseMove(Viewport(), start - QPoint(i * 10, 0));
    ASSERT_TRUE(Tree().Dragging());
    // (-200, 40) lies left of the viewport, so the release falls outside the tree.
    const QPoint outside(-200, 40);
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, outside);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped[0][0].value<devices::Camera*>(), camera);
    EXPECT_EQ(dropped[0][1].toPoint(), Viewport()->mapToGlobal(outside));
    // A drop outside only hands the camera over; its group in the file stays 0.
    EXPECT_EQ(GroupIdInFile("a1"), "0");

    // A plain click (press and release without moving) never drags.
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Tree().GroupRowCenter(0));
    EXPECT_EQ(dropped.count(), 1);
}

// A drag, wherever it ends, leaves every group as open or closed as it was;
// a drop on a group opens that group.
TEST_F(TreeCtrlTest, DraggingKeepsEachGroupsExpansion) {
    AddGroupElements({4, 5});
    devices::Camera* dragged = AddCamera("a1");
    devices::Camera* hidden = AddCamera("b2");
    devices::Camera* shown = AddCamera("c3");
    Tree();
    ASSERT_TRUE(Tree().Groups().MoveCamera(hidden, 4));
    ASSERT_TRUE(Tree().Groups().MoveCamera(shown, 5));
    // Group 4 is closed in memory only; update asks the viewport to repaint with the new state.
    Tree().Groups().SetExpanded(4, false);
    Tree().viewport()->update();
    auto visible = [&](const devices::Camera* c) {
        return Tree().CameraRowCenter(c) != QPoint(-1, -1);
    };
    auto drag_to = [&](QPoint end) {
        const QPoint start = Tree().CameraRowCenter(dragged);
        QTest::mousePress(Viewport(), Qt::LeftButton, {}, start);
        for (int i = 1; i <= 6; ++i) QTest::mouseMove(Viewport(), start + QPoint(0, i));
        EXPECT_TRUE(Tree().Dragging());
        // While dragging, the shown camera stays visible and the one in the closed group stays
        // hidden.
        EXPECT_TRUE(visible(dragged) && visible(shown) && !visible(hidden)) << "during the drag";
        QTest::mouseMove(Viewport(), end);
        QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, end);
        EXPECT_FALSE(Tree().Dragging());
    };

    drag_to(QPoint(-200, 40));  // out to the canvas
    EXPECT_TRUE(visible(dragged));
    EXPECT_TRUE(visible(shown));
    EXPECT_FALSE(visible(hidden));

    drag_to(Tree().GroupRowCenter(4));
    EXPECT_EQ(Tree().Groups().GroupOf(dragged), 4);
    EXPECT_TRUE(visible(dragged));
    EXPECT_TRUE(visible(hidden));  // the target opened
    EXPECT_TRUE(visible(shown));
}

// The name editor inside a window, as in the main window: Escape and a press
// on the window's own background end it unsaved; Enter, Tab and a press on
// anything else end it saved.
TEST_F(TreeCtrlTest, GroupNameEditorEndsOnEveryWayOut) {
    QWidget window;
    window.resize(600, 700);
    auto* elsewhere = new QLineEdit(&window);
    elsewhere->setGeometry(10, 10, 200, 30);
    CTreeCtrl1 tree(TreeContext{m_Table, m_Id, "demo", m_Path, m_Notifier}, &window);
    tree.setGeometry(300, 0, 260, 700);
    window.show();
    // Waiting until the window is exposed makes the synthetic clicks land on laid-out widgets.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    tree.BuildTree();

    // Added and then left with Escape: the group stays, named "My group",
    // for it was saved before the editor opened.
    tree.ExecuteCommand(devices::kCmdAddGroup, devices::TreeTarget::EmptySpace());
    ASSERT_NE(tree.GroupEditor(), nullptr);
    QTest::keyClicks(tree.GroupEditor()->Edit(), "Escaped");
    QTest::keyClick(tree.GroupEditor()->Edit(), Qt::Key_Escape);
    EXPECT_EQ(tree.GroupEditor(), nullptr);
    EXPECT_EQ(GroupNameInFile(1), "My group");
    EXPECT_TRUE(window.isVisible());

    struct Case {
        const char* name;
        std::function<void()> leave;
        bool saved;
    };
    const Case cases[] = {
        {"Escape", [&] { QTest::keyClick(tree.GroupEditor()->Edit(), Qt::Key_Escape); }, false},
        {"press on the window's background",
         [&] { QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(100, 400)); }, false},
        {"Enter", [&] { QTest::keyClick(tree.GroupEditor()->Edit(), Qt::Key_Return); }, true},
        {"press on another control",
         [&] { QTest::mouseClick(elsewhere, Qt::LeftButton, {}, QPoint(5, 5)); }, true},
        {"press inside the tree",
         [&] { QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(100, 650)); }, true},
        {"Tab", [&] { QTest::keyClick(tree.GroupEditor()->Edit(), Qt::Key_Tab); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is read anew in each case, since saved cases change it. Each case types its own
        // text, so a saved name can be told apart from the one before.
        const std::string before = GroupNameInFile(1);
        const std::string typed = std::string("G ") + c.name;
        tree.ExecuteCommand(devices::kCmdChangeGroupName, devices::TreeTarget::ForGroup(1));
        ASSERT_NE(tree.GroupEditor(), nullptr);
        tree.GroupEditor()->Edit()->setText(QString::fromStdString(typed));
        c.leave();
        EXPECT_EQ(tree.GroupEditor(), nullptr);
        EXPECT_EQ(GroupNameInFile(1), c.saved ? typed : before);
        EXPECT_EQ(tree.Groups().GroupName(1), c.saved ? typed : before);
    }
}

// An account without cameras says so instead of showing a bare group.
TEST_F(TreeCtrlTest, EmptyTreeShowsAHintUntilACameraArrives) {
    CTreeCtrl1 tree(TreeContext{m_Table, m_Id, "demo", m_Path, m_Notifier});
    tree.resize(260, 700);
    tree.show();
    auto* hint = tree.viewport()->findChild<QLabel*>("EmptyHint");
    ASSERT_NE(hint, nullptr);
    // The hint stays hidden until BuildTree has loaded the list, so an empty list is not announced
    // too early.
    EXPECT_FALSE(hint->isVisible());  // not before the list has loaded
    tree.BuildTree();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().startsWith("No cameras yet."));
    EXPECT_TRUE(tree.viewport()->rect().contains(hint->geometry()));

    AddCamera("a1");
    tree.Groups().Sync(m_Table);
    emit tree.ModelChanged();
    // The hint may hide only after queued events are processed, hence the spin rather than a
    // direct check.
    ASSERT_TRUE(SpinUntil([&] { return !hint->isVisible(); }, 5000));
}

TEST_F(TreeCtrlTest, FailedRefreshListStopsBeforeTheLanMarks) {
    // Nothing listens on the service's ports, so the refresh fails; with
    // no local address discovery hears nothing, and were its results
    // copied, every camera would lose its mark.
    devices::Camera* camera = AddCamera("a1");
    ASSERT_TRUE(camera->SetLan("127.0.0.9", "0a:0b:0c:0d:0e:0f", 554));
    // The camera starts marked as on the LAN, so the test can see whether a failed refresh clears
    // the mark.
    camera->m_OnLan.store(1);
    Tree();
    QSignalSpy changed(&Tree(), &CTreeCtrl1::ModelChanged);
    Tree().RefreshList();
    ASSERT_TRUE(SpinUntil([&] { return !Tree().RefreshListRunning(); }, 30000));
    EXPECT_EQ(camera->m_OnLan.load(), 1);
    EXPECT_EQ(camera->LanIp(), "127.0.0.9");
    QApplication::processEvents();
    // The failed refresh leaves the address and the mark as they were and emits no ModelChanged.
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TreeCtrlTest, RefreshWorkerFetchesThumbnailsFirstAndStopsWithTheTree) {
    sim::CloudService service;
    ASSERT_TRUE(service.Start());
    // Thumbnails are plain HTTP on port 80 of the service host.
    m_Id.connect_to = {"tree.test:443:127.0.0.1:1",
                       "tree.test:80:127.0.0.1:" + std::to_string(service.HttpPort())};
    service.AddFile("/thumb/a1.png", sim::ThumbnailPng("a1"));
    devices::Camera* camera = AddCamera("a1");
    camera->SetImg("/thumb/a1.png");
    // A ten-minute period (600000 ms) means any thumbnail seen within the 10 s limit came from the
    // worker's first pass, before it sleeps.
    Tree().SetRefreshPeriodMs(600000);
    Tree().StartRefreshWorker();
    ASSERT_TRUE(SpinUntil(
        [&] {
            auto groups = Tree().Groups().Snapshot();
            return !groups.empty() && !groups[0].nodes.empty() && groups[0].nodes[0].thumbnail;
        },
        10000));
    EXPECT_TRUE(devices::IsPngBytes(*Tree().Groups().Snapshot()[0].nodes[0].thumbnail));
    // Painting synchronously with a thumbnail present draws it once before the tree goes away.
    Tree().repaint();
    // The worker now sleeps for ten minutes; the destructor must wake it.
    m_Tree.reset();
    // The service stops only after the tree and its worker are gone.
    service.Stop();
}

}  // namespace
}  // namespace ovidra::ui
