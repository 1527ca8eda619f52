// COvidraDlg with the offscreen platform: commands found by control id,
// sessions against stand-in cameras over real loopback sockets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <thread>

#include "app/app_config.h"
#include "cloud/login.h"
#include "devices/camera.h"
#include "devices/camera_table.h"
#include "media/session_media.h"
#include "platform/audio_device.h"
#include "sim/camera_farm.h"
#include "sim/live_operations.h"
#include "support/live_support.h"
#include "support/stand_in.h"
#include "ui/canvas.h"
#include "ui/command_bar.h"
#include "ui/live_sessions.h"
#include "ui/ovidra_dlg.h"
#include "ui/sub_canvas.h"
#include "ui/tip_window.h"
#include "ui/tree_ctrl.h"

namespace ovidra::ui {
namespace {

using session::LiveSession;

// Polls every 20 ms. QTest::qWait processes events between polls, so queued signals, timers and
// cross-thread posts can make progress. The final call to done() lets a condition that turns true
// at the deadline still count.
bool SpinUntil(const std::function<bool()>& done, int limit_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) QTest::qWait(20);
    return done();
}

sim::CameraStreams SharedStreams() {
    // The function-local static is encoded only on the first call and reused by every test. It
    // holds a smaller and a larger stream, and the snapshot size check relies on the larger one
    // being 320 x 192.
    static const sim::CameraStreams streams = test::EncodeTestStreams("MAIN", 160, 96, 320, 192);
    return streams;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Farm = test::SignInWithFarm(m_StandIn, m_Id, m_Config, m_Folder.Dir(), SharedStreams());
        ASSERT_TRUE(m_Farm);
    }
    void TearDown() override {
        // The window goes first, so its sessions are torn down while the farm's cameras are still
        // running.
        m_Window.reset();
        m_Farm->Stop();
    }

    void OpenWindow() {
        // Replaces any earlier window. The message function records title and text in m_Messages
        // instead of opening a box, so tests can count reminders without a modal loop.
        m_Window =
            std::make_unique<COvidraDlg>(m_Id, m_Table, m_Config, app::SplitLayout{}, m_Notifier);
        m_Window->SetMessageFunction([this](const QString& title, const QString& text) {
            m_Messages.push_back({title, text});
        });
        m_Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_Window.get(), 15000));
    }

    // A camera of the farm (started lazily) and of the client's table.
    devices::Camera& AddCamera(const std::string& sid, const std::string& type = "IPC-C2",
                               int hide_speaker = 0, int hide_microphone = 0) {
        // The camera is registered both with the farm and in the client's table under the same sid
        // and name "Cam " + sid. The hide flags are copied onto the table's record, and the audio
        // tests depend on them.
        sim::CameraRoute route;
        route.route = 2;
        EXPECT_TRUE(m_Farm->AddCamera(sid, "Cam " + sid, route));
        devices::CameraRecord record = test::OnlineRecord(sid, "Cam " + sid);
        record.type = type;
        record.hideSpeaker = hide_speaker;
        record.hideMicrophone = hide_microphone;
        bool appended = false;
        // FindOrAppend returns the existing entry when the sid is already in the table; whether it
        // appended is not checked.
        devices::Camera* camera = m_Table.FindOrAppend(record, appended);
        EXPECT_NE(camera, nullptr);
        return *camera;
    }
    bool StartFarm() { return m_Farm->Start(); }

    // Plays the camera and clicks its pane, as the user selects it.
    LiveSession* PlayAndSelect(devices::Camera& camera) {
        // Play may return before the canvas has a pane for the session, so the click waits up to 5
        // s for one.
        LiveSession* live = m_Window->Play(camera);
        if (live == nullptr) return nullptr;
        CCanvas* canvas = m_Window->Canvas();
        if (!SpinUntil([&] { return canvas->PaneOf(live) != nullptr; }, 5000)) return nullptr;
        // Clicking inside the pane is what selects it. The session is returned only if the canvas
        // then reports it as selected; otherwise nullptr is returned so the caller's ASSERT fails.
        QTest::mouseClick(canvas->PaneOf(live), Qt::LeftButton, {}, QPoint(30, 30));
        return canvas->SelectedSession() == live ? live : nullptr;
    }

    // Controls are found by an object name equal to their decimal control id.
    CSkinButton* Button(int id) { return m_Window->findChild<CSkinButton*>(QString::number(id)); }
    void Click(int id) {
        CSkinButton* button = Button(id);
        ASSERT_NE(button, nullptr) << id;
        // A hidden button is the inactive half of a pair that shares one place, for example 1009
        // and 1193, so clicking it would be meaningless.
        ASSERT_FALSE(button->isHidden()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString TipText() {
        CTip* tip = TipOf(m_Window.get());
        // An empty string stands for no tip window at all.
        return tip ? tip->Text() : QString();
    }
    bool Shows(int id) { return !Button(id)->isHidden(); }

    test::StandIn m_StandIn;
    test::TempFolder m_Folder;
    cloud::SessionIdentity m_Id;
    app::AppConfig m_Config;
    test::CapturingNotifier m_Notifier;
    devices::CameraTable m_Table;
    std::shared_ptr<sim::CameraFarm> m_Farm;
    // Declared after every member passed to its constructor, so even without TearDown the window
    // is destroyed before them.
    std::unique_ptr<COvidraDlg> m_Window;
    std::vector<std::pair<QString, QString>> m_Messages;
};

TEST_F(MainWindowTest, BuildsTheFrameWithEveryControlInPlace) {
    OpenWindow();
    EXPECT_EQ(m_Window->windowTitle(), "Ovidra video client");
    EXPECT_TRUE(m_Window->windowFlags() & Qt::FramelessWindowHint);
    // This equals the smaller client size used in the geometry tests.
    EXPECT_EQ(m_Window->minimumSize(), QSize(900, 500));
    const MainLayout l = m_Window->CurrentLayout();
    EXPECT_EQ(m_Window->Canvas()->geometry(), l.canvas);
    ASSERT_NE(m_Window->findChild<CTreeCtrl1*>("1013"), nullptr);
    EXPECT_EQ(m_Window->Tree()->geometry(), l.tree);
    EXPECT_EQ(Button(1090)->geometry(), l.close_button);
    EXPECT_EQ(Button(1117)->geometry(), l.menu_button);
    struct Tooltip {
        int id;
        const char* text;
        bool shown;
    };
    // Entries marked not shown are the alternate faces of a pair; they start hidden until their
    // command toggles.
    const Tooltip tooltips[] = {
        {1003, "Page up", true},
        {1004, "Page down", true},
        {1005, "Lock", true},
        {1006, "split canvas", true},
        {1007, "Video snapshot", true},
        {1008, "Close device", true},
        {1009, "Turn on device audio", true},
        {1193, "Audio has been turn on", false},
        {1010, "Turn on local audio", true},
        {1011, "Local audio has been turn on", false},
        {1136, "Turn on video recording", true},
        {1194, "Video recording has been turn on", false},
        {1212, "Video Definition mode", true},
        {1213, "Video Definition mode", false},
        {1214, "Video Definition mode", false},
        {1220, "Screen rotate", true},
        {1238, "Alarm setting", true},
    };
    for (const Tooltip& t : tooltips) {
        SCOPED_TRACE(t.id);
        ASSERT_NE(Button(t.id), nullptr);
        EXPECT_EQ(Button(t.id)->toolTip(), t.text);
        EXPECT_EQ(Shows(t.id), t.shown);
    }
    // Pairs share one place.
    EXPECT_EQ(Button(1009)->geometry(), Button(1193)->geometry());
    EXPECT_EQ(Button(1212)->geometry(), Button(1214)->geometry());
    // Larger window: children follow.
    m_Window->resize(1400, 900);
    // The tree keeps the layout's offsets: x = 1400 - 265 = 1135, width 260, height 900 - 55 =
    // 845. The spin is there because the resize reaches the children through events.
    const QRect tree(1400 - 265, 50, 260, 900 - 55);
    EXPECT_TRUE(SpinUntil([&] { return m_Window->Tree()->geometry() == tree; }, 10000))
        << m_Window->Tree()->geometry().width() << "x" << m_Window->Tree()->geometry().height();
    // After the resize, the command buttons move to the recomputed places too.
    EXPECT_EQ(Button(1238)->geometry(), m_Window->CurrentLayout().commands[PLACE_ALARM]);
}

// The caption keeps its described place and grows for a large desktop font.
TEST_F(MainWindowTest, CaptionTextFitsTheTitleInADoubledFont) {
    const QFont original = QApplication::font();
    QFont doubled = original;
    // A font set in pixels reports no point size, so its pixel size is doubled instead.
    if (original.pointSizeF() > 0)
        doubled.setPointSizeF(original.pointSizeF() * 2);
    else
        doubled.setPixelSize(original.pixelSize() * 2);
    // A fresh window is built for each font, so its constructor sizes the caption from the
    // application font in effect at that moment.
    for (const QFont& font : {original, doubled}) {
        QApplication::setFont(font);
        OpenWindow();
        auto* caption = m_Window->findChild<QLabel*>("1262");
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), "Ovidra video client");
        EXPECT_EQ(caption->pos(), m_Window->CurrentLayout().caption_text.topLeft());
        // The label keeps at least its 190 x 20 place, but grows to its size hint when the doubled
        // font needs more.
        EXPECT_GE(caption->width(), std::max(190, caption->sizeHint().width()));
        EXPECT_GE(caption->height(), std::max(20, caption->sizeHint().height()));
        m_Window.reset();
    }
    // Restores the application font so later tests lay out with the normal size.
    QApplication::setFont(original);
}

TEST_F(MainWindowTest, WithoutASelectedCameraCommandsAskForOne) {
    // With storage folders chosen: recording and snapshots ask for them first.
    m_Config.video_path = m_Folder.Dir() + "VideoFile/";
    m_Config.image_path = m_Folder.Dir() + "ImageFile/";
    OpenWindow();
    struct Case {
        int id;
        const char* tip;
    };
    const Case cases[] = {
        {1007, "Please select video play screen"},
        {1008, "Please select screen"},
        {1009, "Please select screen"},
        {1010, "Please select screen"},
        {1136, "Please select device for video recording"},
        {1212, "Please select device"},
        {1220, "Please select device"},
        {1238, "Please select device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Click(c.id);
        EXPECT_EQ(TipText(), c.tip);
        EXPECT_EQ(TipOf(m_Window.get())->DurationMs(), 1300);
        // The tip's width is 22 pixels per character plus 20: "Please select screen" has 20
        // characters, giving 460.
        EXPECT_EQ(TipOf(m_Window.get())->width(), QString(c.tip).size() * 22 + 20);
        EXPECT_TRUE(TipOf(m_Window.get())->findChild<QWidget*>("1129")->isVisible());
    }
    // These refusals go to the tip window only, never to a message box.
    EXPECT_TRUE(m_Messages.empty());
}

TEST_F(MainWindowTest, TipsOfTheTreeAndOfWorkersReachTheTipWindow) {
    OpenWindow();
    // The tree's signal reaches the tip in the same call, so the text is checked without waiting.
    emit m_Window->Tree()->TipRequested("Please select a group", 1300);
    EXPECT_EQ(TipText(), "Please select a group");
    // From another thread the tip arrives as a posted event, so it only shows once the event loop
    // runs, hence the spin after join.
    std::thread worker(
        [this] { m_Window->WorkerNotifier().ShowTip("Please select a camera", 2000); });
    worker.join();
    EXPECT_TRUE(SpinUntil([&] { return TipText() == "Please select a camera"; }, 10000));
    EXPECT_EQ(TipOf(m_Window.get())->DurationMs(), 2000);
}

TEST_F(MainWindowTest, TipFadesOutAndHides) {
    OpenWindow();
    // A 200 ms duration keeps the fade short enough to watch within the spin limits.
    ShowTip(m_Window.get(), "Please select device", 200);
    CTip* tip = TipOf(m_Window.get());
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->isVisible());
    const QPoint centre = m_Window->mapToGlobal(m_Window->rect().center());
    // One pixel of slack allows for rounding when halving odd widths.
    EXPECT_LE(std::abs(tip->geometry().center().x() - centre.x()), 1);
    // Opacity falling below 1 before the tip hides shows that it fades out rather than vanishing
    // at once.
    EXPECT_TRUE(SpinUntil([&] { return tip->windowOpacity() < 1.0; }, 15000));
    EXPECT_TRUE(SpinUntil([&] { return !tip->isVisible(); }, 15000));
}

TEST_F(MainWindowTest, ScreenRotateFourTimesReturnsToTheFirstOrientation) {
    devices::Camera& camera = AddCamera("00000000000000e1");
    ASSERT_TRUE(StartFarm());
    OpenWindow();
    LiveSession* live = PlayAndSelect(camera);
    ASSERT_NE(live, nullptr);
    // Each click advances the rotation by one quarter, and the fourth click wraps back to 0.
    for (int expected : {1, 2, 3, 0}) {
        Click(1220);
        EXPECT_EQ(live->m_Rotation.load(), expected);
    }
}

TEST_F(MainWindowTest, DefinitionMenuOnlyForAPlayingCamera) {
    devices::Camera& camera = AddCamera("00000000000000e2");
    ASSERT_TRUE(StartFarm());
    OpenWindow();
    // current.do is held until the delay is lifted, so the session stays
    // connecting meanwhile.
    m_StandIn.service.Knobs().delay_ms = 600000;
    LiveSession* live = PlayAndSelect(camera);
    ASSERT_NE(live, nullptr);
    ASSERT_EQ(live->Status(), session::STATUS_VIDEO_CONNECTING);
    Click(1212);
    EXPECT_EQ(TipText(), "Device has not been played");
    EXPECT_FALSE(m_Window->DefinitionMenu()->isVisible());
    // Lifting the delay lets the held reply go out, so the session can reach the playing state.
    m_StandIn.service.Knobs().delay_ms = 0;

    ASSERT_TRUE(SpinUntil([&] { return live->Status() == session::STATUS_VIDEO_PLAYING; }, 15000));
    Click(1212);
    QMenu* menu = m_Window->DefinitionMenu();
    ASSERT_TRUE(menu->isVisible());
    // The menu opens above the button.
    EXPECT_LE(menu->geometry().bottom(), Button(1212)->mapToGlobal(QPoint(0, 0)).y());
    QAction* standard = menu->findChild<QAction*>("3904");
    ASSERT_NE(standard, nullptr);
    EXPECT_TRUE(standard->isChecked());  // the stream starts at 480000
    EXPECT_FALSE(menu->findChild<QAction*>("3903")->isChecked());
    EXPECT_FALSE(menu->findChild<QAction*>("3905")->isChecked());
    // trigger() does not close the menu, so it is hidden by hand. The HD face 1214 then replaces
    // 1212, and the session's rate moves to 1200000.
    menu->findChild<QAction*>("3905")->trigger();
    menu->hide();
    EXPECT_TRUE(Shows(1214));
    EXPECT_FALSE(Shows(1212));
    EXPECT_TRUE(SpinUntil([&] { return live->BitRate() == 1200000; }, 15000));
}

// Only an exact match checks an entry: 512000 and 0 lie between or below the three rates and leave
// all three unchecked.
TEST_F(MainWindowTest, DefinitionMenuChecksOnlyTheEntryOfTheSessionsRate) {
    struct Case {
        int announced_bit_rate;
        const char* checked;  // the entry's command id, or "" for none
    };
    const Case cases[] = {
        {88000, "3903"}, {480000, "3904"}, {1200000, "3905"}, {512000, ""}, {0, ""}};
    std::vector<devices::Camera*> cameras;
    // Every camera is added before the farm starts, and each gets its own sid ending in b0 to b4.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        cameras.push_back(&AddCamera("00000000000000b" + std::to_string(i)));
    ASSERT_TRUE(StartFarm());
    OpenWindow();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.announced_bit_rate);
        // The announced rate is set on the farm camera before playing, so the session picks it up
        // when it connects.
        m_Farm->Camera(cameras[i]->m_Sid)->Knobs().announced_bit_rate = c.announced_bit_rate;
        LiveSession* live = PlayAndSelect(*cameras[i]);
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(
            SpinUntil([&] { return live->Status() == session::STATUS_VIDEO_PLAYING; }, 30000));
        ASSERT_EQ(live->BitRate(), c.announced_bit_rate);
        Click(1212);
        QMenu* menu = m_Window->DefinitionMenu();
        ASSERT_TRUE(menu->isVisible());
        for (const char* id : {"3903", "3904", "3905"})
            EXPECT_EQ(menu->findChild<QAction*>(id)->isChecked(), std::string(id) == c.checked)
                << id;
        menu->hide();
        // Closed again, so every case finds a free pane.
        Click(1008);
        ASSERT_TRUE(SpinUntil([&] { return live->Status() == session::STATUS_VIDEO_IDLE; }, 30000));
    }
}

TEST_F(MainWindowTest, AudioOfACameraWithoutItIsRefusedAndNothingChanges) {
    struct Case {
        int id;
        int off_id;
        int hide_speaker, hide_microphone;
    };
    // hide_speaker blocks device audio (1009, alternate 1193) and hide_microphone blocks talk-back
    // (1010, alternate 1011). Each camera hides only the feature its case clicks.
    const Case cases[] = {{1009, 1193, 1, 0}, {1010, 1011, 0, 1}};
    int n = 0;
    std::vector<devices::Camera*> cameras;
    for (const Case& c : cases)
        cameras.push_back(&AddCamera("00000000000000a" + std::to_string(++n), "IPC-C2",
                                     c.hide_speaker, c.hide_microphone));
    ASSERT_TRUE(StartFarm());
    OpenWindow();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].id);
        LiveSession* live = PlayAndSelect(*cameras[i]);
        ASSERT_NE(live, nullptr);
        m_Messages.clear();
        // The refusal does not wait for playback: a selected session is enough to get the
        // reminder.
        Click(cases[i].id);
        ASSERT_EQ(m_Messages.size(), 1u);
        EXPECT_EQ(m_Messages[0].first, "reminder");
        EXPECT_EQ(m_Messages[0].second, "Does not support this feature");
        // Nothing toggles: the turn-on face stays, the alternate stays hidden, and the session's
        // audio flags and the window's device audio session are unchanged.
        EXPECT_TRUE(Shows(cases[i].id));
        EXPECT_FALSE(Shows(cases[i].off_id));
        EXPECT_TRUE(live->m_DeviceAudioOff.load());
        EXPECT_FALSE(live->m_TalkBackOn.load());
        EXPECT_EQ(m_Window->DeviceAudioSession(), nullptr);
    }
}

TEST_F(MainWindowTest, RecordingAndSnapshotAskForTheFolderBeforeThePane) {
    OpenWindow();
    struct Case {
        int id;
        const char* no_folder;
        const char* no_pane;
    };
    const Case cases[] = {
        {1136, "Please select storage path for video", "Please select device for video recording"},
        {1007, "Please select storage path for snapshot", "Please select video play screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The window reads m_Config at click time, so clearing the folders after opening takes
        // effect on the next click.
        m_Config.video_path.clear();
        m_Config.image_path.clear();
        Click(c.id);
        // With no pane selected, the folder is still checked first, with a 2000 ms tip. Once the
        // folders exist, the pane check answers with 1300 ms.
        EXPECT_EQ(TipText(), c.no_folder);
        EXPECT_EQ(TipOf(m_Window.get())->DurationMs(), 2000);
        m_Config.video_path = m_Folder.Dir() + "VideoFile/";
        m_Config.image_path = m_Folder.Dir() + "ImageFile/";
        Click(c.id);
        EXPECT_EQ(TipText(), c.no_pane);
        EXPECT_EQ(TipOf(m_Window.get())->DurationMs(), 1300);
    }
}

TEST_F(MainWindowTest, RecordingAndSnapshotWriteTheirFiles) {
    devices::Camera& camera = AddCamera("00000000000000e3");
    ASSERT_TRUE(StartFarm());
    m_Config.video_path.clear();
    m_Config.image_path.clear();
    OpenWindow();
    LiveSession* live = PlayAndSelect(camera);
    ASSERT_NE(live, nullptr);
    media::SessionMedia* media = m_Window->Sessions().Media(*live);
    ASSERT_NE(media, nullptr);
    // Without folders, neither command reaches the media object, even with a pane selected.
    Click(1136);
    EXPECT_FALSE(media->Recording());
    Click(1007);
    EXPECT_FALSE(media->SnapshotRequested());

    m_Config.video_path = m_Folder.Dir() + "VideoFile/";
    m_Config.image_path = m_Folder.Dir() + "ImageFile/";
    Click(1136);
    EXPECT_TRUE(media->Recording());
    EXPECT_TRUE(Shows(1194));
    // Ten written samples make sure the recording has real content before it is stopped.
    ASSERT_TRUE(SpinUntil([&] { return media->Writer().SamplesWritten() >= 10; }, 15000));
    Click(1194);
    EXPECT_FALSE(media->Recording());
    EXPECT_TRUE(Shows(1136));
    ASSERT_TRUE(SpinUntil([&] { return media->Writer().FilesFinished() >= 1; }, 10000));
    Click(1007);
    ASSERT_TRUE(SpinUntil([&] { return media->Writer().FilesFinished() >= 2; }, 10000));
    // Waiting for the writer to go idle means both files are complete before the list is read.
    ASSERT_TRUE(media->Writer().WaitIdle(std::chrono::seconds(10)));

    const std::vector<media::WrittenFile> files = media->Writer().Written();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].kind, media::WrittenFile::Kind::Recording);
    // rfind with position 0 is a prefix test: each file lies under its folder plus "demo/".
    EXPECT_EQ(files[0].path.rfind(m_Config.video_path + "demo/", 0), 0u) << files[0].path;
    EXPECT_GE(files[0].frames, 10u);
    EXPECT_EQ(files[1].kind, media::WrittenFile::Kind::Snapshot);
    EXPECT_EQ(files[1].path.rfind(m_Config.image_path + "demo/", 0), 0u) << files[1].path;
    // The expected size is 320 x 192 pixels at 3 bytes each plus 54 bytes. That is the size of an
    // uncompressed 24-bit BMP of the larger stream, whose 960-byte rows need no padding.
    EXPECT_EQ(files[1].bytes, 320u * 192u * 3u + 54u);
    // Only one notifier message is expected for the two files.
    ASSERT_EQ(m_Notifier.messages.size(), 1u);
    EXPECT_EQ(m_Notifier.messages[0].title, "reminder");
    EXPECT_EQ(m_Notifier.messages[0].text, "Video capture saved successfully");
}

TEST_F(MainWindowTest, CloseDeviceClosesTheSessionAndResetsTheButtons) {
    devices::Camera& camera = AddCamera("00000000000000e4");
    ASSERT_TRUE(StartFarm());
    // One folder is enough here, because only recording is started.
    m_Config.video_path = m_Folder.Dir();
    OpenWindow();
    LiveSession* live = PlayAndSelect(camera);
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return live->Status() == session::STATUS_VIDEO_PLAYING; }, 15000));
    Click(1136);
    // The HD command switches the definition face to 1214 without going through the menu.
    m_Window->ExecuteCommand(CMD_HD);
    ASSERT_TRUE(Shows(1194));
    ASSERT_TRUE(Shows(1214));
    // Closing resets every toggled pair to its turn-on face, stops recording, and clears the
    // selection.
    Click(1008);
    EXPECT_TRUE(Shows(1136));
    EXPECT_TRUE(Shows(1212));
    EXPECT_TRUE(Shows(1009));
    EXPECT_FALSE(live->Recording());
    EXPECT_TRUE(SpinUntil([&] { return live->Status() == session::STATUS_VIDEO_IDLE; }, 10000));
    EXPECT_TRUE(SpinUntil([&] { return m_Window->Canvas()->SelectedSession() == nullptr; }, 5000));
    // Played again, the same camera plays.
    EXPECT_EQ(m_Window->Play(camera), live);
    EXPECT_TRUE(SpinUntil([&] { return live->Status() == session::STATUS_VIDEO_PLAYING; }, 15000));
}

TEST_F(MainWindowTest, ButtonsFollowTheSelectedCamera) {
    struct Case {
        const char* type;
        bool inactive_audio;
    };
    // The expectations show the check is case-sensitive and tied to the exact prefix: "z" and
    // "z1-C2" get kInactiveAudioFace, while "Z1-C2", "z3-C2" and "y1" keep the normal face.
    const Case cases[] = {
        {"z1-C2", true}, {"z", true}, {"z3-C2", false}, {"Z1-C2", false}, {"y1", false},
    };
    OpenWindow();
    session::SessionContext context(m_Id, "demo");
    media::StorageSettings storage;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        devices::Camera& camera = AddCamera("00000000000000b" + std::to_string(++n), c.type);
        media::SessionMedia recording(camera.m_Sid, storage, nullptr);
        // The session is never started. UpdateButtonsForCamera then reads only the camera's type
        // and the attached media's recording flag.
        LiveSession live(camera, context);  // never started: nothing plays
        live.SetMedia(&recording);
        // Odd cases (n = 1, 3, 5) record, so 1194 must show exactly for them.
        recording.SetRecording(n % 2 == 1);
        m_Window->UpdateButtonsForCamera(&live);
        const QString face = c.inactive_audio ? kInactiveAudioFace : "";
        EXPECT_EQ(Button(1009)->FixedFace(), face);
        EXPECT_EQ(Button(1010)->FixedFace(), face);
        EXPECT_TRUE(Shows(1009));
        EXPECT_TRUE(Shows(1010));
        EXPECT_EQ(Shows(1194), live.Recording());
        EXPECT_TRUE(Shows(1212));  // no stream: smooth
    }
}

TEST_F(MainWindowTest, AlarmAndAudioCommandsDoWhatTheySay) {
    // Sound goes to memory here; the PulseAudio path has its own tests.
    platform::MemoryAudioSystem sound;
    platform::SetAudioSystem(&sound);
    // The destructor resets the audio system when the test body leaves, including through a failed
    // ASSERT.
    struct Restore {
        ~Restore() { platform::SetAudioSystem(nullptr); }
    } restore;
    OpenWindow();
    // Cameras can be added after the window opens, because the window works on the same table.
    devices::Camera& with = AddCamera("00000000000000c1");
    devices::Camera& without = AddCamera("00000000000000c2");
    // The flag is set on the table's camera, which is the one the alarm command inspects.
    with.m_ShowAlarm = 1;
    ASSERT_TRUE(StartFarm());
    ASSERT_NE(PlayAndSelect(without), nullptr);
    Click(1238);
    EXPECT_EQ(TipText(), "Current device does not support alarm");
    EXPECT_TRUE(m_Messages.empty());
    LiveSession* live = PlayAndSelect(with);
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return live->Status() == session::STATUS_VIDEO_PLAYING; }, 15000));
    // Device audio (1009): no reminder, the turn-off face, the camera heard.
    m_Messages.clear();
    Click(1009);
    EXPECT_TRUE(m_Messages.empty());
    EXPECT_TRUE(Shows(1193));
    EXPECT_FALSE(Shows(1009));
    EXPECT_EQ(m_Window->DeviceAudioSession(), live);
    // Bytes reaching the memory output show that the camera's audio is actually played.
    EXPECT_TRUE(SpinUntil([&] { return sound.WrittenBytes() > 0; }, 15000));
    Click(1193);
    EXPECT_TRUE(Shows(1009));
    EXPECT_EQ(m_Window->DeviceAudioSession(), nullptr);
    // Turning off must both close every output and mark the session's device audio as off.
    EXPECT_TRUE(SpinUntil([&] { return sound.OpenOutputs() == 0 && live->m_DeviceAudioOff; }, 10000));
    // Talk-back (1010) likewise.
    Click(1010);
    EXPECT_TRUE(m_Messages.empty());
    EXPECT_TRUE(Shows(1011));
    EXPECT_EQ(m_Window->TalkBackSession(), live);
    EXPECT_TRUE(SpinUntil([&] { return live->m_TalkBackOn.load(); }, 10000));
    Click(1011);
    EXPECT_TRUE(Shows(1010));
    EXPECT_EQ(m_Window->TalkBackSession(), nullptr);
    // Talk-back stopping must close the input as well as clear the session flag.
    EXPECT_TRUE(SpinUntil([&] { return !live->m_TalkBackOn && sound.OpenInputs() == 0; }, 10000));
    // The lock, settings and feedback commands open their windows.
    for (auto [id, window] : {std::pair{1005, "166"}, std::pair{int{CMD_SYSTEM_SETTING}, "132"},
                              std::pair{int{CMD_FEEDBACK}, "374"}}) {
        SCOPED_TRACE(id);
        QString opened;
        QTimer closer;
        closer.setInterval(20);
        // ExecuteCommand blocks in the dialog's modal loop. The timer keeps firing inside that
        // loop, records the modal's object name and accepts it, so the call returns. If no modal
        // opens, opened stays empty.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            closer.stop();
            opened = modal->objectName();
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Accepted);
        });
        closer.start();
        m_Window->ExecuteCommand(id);
        EXPECT_EQ(opened, window);
    }
    m_Messages.clear();
    // The about text is built from the version fields at the time of the command.
    m_Config.version_major = 3;
    m_Config.version_minor = 6;
    m_Window->ExecuteCommand(CMD_ABOUT);
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].second, "Ovidra client v3.6");
}

TEST_F(MainWindowTest, FocusMovesAlongTheVisibleCommandButtons) {
    OpenWindow();
    m_Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_Window.get(), 15000));
    const int order[] = {1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1136, 1212, 1220, 1238};
    Button(1003)->setFocus();
    for (std::size_t i = 1; i <= std::size(order); ++i) {
        // Odd steps press Tab and even steps press Right, and both move forward. After twelve
        // steps the index wraps to 1003, proving the order cycles.
        QTest::keyClick(QApplication::focusWidget(), i % 2 ? Qt::Key_Tab : Qt::Key_Right);
        EXPECT_EQ(QApplication::focusWidget(), Button(order[i % std::size(order)])) << i;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    // Left from the first button wraps back to the last one.
    EXPECT_EQ(QApplication::focusWidget(), Button(1238));
    // Return, Enter and Escape on a command button neither run the window's close path nor hide
    // it.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(QApplication::focusWidget(), key);
    QTest::keyClick(m_Window.get(), Qt::Key_Escape);
    EXPECT_TRUE(m_Window->isVisible());
    EXPECT_FALSE(m_Window->Exited());
    // The pointer over a button gives it the focus.
    QTest::mouseMove(Button(1220));
    EXPECT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == Button(1220); }, 10000));
}

TEST_F(MainWindowTest, SplitPopupOpensAboveItsButtonAndClosesOnAClickElsewhere) {
    OpenWindow();
    CCanvas* canvas = m_Window->Canvas();
    Click(1006);
    ASSERT_TRUE(canvas->SplitPopupVisible());
    Click(1006);
    EXPECT_FALSE(canvas->SplitPopupVisible());
    Click(1006);
    ASSERT_TRUE(canvas->SplitPopupVisible());
    // On the grey background under the canvas, away from every button.
    const MainLayout l = m_Window->CurrentLayout();
    // The canvas bottom plus 8 lies between the canvas and the command row: for a 900 x 500 client
    // the canvas ends at 429, the click lands at 437, and the row starts at 445.
    QTest::mouseClick(m_Window.get(), Qt::LeftButton, {},
                      QPoint(l.canvas.left() + 2, l.canvas.bottom() + 8));
    EXPECT_FALSE(canvas->SplitPopupVisible());
}

TEST_F(MainWindowTest, DoubleClickOnTheBackgroundSwapsMaximiseAndRestore) {
    OpenWindow();
    ASSERT_FALSE(m_Window->isMaximized());
    // A double click on the caption strip at (300, 20), which holds no control, maximises the
    // window and records is_max.
    QTest::mouseDClick(m_Window.get(), Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_TRUE(SpinUntil([&] { return m_Window->isMaximized(); }, 10000));
    EXPECT_EQ(m_Config.is_max, 1);
    // While maximised, the restore face 1207 replaces the maximise face 1091.
    EXPECT_TRUE(Shows(1207));
    EXPECT_FALSE(Shows(1091));
    Click(1207);
    EXPECT_TRUE(SpinUntil([&] { return !m_Window->isMaximized(); }, 10000));
    EXPECT_EQ(m_Config.is_max, 0);
    EXPECT_TRUE(Shows(1091));
    EXPECT_FALSE(Shows(1207));
}

// A window out of sight shows no pane: its sessions keep running but decode
// nothing until it is shown again.
TEST_F(MainWindowTest, WithToTrayTheCloseButtonHidesAndSessionsKeepRunning) {
    devices::Camera& camera = AddCamera("00000000000000d1");
    ASSERT_TRUE(StartFarm());
    m_Config.to_tray = 1;
    // to_tray with show_close off makes both the close button and a close request hide the window
    // instead of exiting.
    m_Config.show_close = 0;
    OpenWindow();
    LiveSession* live = m_Window->Play(camera);
    ASSERT_TRUE(SpinUntil([&] { return live->Status() == session::STATUS_VIDEO_PLAYING; }, 15000));
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        if (way == 0)
            Click(1090);
        else
            m_Window->close();
        // Offscreen there is no tray: the window is minimised instead.
        EXPECT_TRUE(
            SpinUntil([&] { return m_Window->isMinimized() || !m_Window->isVisible(); }, 10000));
        EXPECT_FALSE(m_Window->Exited());
        EXPECT_FALSE(m_Window->Canvas()->IsOnCurrentPage(*live));
        // A frame being decoded at the switch may still finish.
        const uint64_t hidden_at = live->PicturesDecoded();
        // The spin is expected to fail: during 2 s at most one more picture may be decoded, while
        // bytes keep arriving and the status stays playing.
        EXPECT_FALSE(SpinUntil([&] { return live->PicturesDecoded() > hidden_at + 1; }, 2000));
        EXPECT_TRUE(SpinUntil([&] { return live->ReceiveBytesPerSecond() > 0; }, 10000));
        EXPECT_EQ(live->Status(), session::STATUS_VIDEO_PLAYING);
        m_Window->ExecuteCommand(CMD_SHOW_HIDE);
        EXPECT_TRUE(
            SpinUntil([&] { return !m_Window->isMinimized() && m_Window->isVisible(); }, 10000));
        EXPECT_TRUE(m_Window->Canvas()->IsOnCurrentPage(*live));
        const uint64_t shown_at = live->PicturesDecoded();
        // More than five new pictures after showing again prove that decoding has resumed.
        EXPECT_TRUE(SpinUntil([&] { return live->PicturesDecoded() > shown_at + 5; }, 10000));
    }
}

TEST_F(MainWindowTest, ExitClosesEverySessionAndStoresTheRectangle) {
    struct Case {
        const char* name;
        int to_tray;
        std::function<void(COvidraDlg&)> leave;
    };
    const Case cases[] = {
        {"Exit", 1, [](COvidraDlg& w) { w.ExecuteCommand(CMD_EXIT); }},
        {"close button without tray", 0,
         [](COvidraDlg& w) { QTest::mouseClick(w.findChild<QWidget*>("1090"), Qt::LeftButton); }},
        {"close request without tray", 0, [](COvidraDlg& w) { w.close(); }},
    };
    devices::Camera& first = AddCamera("00000000000000f1");
    devices::Camera& second = AddCamera("00000000000000f2");
    ASSERT_TRUE(StartFarm());
    // Each case shifts the rectangle 10 pixels, so the stored values must have been written again,
    // not left over from the previous case.
    int shift = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Config.to_tray = c.to_tray;
        m_Config.show_close = 0;
        OpenWindow();
        const QRect rect(120 + shift, 90, 1000, 600);
        shift += 10;
        m_Window->setGeometry(rect);
        ASSERT_TRUE(SpinUntil([&] { return m_Window->geometry() == rect; }, 10000));
        LiveSession* a = m_Window->Play(first);
        LiveSession* b = m_Window->Play(second);
        ASSERT_TRUE(SpinUntil(
            [&] {
                return a->Status() == session::STATUS_VIDEO_PLAYING &&
                       b->Status() == session::STATUS_VIDEO_PLAYING;
            },
            15000));
        // Without a tray, the close button and a close request exit just like the Exit command
        // does with one.
        c.leave(*m_Window);
        EXPECT_TRUE(m_Window->Exited());
        EXPECT_FALSE(m_Window->isVisible());
        EXPECT_EQ(a->Status(), session::STATUS_VIDEO_IDLE);
        EXPECT_EQ(b->Status(), session::STATUS_VIDEO_IDLE);
        EXPECT_EQ(m_Window->Sessions().RunningCount(), 0);
        EXPECT_EQ(m_Config.main_x, rect.left());
        EXPECT_EQ(m_Config.main_y, rect.top());
        // x1 and y1 are stored as left plus width and top plus height, one past QRect::right():
        // 120 + 1000 = 1120 in the first case.
        EXPECT_EQ(m_Config.main_x1, rect.left() + rect.width());
        EXPECT_EQ(m_Config.main_y1, rect.top() + rect.height());
        EXPECT_EQ(m_Config.is_max, 0);
        // Nothing starts after Exit.
        EXPECT_EQ(m_Window->Play(first), nullptr);
        m_Window.reset();
    }
}

TEST_F(MainWindowTest, StartupWorkerBuildsTheTreeAndAutoPlaysOnlineUnlockedCameras) {
    const std::optional<sim::DemoAccount> account = m_StandIn.fixture->Account("demo");
    ASSERT_TRUE(account.has_value());
    std::vector<std::string> expected, skipped;
    for (const sim::DemoCamera& c : account->cameras)
        (c.status == 1 && c.lock != 1 ? expected : skipped).push_back(c.sid);
    ASSERT_FALSE(expected.empty());
    ASSERT_FALSE(skipped.empty());  // the fixture has offline or locked ones
    m_Config.auto_play = 1;
    OpenWindow();
    m_Window->StartLoading();
    ASSERT_TRUE(SpinUntil([&] { return m_Window->StartupFinished(); }, 30000));
    // Every play was queued before the worker finished.
    EXPECT_TRUE(SpinUntil(
        [&] {
            return std::all_of(expected.begin(), expected.end(), [&](const std::string& sid) {
                return m_Window->Sessions().Find(sid) != nullptr;
            });
        },
        30000));
    // Flushes posted events so any plays still queued are delivered before the absent sessions are
    // checked.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_Table.Count(), account->cameras.size());
    for (const std::string& sid : expected)
        EXPECT_NE(m_Window->Sessions().Find(sid), nullptr) << sid;
    for (const std::string& sid : skipped)
        EXPECT_EQ(m_Window->Sessions().Find(sid), nullptr) << sid;
    // (-1, -1) is the value this test treats as no row for the camera.
    EXPECT_NE(m_Window->Tree()->CameraRowCenter(m_Table.At(0)), QPoint(-1, -1));
}

TEST_F(MainWindowTest, ClosingDuringAutoPlayDoesNotWaitForIt) {
    m_StandIn.fixture->SetCameraCount("demo", 40);
    m_Config.auto_play = 1;
    OpenWindow();
    // A minute between auto-play starts leaves the worker waiting after the first session, so the
    // test can exit in the middle of the run.
    m_Window->SetAutoPlayStepMs(60000);
    m_Window->StartLoading();
    ASSERT_TRUE(SpinUntil([&] { return m_Window->Sessions().All().size() >= 1; }, 30000));
    // A minute between starts: only a wakeable wait lets Exit and the
    // destructor return.
    m_Window->Exit();
    // Exit must leave startup finished, with no further sessions started after the first one.
    EXPECT_TRUE(m_Window->StartupFinished());
    EXPECT_EQ(m_Window->Sessions().All().size(), 1u);
}

}  // namespace
}  // namespace ovidra::ui
