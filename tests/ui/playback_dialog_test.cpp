// The playback window with the offscreen platform against the stand-in: the
// index fetched over HTTPS into the four lists, the status words, and a
// recorded hour played from a stand-in camera on loopback with pause,
// resume, ten-second steps and the slider; opened from the main window's
// tree as well.
#include "ui/playback_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <memory>

#include "devices/device_groups.h"
#include "playback/play_time.h"
#include "sim/camera_farm.h"
#include "sim/live_operations.h"
#include "sim/playback_operations.h"
#include "sim/recorded_video.h"
#include "support/camera_stand_in.h"
#include "support/live_support.h"
#include "support/modal_dialog.h"
#include "ui/ovidra_dlg.h"
#include "ui/playbk_canvas.h"
#include "ui/tree_ctrl.h"

namespace ovidra::ui {
namespace {

using test::ClickId;
using test::SpinUntil;

// Reads every item of the combo box whose object name is the control id written in decimal. If no
// such child exists it returns the single entry "(no list)", so a missing list fails the
// comparison with a readable value instead of crashing.
QStringList Lines(CPlayback& dialog, int id) {
    auto* list = dialog.findChild<QComboBox*>(QString::number(id));
    QStringList lines;
    if (list == nullptr) return {"(no list)"};
    for (int i = 0; i < list->count(); ++i) lines << list->itemText(i);
    return lines;
}
// Returns null when no combo box has this id; callers dereference the result directly, so they
// rely on the list existing.
QComboBox* List(CPlayback& dialog, int id) {
    return dialog.findChild<QComboBox*>(QString::number(id));
}
// A missing label yields "(no N)" with the id filled in, so a failed comparison names the absent
// control.
QString Text(CPlayback& dialog, int id) {
    auto* label = dialog.findChild<QLabel*>(QString::number(id));
    return label ? label->text() : QString("(no %1)").arg(id);
}
// False both when the widget is absent and when it is hidden; isVisible is also false while any
// ancestor is hidden, which is why Open shows the dialog.
bool Shown(CPlayback& dialog, int id) {
    auto* widget = dialog.findChild<QWidget*>(QString::number(id));
    return widget != nullptr && widget->isVisible();
}

// Each test gets a signed-in cloud service. It answers playback index requests from m_Cards and
// live requests from a farm that runs one camera, kLivingRoom.
class PlaybackDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests later change the cards through m_Cards (ForceStatus, SetCard) and expect the
        // service's answers to follow, so the service and the fixture work on the same object.
        sim::AddPlaybackOperations(m_Cloud.stand_in.service, m_Cloud.stand_in.fixture, m_Cards);
        sim::FarmOptions options;
        // 30 * 60 + 15 = 1815 s, that is 30 min 15 s, the minutes and seconds of the end time
        // "09:30:15" checked in PlaysPausesSkipsAndCloses.
        options.playback.start_offset_s = 30 * 60 + 15;
        m_Farm = std::make_shared<sim::CameraFarm>(options);
        // The live streams are encoded at 160x96, while the recorded hour is a separate synthetic
        // 320x180 video at 5 fps that replaces streams.recordings.
        sim::CameraStreams streams = test::EncodeTestStreams("PB", 160, 96, 160, 96);
        sim::SyntheticOptions picture;
        picture.label = "PB";
        picture.width = 320;
        picture.height = 180;
        picture.fps = 5;
        streams.recordings = std::make_shared<sim::RecordedVideo>(picture, 5);
        m_Farm->SetStreams(streams);
        // m_Farm already exists before the first ASSERT can return, so TearDown has a farm to
        // stop; gtest still runs TearDown after a fatal SetUp failure.
        ASSERT_TRUE(m_Farm->AddCamera(test::kLivingRoom, "Living"));
        ASSERT_TRUE(m_Farm->Start());
        sim::AddLiveOperations(m_Cloud.stand_in.service, m_Farm);
        // Signing in comes last, after every operation is registered with the service.
        ASSERT_TRUE(m_Cloud.SignIn());
    }
    void TearDown() override { m_Farm->Stop(); }

    // The dialog is shown without blocking, so tests can drive it and spin the event loop. The
    // unique_ptr destroys it when the test ends.
    std::unique_ptr<CPlayback> Open(const char* sid) {
        auto dialog = std::make_unique<CPlayback>(m_Cloud.Camera(sid), m_Cloud.identity,
                                                  m_Cloud.config.user_id, m_Cloud.notifier);
        dialog->show();
        return dialog;
    }
    // Besides collecting the texts, this checks that every message shown carries the title
    // "reminder".
    std::vector<std::string> Messages() {
        std::vector<std::string> texts;
        for (const auto& m : m_Cloud.notifier.messages) {
            EXPECT_EQ(m.title, "reminder");
            texts.push_back(m.text);
        }
        return texts;
    }
    sim::CameraServer& Camera() { return *m_Farm->Camera(test::kLivingRoom); }

    test::CameraStandIn m_Cloud;
    std::shared_ptr<sim::RecordingFixture> m_Cards = std::make_shared<sim::RecordingFixture>();
    std::shared_ptr<sim::CameraFarm> m_Farm;
};

// The first year, "2024", has the month "03", the days 01, 02 and 15, and the hours 08, 09 and 13
// on day 01.
TEST_F(PlaybackDialogTest, TheIndexFillsFourCascadingLists) {
    auto dialog = Open(test::kLivingRoom);
    // The index arrives asynchronously, so the lists stay empty until IndexPending turns false.
    ASSERT_TRUE(SpinUntil([&] { return !dialog->IndexPending(); }));
    EXPECT_EQ(Text(*dialog, ID_PLAYBACK_TITLE), "客厅 Living room");
    EXPECT_EQ(Lines(*dialog, ID_PLAYBACK_YEAR), QStringList({"2024", "2025"}));
    EXPECT_EQ(Lines(*dialog, ID_PLAYBACK_MONTH), QStringList({"03"}));
    EXPECT_EQ(Lines(*dialog, ID_PLAYBACK_DAY), QStringList({"01", "02", "15"}));
    EXPECT_EQ(Lines(*dialog, ID_PLAYBACK_HOUR), QStringList({"08", "09", "13"}));

    // setCurrentIndex notifies the dialog before it returns: index 2 is day "15", and the hour
    // list is refilled with its first entry selected.
    List(*dialog, ID_PLAYBACK_DAY)->setCurrentIndex(2);
    EXPECT_EQ(Lines(*dialog, ID_PLAYBACK_HOUR), QStringList({"07", "19", "20", "21"}));
    EXPECT_EQ(List(*dialog, ID_PLAYBACK_HOUR)->currentIndex(), 0);
    // Index 1 is "2025"; the change cascades down through month, day and hour, each left on its
    // first entry.
    List(*dialog, ID_PLAYBACK_YEAR)->setCurrentIndex(1);
    EXPECT_EQ(Lines(*dialog, ID_PLAYBACK_MONTH), QStringList({"01"}));
    EXPECT_EQ(Lines(*dialog, ID_PLAYBACK_DAY), QStringList({"02"}));
    EXPECT_EQ(Lines(*dialog, ID_PLAYBACK_HOUR), QStringList({"08"}));
    EXPECT_TRUE(Messages().empty());
    // Escape closes; Enter does not.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
}

// "ERROR" leaves the title empty and the window open. Every other status puts the message in the
// title as well and closes the window. The year list stays empty in all four cases.
TEST_F(PlaybackDialogTest, StatusWordsSetTheTitleAndTheMessage) {
    struct Case {
        const char* forced;
        const char* title;
        const char* message;
        bool closes;
    };
    const Case cases[] = {
        {"ERROR", "", "Fail to acquire play list", false},
        {"OFFLINE", "Camera offline", "Camera offline", true},
        {"NOLIST", "No playback list in camera", "No playback list in camera", true},
        {"NOSDCARD", "No Micro-SD card in camera", "No Micro-SD card in camera", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forced);
        // The notifier keeps messages across loop turns, so each case starts from an empty list.
        m_Cloud.notifier.messages.clear();
        m_Cards->ForceStatus(c.forced);
        auto dialog = Open(test::kLivingRoom);
        ASSERT_TRUE(SpinUntil([&] { return !dialog->IndexPending(); }));
        EXPECT_EQ(Text(*dialog, ID_PLAYBACK_TITLE), QString::fromUtf8(c.title));
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(dialog->isVisible(), !c.closes);
        EXPECT_TRUE(Lines(*dialog, ID_PLAYBACK_YEAR).isEmpty());
    }
}

// The card answers with text that is no day list, so no year can be chosen. Play then only reminds
// the user: no worker starts and the session stays idle.
TEST_F(PlaybackDialogTest, PlayNeedsAChosenHour) {
    m_Cards->SetCard(test::kLivingRoom, {true, "not a day list"});
    auto dialog = Open(test::kLivingRoom);
    ASSERT_TRUE(SpinUntil([&] { return !dialog->IndexPending(); }));
    ASSERT_TRUE(ClickId(dialog.get(), ID_PLAYBACK_PLAY));
    EXPECT_EQ(Messages(), std::vector<std::string>{"Please select year"});
    EXPECT_FALSE(dialog->PlayWorkerRunning());
    EXPECT_EQ(dialog->Session().State(), playback::STATUS_VIDEO_IDLE);
}

TEST_F(PlaybackDialogTest, PlaysPausesSkipsAndCloses) {
    auto dialog = Open(test::kLivingRoom);
    ASSERT_TRUE(SpinUntil([&] { return !dialog->IndexPending(); }));
    ASSERT_TRUE(ClickId(dialog.get(), ID_PLAYBACK_PLAY));
    CPlaybkCanvas* canvas = dialog->Canvas();
    // A long limit, because connecting to the camera and decoding the first picture happen on
    // other threads.
    ASSERT_TRUE(SpinUntil(
        [&] { return canvas->State() == playback::STATUS_VIDEO_PLAYING; }, 60000));
    EXPECT_EQ(Text(*dialog, ID_PLAYBACK_END_TIME), "09:30:15");
    auto* slider = dialog->findChild<QSlider*>(QString::number(ID_PLAYBACK_SLIDER));
    ASSERT_NE(slider, nullptr);
    // The slider counts seconds of the recorded hour: 3600 in all, and 60 for a page step.
    EXPECT_EQ(slider->maximum(), 3600);
    EXPECT_EQ(slider->pageStep(), 60);
    EXPECT_FALSE(canvas->LastPicture().isNull());

    // Paused, and once the pictures already received have played, the
    // position rests: the steps below are the only moves.
    const sim::CameraPlaybackReport& report = Camera().Playback();
    ASSERT_TRUE(ClickId(dialog.get(), ID_PLAYBACK_PAUSE));
    EXPECT_FALSE(Shown(*dialog, ID_PLAYBACK_PAUSE));
    EXPECT_TRUE(Shown(*dialog, ID_PLAYBACK_RESUME));
    ASSERT_TRUE(SpinUntil([&] { return report.pauses.load() == 1; }));
    // Every frame sent has arrived and played but the last, which waits for
    // a next one; then the position reports already posted are shown.
    const int64_t sent = report.frames.load();
    ASSERT_TRUE(SpinUntil([&] {
        return static_cast<int64_t>(dialog->Session().PicturesDecoded()) + 1 >= sent;
    }));
    // Delivers position updates that are already queued, so that paused_at below is the resting
    // position.
    QCoreApplication::processEvents();

    // Ten seconds on: the slider, the time text and the camera follow.
    const playback::StartTime start = dialog->Session().Recording().start;
    const int paused_at = slider->value();
    ASSERT_TRUE(ClickId(dialog.get(), ID_PLAYBACK_FORWARD));
    const int forward = slider->value();
    EXPECT_EQ(forward, paused_at + 10);
    EXPECT_EQ(Text(*dialog, ID_PLAYBACK_TIME),
              QString::fromStdString(playback::PlayTimeText(start, forward)));
    // The jump reaches the camera asynchronously. Its second equals the slider value, so slider
    // positions are seconds from the start of the recording.
    ASSERT_TRUE(SpinUntil([&] { return report.jumps.load() == 1; }));
    EXPECT_EQ(report.last_jump_s.load(), forward);

    // A line step of the slider moves ten seconds: its own one and nine more.
    const int before = slider->value();
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(slider->value(), before + 10);
    ASSERT_TRUE(SpinUntil([&] { return report.jumps.load() == 2; }));
    EXPECT_EQ(report.last_jump_s.load(), before + 10);
    // A page step keeps where the slider went.
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // before + 10 from the line step, plus the 60 of a page step, gives before + 70.
    EXPECT_EQ(slider->value(), before + 70);
    ASSERT_TRUE(SpinUntil([&] { return report.jumps.load() == 3; }));
    EXPECT_EQ(report.last_jump_s.load(), before + 70);

    ASSERT_TRUE(ClickId(dialog.get(), ID_PLAYBACK_RESUME));
    EXPECT_TRUE(Shown(*dialog, ID_PLAYBACK_PAUSE));
    EXPECT_FALSE(Shown(*dialog, ID_PLAYBACK_RESUME));
    ASSERT_TRUE(SpinUntil([&] { return report.resumes.load() == 1; }));

    // Near the end the camera closes: over TCP the last picture stays.
    slider->setSliderDown(true);
    slider->setSliderPosition(3598);
    slider->setSliderDown(false);
    ASSERT_TRUE(SpinUntil([&] { return report.closes.load() == 1; }, 60000));
    ASSERT_TRUE(SpinUntil([&] { return dialog->Session().ReceptionFinished(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->Session().State(), playback::STATUS_VIDEO_PLAYING);
    EXPECT_EQ(canvas->State(), playback::STATUS_VIDEO_PLAYING);

    // Closing hides the window and brings the session and the canvas back to idle in the same
    // call; no spin is needed.
    ASSERT_TRUE(ClickId(dialog.get(), ID_PLAYBACK_CLOSE));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->Session().State(), playback::STATUS_VIDEO_IDLE);
    EXPECT_EQ(canvas->State(), playback::STATUS_VIDEO_IDLE);
}

// Closing while the camera has not answered ends the start at once.
TEST_F(PlaybackDialogTest, ClosingWhileConnecting) {
    // The camera never answers the start, so the canvas stays in CONNECTING while its animation
    // keeps stepping.
    Camera().Knobs().never_answer = true;
    auto dialog = Open(test::kLivingRoom);
    ASSERT_TRUE(SpinUntil([&] { return !dialog->IndexPending(); }));
    ASSERT_TRUE(ClickId(dialog.get(), ID_PLAYBACK_PLAY));
    CPlaybkCanvas* canvas = dialog->Canvas();
    // At least two animation steps show the event loop kept running while the play worker waited.
    ASSERT_TRUE(SpinUntil([&] { return canvas->AnimationStep() >= 2; }));
    EXPECT_EQ(canvas->State(), playback::STATUS_VIDEO_CONNECTING);
    // The play button does nothing while the play worker runs.
    ASSERT_TRUE(ClickId(dialog.get(), ID_PLAYBACK_PLAY));
    EXPECT_TRUE(dialog->PlayWorkerRunning());
    // reject is the path Escape takes. The worker has already stopped when it returns, since the
    // next check does not spin.
    dialog->reject();
    EXPECT_FALSE(dialog->PlayWorkerRunning());
    EXPECT_EQ(dialog->Session().State(), playback::STATUS_VIDEO_IDLE);
}

// The pane stays 16:9 and grows only when both sides of the window allow it. At 1600x505 the
// height keeps it at 640x360, the same as at 870x505. At 1600x1000 it is 1360x765, and 1360 * 9 =
// 765 * 16 = 12240.
TEST(PlaybackLayoutTest, ThePaneKeepsItsShape) {
    struct Case {
        int w, h;
        QRect pane;
    };
    const Case cases[] = {
        {870, 505, QRect(10, 55, 640, 360)},
        {1600, 1000, QRect(10, 55, 1360, 765)},
        {1600, 505, QRect(10, 55, 640, 360)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const PlaybackLayout l = PlaybackLayoutFor(c.w, c.h);
        EXPECT_EQ(l.pane, c.pane);
        EXPECT_EQ(l.pane.width() * 9, l.pane.height() * 16);
        // QRect::right and bottom are the last pixel inside the rectangle, so "greater than" means
        // no overlap with the pane.
        EXPECT_GT(l.lists.left(), l.pane.right());
        EXPECT_GT(l.slider.top(), l.pane.bottom());
    }
}

// Six boxes with five gaps of 8 span the width less x0 on each side. Small: 320 - 2 * 64 = 192,
// and (192 - 40) / 6 = 25 after integer division. Large: 640 - 2 * 210 = 220, and (220 - 40) / 6 =
// 30. Box(1) therefore starts at 210 + 30 + 8.
TEST(PlaybackBarsTest, SixBarsBelowThePane) {
    const ProgressBoxes small = PlaybackBarGeometry(320, 180);
    EXPECT_EQ(small.x0, 64);
    EXPECT_EQ(small.top, 144);
    EXPECT_EQ(small.box_width, 25);  // (192 - 40) / 6
    EXPECT_EQ(small.box_height, 9);
    const ProgressBoxes large = PlaybackBarGeometry(640, 360);
    EXPECT_EQ(large.x0, 210);
    EXPECT_EQ(large.box_width, 30);
    EXPECT_EQ(large.box_height, 15);
    EXPECT_EQ(large.top, 288);
    EXPECT_EQ(large.Box(1).x, 210 + 38);
}

// From the main window's tree: "Video playback" opens the window for the camera.
TEST_F(PlaybackDialogTest, TheTreeOpensThePlaybackWindow) {
    // The tree's playback command opens the window modally and returns only after it closes. The
    // handler is therefore registered first, and it records the years before clicking Close.
    COvidraDlg window(m_Cloud.identity, m_Cloud.table, m_Cloud.config, app::SplitLayout{},
                      m_Cloud.notifier);
    window.show();
    window.Tree()->BuildTree();
    QStringList years;
    test::WhenModal<CPlayback>([&years](CPlayback* dialog) {
        SpinUntil([&] { return !dialog->IndexPending(); });
        years = Lines(*dialog, ID_PLAYBACK_YEAR);
        ClickId(dialog, ID_PLAYBACK_CLOSE);
    });
    window.Tree()->ExecuteCommand(devices::kCmdVideoPlayback,
                                  devices::TreeTarget::ForCamera(&m_Cloud.Camera(test::kLivingRoom)));
    // years stays empty unless the modal window opened and its index arrived.
    EXPECT_EQ(years, QStringList({"2024", "2025"}));
}

}  // namespace
}  // namespace ovidra::ui
