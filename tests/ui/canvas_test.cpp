// The split canvas and its panes with the offscreen platform: geometry as
// plain numbers, then placement, paging, selection, dragging and drawing on
// real widgets with sessions that are never started.
#include "ui/canvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <vector>

#include "cloud/session_identity.h"
#include "devices/camera.h"
#include "session/video_decoder.h"
#include "support/paint_counter.h"
#include "ui/pane_layout.h"
#include "ui/split_canvas.h"
#include "ui/sub_canvas.h"

namespace ovidra::ui {
namespace {

// ---- geometry ----------------------------------------------------------

struct SlotCase {
    // Checks the pane layout functions with plain numbers, then the canvas and its panes as real
    // shown widgets. The layout functions turn a grid of first_larger, x_nums and y_nums into
    // panes per page and slot rectangles, and also size progress boxes, overlays and rotation
    // corners and clamp positions. The canvas uses them to place sessions in panes, page through
    // them, select, drag, swap and draw pictures. Sessions sit over fixture cameras and are never
    // started, so panes show only the status and pictures pushed through ShowStatus and
    // PresentPicture. A placement takes effect when queued events are processed, so tests process
    // events after placing or detaching, and each session is detached before it is destroyed.
    PaneGrid grid;
    // Number of panes one page of this grid holds.
    int per_page;
    std::vector<PaneRect> expected;  // for an 800 × 600 canvas
};

TEST(PaneLayout, SlotRectanglesOfTheSixGrids) {
    // 800 / 3 truncates to 266, so the 3 × 3 columns start at 0, 266 and 532, leaving 2 pixels
    // uncovered on the right. With first_larger, a 3 × 3 grid gives one pane of 2 × 2 cells, 532 ×
    // 400, plus five singles: 6 a page. On 4 × 4 the cells are 200 × 150, the large pane 600 ×
    // 450, and 1 + 3 + 4 = 8 a page.
    const std::vector<SlotCase> cases = {
        {{0, 1, 1}, 1, {{0, 0, 800, 600}}},
        {{0, 2, 2},
         4,
         {{0, 0, 400, 300}, {400, 0, 400, 300}, {0, 300, 400, 300}, {400, 300, 400, 300}}},
        {{0, 3, 3},
         9,
         {{0, 0, 266, 200},
          {266, 0, 266, 200},
          {532, 0, 266, 200},
          {0, 200, 266, 200},
          {266, 200, 266, 200},
          {532, 200, 266, 200},
          {0, 400, 266, 200},
          {266, 400, 266, 200},
          {532, 400, 266, 200}}},
        // One large pane of 2 × 2 cells, two down the right, three along the bottom.
        {{1, 3, 3},
         6,
         {{0, 0, 532, 400},
          {532, 0, 266, 200},
          {532, 200, 266, 200},
          {0, 400, 266, 200},
          {266, 400, 266, 200},
          {532, 400, 266, 200}}},
        // One 3 × 3 pane and seven single cells.
        {{1, 4, 4},
         8,
         {{0, 0, 600, 450},
          {600, 0, 200, 150},
          {600, 150, 200, 150},
          {600, 300, 200, 150},
          {0, 450, 200, 150},
          {200, 450, 200, 150},
          {400, 450, 200, 150},
          {600, 450, 200, 150}}},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.grid.x_nums << "x" << c.grid.y_nums << " FL " << c.grid.first_larger);
        EXPECT_EQ(PanesPerPage(c.grid), c.per_page);
        EXPECT_EQ(SlotRects(c.grid, 800, 600), c.expected);
    }
    // A plain 4 × 4 grid has 16 slots in row order: slot 7 ends the second row at (600, 150), and
    // slot 15 is bottom right.
    const std::vector<PaneRect> four = SlotRects({0, 4, 4}, 800, 600);
    ASSERT_EQ(four.size(), 16u);
    EXPECT_EQ(four[7], (PaneRect{600, 150, 200, 150}));
    EXPECT_EQ(four[15], (PaneRect{600, 450, 200, 150}));
    // Nothing but the six grids is ever laid out.
    for (const PaneGrid& bad : {PaneGrid{0, 2, 3}, PaneGrid{1, 2, 2}, PaneGrid{2, 3, 3},
                                PaneGrid{0, 5, 5}, PaneGrid{0, 0, 0}, PaneGrid{1, 4, 3}}) {
        // The refused grids are uneven sides, first_larger on 2 × 2, first_larger of 2, 5 × 5, all
        // zeros, and first_larger with unequal sides. Each gives 0 panes and no rectangles.
        EXPECT_EQ(PanesPerPage(bad), 0);
        EXPECT_TRUE(SlotRects(bad, 800, 600).empty());
    }
}

TEST(PaneLayout, PagesWrapAroundBothWays) {
    // Counts round up: 5 cameras at 4 a page need 2 pages, and 64 at 6 need 11, since 64 / 6 is 10
    // remainder 4. Zero cameras need zero pages.
    EXPECT_EQ(PageCountFor(0, 4), 0);
    EXPECT_EQ(PageCountFor(4, 4), 1);
    EXPECT_EQ(PageCountFor(5, 4), 2);
    EXPECT_EQ(PageCountFor(64, 6), 11);
    // Paging wraps modulo the page count, so with 2 pages both directions lead from 0 to 1 and
    // back. With 1 or 0 pages the page stays 0.
    EXPECT_EQ(NextPage(1, 2), 0);
    EXPECT_EQ(NextPage(0, 3), 1);
    EXPECT_EQ(PreviousPage(0, 2), 1);
    EXPECT_EQ(PreviousPage(2, 3), 1);
    EXPECT_EQ(NextPage(0, 1), 0);
    EXPECT_EQ(PreviousPage(0, 0), 0);
}

TEST(PaneLayout, ProgressBoxes) {
    struct Case {
        int w, h;
        ProgressBoxes expected;
    };
    const Case cases[] = {
        {200, 150, {40, 13, 6, 120}},    // small pane: boxes follow its size
        {800, 600, {290, 30, 14, 480}},  // wide boxes are capped
        {300, 400, {40, 30, 14, 320}},   // tall boxes alone are enough to cap
        {250, 375, {50, 18, 15, 300}},   // at the limits: not capped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const ProgressBoxes p = ProgressBoxGeometry(c.w, c.h);
        EXPECT_EQ(p.x0, c.expected.x0);
        EXPECT_EQ(p.box_width, c.expected.box_width);
        EXPECT_EQ(p.box_height, c.expected.box_height);
        EXPECT_EQ(p.top, c.expected.top);
        // Each box starts box_width plus an 8-pixel gap after the one before. Box 5 of the 200 ×
        // 150 case starts at 40 + 5 × (13 + 8) = 145.
        EXPECT_EQ(p.Box(5),
                  (PaneRect{c.expected.x0 + 5 * (c.expected.box_width + 8), c.expected.top,
                            c.expected.box_width, c.expected.box_height}));
    }
}

TEST(PaneLayout, RotationCornersAndPictureSize) {
    const PaneRect r{10, 20, 400, 300};
    using P = std::array<PanePoint, 3>;
    // Each step turns the three corners a quarter: step 0 starts at top left, step 1 at top right,
    // step 2 at bottom right, step 3 at bottom left.
    EXPECT_EQ(RotationCorners(0, r), (P{{{10, 20}, {410, 20}, {10, 320}}}));
    EXPECT_EQ(RotationCorners(1, r), (P{{{410, 20}, {410, 320}, {10, 20}}}));
    EXPECT_EQ(RotationCorners(2, r), (P{{{410, 320}, {10, 320}, {410, 20}}}));
    EXPECT_EQ(RotationCorners(3, r), (P{{{10, 320}, {10, 20}, {410, 320}}}));
    // Odd steps swap width and height because the picture lies on its side; even steps keep 400 ×
    // 300.
    EXPECT_EQ(PictureSizeFor(1, 400, 300), (PanePoint{300, 400}));
    EXPECT_EQ(PictureSizeFor(2, 400, 300), (PanePoint{400, 300}));
    EXPECT_EQ(SpeedTextOrigin(0), (PanePoint{6, 12}));
    EXPECT_EQ(SpeedTextOrigin(3), (PanePoint{6, 4}));
}

TEST(PaneLayout, RecordingIconBlinksTwelveOfThirtySevenFramesAt40ms) {
    // At 40 ms a frame the cycle is 37 frames. Frames 0 to 11 of each cycle show the icon, so
    // frame 37 starts the next cycle visible.
    const int period = BlinkPeriod(40);
    EXPECT_EQ(period, 37);
    int visible = 0;
    for (uint64_t i = 0; i < 37; ++i) visible += BlinkVisible(i, period) ? 1 : 0;
    EXPECT_EQ(visible, 12);
    EXPECT_TRUE(BlinkVisible(11, period));
    EXPECT_FALSE(BlinkVisible(12, period));
    EXPECT_TRUE(BlinkVisible(37, period));
    EXPECT_EQ(BlinkPeriod(0), 1);  // no interval known yet: no division by zero
}

TEST(PaneLayout, OverlaysArrowsAndSelection) {
    EXPECT_EQ(RecordIconAt(400), (PanePoint{357, 10}));
    EXPECT_EQ(TalkBackIconAt(400, 300), (PanePoint{80, 272}));
    EXPECT_EQ(DeviceAudioIconAt(401, 300), (PanePoint{272, 272}));
    const ArrowRects a = ArrowButtonRects(400, 300);
    // In a 400 × 300 pane the up and left buttons sit 15 pixels in from the top and left edges.
    // The down and right ones end 15 pixels from the far edges: 300 − 15 − 40 = 245 and 400 − 15 −
    // 40 = 345.
    EXPECT_EQ(a.up, (PaneRect{190, 15, 40, 40}));
    EXPECT_EQ(a.down, (PaneRect{190, 245, 40, 40}));
    EXPECT_EQ(a.left, (PaneRect{15, 140, 40, 40}));
    EXPECT_EQ(a.right, (PaneRect{345, 140, 40, 40}));
    // Pan-tilt follows a leading y in either case; "z3" and the empty type do not qualify.
    EXPECT_TRUE(CanPanTilt("y1"));
    EXPECT_TRUE(CanPanTilt("Yx"));
    EXPECT_FALSE(CanPanTilt("z3"));
    EXPECT_FALSE(CanPanTilt(""));
    // These cases put the edge of "deep inside" at 20 pixels: x = 19 fails, and y = 281 fails on a
    // 300-high pane, being past 280.
    EXPECT_TRUE(CursorDeepInside(20, 20, 400, 300));
    EXPECT_FALSE(CursorDeepInside(19, 150, 400, 300));
    EXPECT_FALSE(CursorDeepInside(200, 281, 400, 300));
    const PaneRect full{0, 0, 400, 300};
    // The selection frame insets the left and top by 1 and takes 3 off width and height.
    // GrowFromSelection undoes it exactly.
    EXPECT_EQ(ShrinkForSelection(full), (PaneRect{1, 1, 397, 297}));
    EXPECT_EQ(GrowFromSelection(ShrinkForSelection(full)), full);
    // The 400 × 300 pane is clamped within 800 × 600. x −30 becomes 0 and y 500 becomes 600 − 300
    // = 300; x 900 becomes 400 and y −5 becomes 0.
    EXPECT_EQ(KeepInside(-30, 500, 400, 300, 800, 600), (PanePoint{0, 300}));
    EXPECT_EQ(KeepInside(900, -5, 400, 300, 800, 600), (PanePoint{400, 0}));
}

// ---- widgets -----------------------------------------------------------

void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons held,
               Qt::MouseButton button = Qt::NoButton) {
    // The global position comes from the widget's place at the time of the call. sendEvent
    // delivers the event before returning.
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 800 × 600 in the default 2 × 2 grid gives 400 × 300 panes, the size many tests assume.
        m_Canvas.resize(800, 600);
        m_Canvas.show();
        m_Context.panes = &m_Canvas;
    }
    void TearDown() override {
        // Sessions leave the canvas before they go, as the main window does.
        for (auto& s : m_Sessions) m_Canvas.DetachCamera(*s);
        QCoreApplication::processEvents();
    }

    session::LiveSession& NewSession(const std::string& type = "z1") {
        devices::CameraRecord record;
        // Fourteen zeros then 10 plus the camera count, so each sid is distinct: the first ends
        // "10", the next "11".
        record.sid = "00000000000000" + std::to_string(10 + m_Cameras.size());
        record.name = "Cam" + std::to_string(m_Cameras.size());
        record.type = type;
        record.status = 1;
        m_Cameras.push_back(std::make_unique<devices::Camera>(record));
        // The session refers to the camera just stored. Both vectors keep them alive until
        // TearDown has detached the sessions.
        m_Sessions.push_back(std::make_unique<session::LiveSession>(*m_Cameras.back(), m_Context));
        return *m_Sessions.back();
    }
    session::LiveSession& Place(const std::string& type = "z1") {
        session::LiveSession& s = NewSession(type);
        // The placement is applied on the event loop, so events are processed before the pane is
        // read.
        EXPECT_TRUE(m_Canvas.PlaceCamera(s));
        QCoreApplication::processEvents();
        return s;
    }
    CSubCanvas* PaneOf(const session::LiveSession& s) { return m_Canvas.PaneOf(&s); }

    // The cursor travels in canvas coordinates; each event is local to the
    // pane as it stands when the event comes, as the real ones are.
    void Drag(CSubCanvas* from, int moves, CSubCanvas* onto) {
        // The grip is at (50, 50) in the source pane. The target is (60, 60) inside the
        // destination, or 5 pixels down and right when there is none.
        const QPoint start = from->mapToGlobal(QPoint(50, 50));
        const QPoint target =
            onto != nullptr ? onto->mapToGlobal(QPoint(60, 60)) : start + QPoint(5, 5);
        SendMouse(from, QEvent::MouseButtonPress, from->mapFromGlobal(start), Qt::LeftButton,
                  Qt::LeftButton);
        // Move i lands i / moves of the way. Each step maps from global coordinates again because
        // the pane itself moves once dragging starts.
        for (int i = 1; i <= moves; ++i)
            SendMouse(from, QEvent::MouseMove,
                      from->mapFromGlobal(start + (target - start) * i / moves), Qt::LeftButton);
        SendMouse(from, QEvent::MouseButtonRelease, from->mapFromGlobal(target), Qt::NoButton,
                  Qt::LeftButton);
    }

    cloud::SessionIdentity m_Id;
    session::SessionContext m_Context{m_Id, "demo"};
    CCanvas m_Canvas;
    std::vector<std::unique_ptr<devices::Camera>> m_Cameras;
    std::vector<std::unique_ptr<session::LiveSession>> m_Sessions;
};

TEST_F(CanvasTest, CamerasTakeTheLowestFreePanesAndRecordPageAndSlot) {
    std::vector<session::LiveSession*> placed;
    // In the default 2 × 2 grid camera i goes to pane i, page i / 4, slot i % 4, so the fifth
    // lands on page 1, slot 0.
    for (int i = 0; i < 5; ++i) placed.push_back(&Place());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(PaneOf(*placed[i]), m_Canvas.Pane(i));
        EXPECT_EQ(placed[i]->m_PanePage.load(), i / 4);
        EXPECT_EQ(placed[i]->m_PaneSlot.load(), i % 4);
    }
    // Closing frees the slot for the next camera.
    m_Canvas.DetachCamera(*placed[1]);
    QCoreApplication::processEvents();
    // A detached session's page reads −1.
    EXPECT_EQ(placed[1]->m_PanePage.load(), -1);
    EXPECT_FALSE(m_Canvas.Pane(1)->HasCamera());
    // The freed pane 1 is reused rather than pane 5.
    EXPECT_EQ(PaneOf(Place()), m_Canvas.Pane(1));
}

TEST_F(CanvasTest, RelayoutFromTwoByTwoToOneKeepsBothCameras) {
    std::vector<session::LiveSession*> s;
    for (int i = 0; i < 4; ++i) s.push_back(&Place());
    m_Canvas.DetachCamera(*s[1]);
    m_Canvas.DetachCamera(*s[2]);
    QCoreApplication::processEvents();
    // The spy starts after the setup, so only the SetLayout below is counted.
    QSignalSpy changed(&m_Canvas, &CCanvas::LayoutChanged);

    // SetLayout takes first_larger first, while Layout() lists x, y, then first_larger, hence {1,
    // 1, 0}.
    m_Canvas.SetLayout(0, 1, 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_Canvas.Layout(), (app::SplitLayout{1, 1, 0}));
    EXPECT_EQ(s[0]->m_PanePage.load(), 0);
    // The camera from pane 3 moves to pane 1. The two remaining cameras fill the first panes in
    // order, one page each.
    EXPECT_EQ(s[3]->m_PanePage.load(), 1);
    EXPECT_EQ(PaneOf(*s[3]), m_Canvas.Pane(1));
    EXPECT_EQ(m_Canvas.PageCount(), 2);
    EXPECT_EQ(m_Canvas.CurrentPage(), 0);
    EXPECT_TRUE(m_Canvas.Pane(0)->isVisible());
    EXPECT_FALSE(m_Canvas.Pane(1)->isVisible());
    EXPECT_EQ(m_Canvas.Pane(0)->geometry(), QRect(0, 0, 800, 600));
    EXPECT_TRUE(m_Canvas.IsOnCurrentPage(*s[0]));
    EXPECT_FALSE(m_Canvas.IsOnCurrentPage(*s[3]));
}

TEST_F(CanvasTest, TheActiveLayoutAgainChangesNothing) {
    session::LiveSession& a = Place();
    Place();
    Drag(PaneOf(a), 4, m_Canvas.Pane(3));  // pane 0 now shows at position 3
    ASSERT_EQ(m_Canvas.Pane(0)->PositionIndex(), 3);
    QSignalSpy changed(&m_Canvas, &CCanvas::LayoutChanged);
    // Re-applying the active layout sends no signal and keeps the dragged position. The invalid 2
    // × 3 below is ignored too.
    m_Canvas.SetLayout(0, 2, 2);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(m_Canvas.Pane(0)->PositionIndex(), 3);
    EXPECT_EQ(m_Canvas.Pane(0)->geometry(), QRect(400, 300, 400, 300));
    m_Canvas.SetLayout(0, 2, 3);  // not one of the six
    EXPECT_EQ(changed.count(), 0);
    // A real change lays the cameras out in the order they showed.
    m_Canvas.SetLayout(0, 3, 3);
    EXPECT_EQ(changed.count(), 1);
    // A real change resets positions, so pane 0 is back at position 0.
    EXPECT_EQ(m_Canvas.Pane(0)->PositionIndex(), 0);
}

TEST_F(CanvasTest, PagingFiveCamerasInTwoByTwoWrapsAround) {
    std::vector<session::LiveSession*> s;
    for (int i = 0; i < 5; ++i) s.push_back(&Place());
    ASSERT_EQ(m_Canvas.PageCount(), 2);
    // Five cameras make two pages; page 1 shows only pane 4.
    m_Canvas.PageDown();
    EXPECT_EQ(m_Canvas.CurrentPage(), 1);
    EXPECT_TRUE(m_Canvas.Pane(4)->isVisible());
    EXPECT_FALSE(m_Canvas.Pane(0)->isVisible());
    EXPECT_TRUE(m_Canvas.IsOnCurrentPage(*s[4]));
    EXPECT_FALSE(m_Canvas.IsOnCurrentPage(*s[0]));
    m_Canvas.PageDown();
    EXPECT_EQ(m_Canvas.CurrentPage(), 0);
    m_Canvas.PageUp();
    EXPECT_EQ(m_Canvas.CurrentPage(), 1);
    m_Canvas.PageUp();
    EXPECT_EQ(m_Canvas.CurrentPage(), 0);
    // One page: paging does nothing.
    for (int i = 1; i < 5; ++i) m_Canvas.DetachCamera(*s[i]);
    QCoreApplication::processEvents();
    m_Canvas.PageDown();
    EXPECT_EQ(m_Canvas.CurrentPage(), 0);
}

TEST_F(CanvasTest, AnEmptyPaneNeitherSelectsNorDrags) {
    session::LiveSession& a = Place();
    QSignalSpy selected(&m_Canvas, &CCanvas::PaneSelected);
    CSubCanvas* empty = m_Canvas.Pane(2);
    const QRect before = empty->geometry();
    // Dragging from the empty pane 2 onto pane 0 neither selects anything nor moves either pane.
    Drag(empty, 6, m_Canvas.Pane(0));
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(m_Canvas.SelectedSession(), nullptr);
    EXPECT_EQ(empty->geometry(), before);
    EXPECT_EQ(empty->PositionIndex(), 2);
    EXPECT_EQ(PaneOf(a)->PositionIndex(), 0);
}

TEST_F(CanvasTest, TheFourthMoveWithTheButtonHeldStartsTheDrag) {
    session::LiveSession& a = Place();
    CSubCanvas* pane = PaneOf(a);
    QSignalSpy selected(&m_Canvas, &CCanvas::PaneSelected);
    // A press on an occupied pane selects it at once and draws the frame inset by 1.
    SendMouse(pane, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(m_Canvas.SelectedSession(), &a);
    EXPECT_EQ(pane->InnerRect(), (PaneRect{1, 1, 397, 297}));
    // Three moves of 10 pixels each do not start a drag, and the pane stays put.
    for (int i = 1; i <= 3; ++i)
        SendMouse(pane, QEvent::MouseMove, {50 + 10 * i, 50}, Qt::LeftButton);
    EXPECT_FALSE(pane->IsDragging());
    EXPECT_EQ(pane->geometry().topLeft(), QPoint(0, 0));
    // The fourth move starts it. The top left becomes (90 − 50, 60 − 50) = (40, 10), so the grip
    // point stays under the cursor.
    SendMouse(pane, QEvent::MouseMove, {90, 60}, Qt::LeftButton);
    EXPECT_TRUE(pane->IsDragging());
    EXPECT_EQ(pane->geometry().topLeft(), QPoint(40, 10));  // follows, keeping the grip
    // Kept inside the canvas however far the cursor goes.
    SendMouse(pane, QEvent::MouseMove, {-500, -500}, Qt::LeftButton);
    EXPECT_EQ(pane->geometry().topLeft(), QPoint(0, 0));
    // Released over its own place, the pane returns to slot 0.
    SendMouse(pane, QEvent::MouseButtonRelease, {60, 60}, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(pane->IsDragging());
    EXPECT_EQ(pane->geometry(), QRect(0, 0, 400, 300));  // dropped on itself: back in place
}

// While a pane is dragged, the place it left looks like an empty pane.
TEST_F(CanvasTest, TheVacatedPlaceShowsAsAnEmptyPaneDuringTheDrag) {
    session::LiveSession& a = Place();
    CSubCanvas* pane = PaneOf(a);
    // Pane 2 is empty and the same size as slot 0, so its image is the reference.
    const QImage empty_pane = m_Canvas.Pane(2)->grab().toImage();  // at (0, 300)
    SendMouse(pane, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
    // Only the fourth move, at (250, 210), starts the drag, putting the top left at (250 − 50, 210
    // − 50).
    for (int i = 1; i <= 4; ++i)
        SendMouse(pane, QEvent::MouseMove, {50 + 50 * i, 50 + 40 * i}, Qt::LeftButton);
    ASSERT_TRUE(pane->IsDragging());
    ASSERT_EQ(pane->geometry().topLeft(), QPoint(200, 160));
    const QImage shot = m_Canvas.grab().toImage();
    // The left part of slot 0 is uncovered now; it reads as the empty pane
    // of the slot below reads at the same place.
    for (const QPoint p : {QPoint(0, 0), QPoint(10, 10), QPoint(100, 150), QPoint(190, 290)})
        EXPECT_EQ(shot.pixel(p), empty_pane.pixel(p)) << p.x() << "," << p.y();
    SendMouse(pane, QEvent::MouseButtonRelease, {60, 60}, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(pane->IsDragging());
}

// A canvas without cameras tells what to do; the hint goes with the first
// camera and comes back with the last one gone.
TEST_F(CanvasTest, EmptyCanvasShowsAHintUntilACameraIsPlaced) {
    auto* hint = m_Canvas.findChild<QLabel*>("EmptyHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), "Double-click a camera in the list, or drag it here, to watch it");
    // The hint lies within the canvas, here and again after the resize below.
    EXPECT_TRUE(m_Canvas.rect().contains(hint->geometry()));
    session::LiveSession& a = Place();
    EXPECT_FALSE(hint->isVisible());
    session::LiveSession& b = Place();
    m_Canvas.DetachCamera(a);
    QCoreApplication::processEvents();
    EXPECT_FALSE(hint->isVisible());
    m_Canvas.DetachCamera(b);
    QCoreApplication::processEvents();
    EXPECT_TRUE(hint->isVisible());
    // Mouse work on the panes under it goes on as before.
    EXPECT_TRUE(hint->testAttribute(Qt::WA_TransparentForMouseEvents));
    m_Canvas.resize(400, 300);
    EXPECT_TRUE(m_Canvas.rect().contains(hint->geometry()));
}

TEST_F(CanvasTest, SwapExchangesPlacesAndANewCameraTakesTheLowestFreePosition) {
    session::LiveSession& a = Place();
    session::LiveSession& b = Place();
    m_Canvas.Pane(0)->setFocus();
    // A press and release at (5, 5) selects camera a without moving it.
    SendMouse(PaneOf(a), QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(PaneOf(a), QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(m_Canvas.SelectedSession(), &a);

    // Pane 1 (camera b) is dragged onto the empty pane 2.
    Drag(PaneOf(b), 5, m_Canvas.Pane(2));
    EXPECT_EQ(m_Canvas.Pane(1)->PositionIndex(), 2);
    EXPECT_EQ(m_Canvas.Pane(1)->geometry(), QRect(0, 300, 400, 300));
    EXPECT_EQ(m_Canvas.Pane(2)->PositionIndex(), 1);
    EXPECT_EQ(m_Canvas.Pane(2)->geometry(), QRect(400, 0, 400, 300));
    EXPECT_EQ(m_Canvas.SelectedSession(), &b);
    EXPECT_EQ(PaneOf(a)->InnerRect(), (PaneRect{0, 0, 400, 300}));  // frame gone
    EXPECT_EQ(PaneOf(b)->InnerRect(), (PaneRect{1, 1, 397, 297}));
    // The free pane that shows at position 1 comes before pane 3 at position 3.
    session::LiveSession& c = Place();
    EXPECT_EQ(PaneOf(c), m_Canvas.Pane(2));
    EXPECT_EQ(c.m_PaneSlot.load(), 2);
    // An explicit choice wins when it is empty and on view.
    m_Canvas.SetNextPlacement(m_Canvas.Pane(3));
    EXPECT_EQ(PaneOf(Place()), m_Canvas.Pane(3));
}

TEST_F(CanvasTest, DoubleClickFillsTheCanvasAndTheSameLayoutRestoresIt) {
    session::LiveSession& a = Place();
    Place();
    CSubCanvas* pane = m_Canvas.Pane(1);
    // Double-clicking an occupied pane fills the canvas with it and hides the others.
    SendMouse(pane, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(m_Canvas.SinglePane(), pane);
    EXPECT_EQ(pane->geometry(), QRect(0, 0, 800, 600));
    EXPECT_FALSE(m_Canvas.Pane(0)->isVisible());
    m_Canvas.SetLayout(0, 2, 2);  // same values, yet it leaves single-pane mode
    EXPECT_EQ(m_Canvas.SinglePane(), nullptr);
    EXPECT_EQ(pane->geometry(), QRect(400, 0, 400, 300));
    EXPECT_TRUE(m_Canvas.Pane(0)->isVisible());
    EXPECT_EQ(PaneOf(a), m_Canvas.Pane(0));
    // A second double-click leaves it too; an empty pane does not enter it.
    SendMouse(pane, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    SendMouse(pane, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(m_Canvas.SinglePane(), nullptr);
    EXPECT_EQ(pane->geometry(), QRect(400, 0, 400, 300));
    // Pane 3 is empty, so its double-click does not enter single-pane mode.
    SendMouse(m_Canvas.Pane(3), QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton,
              Qt::LeftButton);
    EXPECT_EQ(m_Canvas.SinglePane(), nullptr);
}

TEST_F(CanvasTest, ResizeMovesPanesKeepingPositions) {
    Place();
    session::LiveSession& b = Place();
    Drag(PaneOf(b), 4, m_Canvas.Pane(3));
    // At 1000 × 800 each slot is 500 × 400. b's pane at position 3 goes to (500, 400), and pane 3,
    // moved to position 1 by the drag, goes to (500, 0).
    m_Canvas.resize(1000, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(PaneOf(b)->geometry(), QRect(500, 400, 500, 400));
    EXPECT_EQ(m_Canvas.Pane(3)->geometry(), QRect(500, 0, 500, 400));
    EXPECT_EQ(PaneOf(b)->PositionIndex(), 3);
}

TEST_F(CanvasTest, DetachWinsOverAQueuedPlacement) {
    session::LiveSession& kept = NewSession();
    // The second session shares the camera created for kept.
    auto gone = std::make_unique<session::LiveSession>(*m_Cameras.back(), m_Context);
    ASSERT_TRUE(m_Canvas.PlaceCamera(*gone));
    // Both placements are only queued; neither is applied until events are processed.
    ASSERT_TRUE(m_Canvas.PlaceCamera(kept));
    m_Canvas.DetachCamera(*gone);
    gone.reset();  // the queued placement must not touch it now
    QCoreApplication::processEvents();
    // Only kept is placed, at pane 0, the lowest free.
    EXPECT_EQ(PaneOf(kept), m_Canvas.Pane(0));
    for (int i = 1; i < PANE_COUNT; ++i) EXPECT_FALSE(m_Canvas.Pane(i)->HasCamera()) << i;
}

TEST_F(CanvasTest, ArrowKeysAndButtonsSetPanTiltRequests) {
    session::LiveSession& s = Place("y1");
    CSubCanvas* pane = PaneOf(s);
    // Each arrow key adds its direction's bit to the session's request mask, here Left and Down.
    QTest::keyClick(pane, Qt::Key_Left);
    QTest::keyClick(pane, Qt::Key_Down);
    EXPECT_EQ(s.m_PtzRequests.load(), (1u << unsigned(session::PtzDirection::Left)) |
                                          (1u << unsigned(session::PtzDirection::Down)));
    // Cleared so the buttons' bits show apart from the keys'.
    s.m_PtzRequests = 0;
    pane->ArrowButton(CSubCanvas::ID_UP)->click();
    pane->ArrowButton(CSubCanvas::ID_RIGHT)->click();
    EXPECT_EQ(s.m_PtzRequests.load(), (1u << unsigned(session::PtzDirection::Up)) |
                                          (1u << unsigned(session::PtzDirection::Right)));
    // The arrows need a playing camera; this one is not.
    SendMouse(pane, QEvent::MouseMove, {200, 150}, Qt::NoButton);
    EXPECT_FALSE(pane->ArrowButton(CSubCanvas::ID_LEFT)->isVisible());
}

// A picture with a red upper-left quadrant on blue.
struct TestPicture {
    // Rows are 224 bytes: 192 of pixels plus 32 of padding, so the drawing must step rows by
    // stride.
    static constexpr int W = 64, H = 48, STRIDE = 64 * 3 + 32;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(STRIDE * H);
    TestPicture() {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t* p = &bytes[y * STRIDE + x * 3];
                // Red where x < 32 and y < 24; blue everywhere else.
                const bool red = x < W / 2 && y < H / 2;
                p[0] = red ? 0 : 255;  // B
                p[1] = 0;
                p[2] = red ? 255 : 0;  // R
            }
    }
    session::Picture Get() const { return {W, H, STRIDE, bytes.data()}; }
};

bool IsRed(QRgb c) {
    return qRed(c) > 200 && qBlue(c) < 60;
}

TEST_F(CanvasTest, RotationTurnsThePictureAndFourStepsReturn) {
    session::LiveSession& s = Place();
    CSubCanvas* pane = PaneOf(s);
    const TestPicture picture;
    // Samples in the middle of each quadrant of the 400 × 300 pane, clear of the text.
    const QPoint tl(100, 100), tr(300, 100), bl(100, 225), br(300, 225);
    // The red quadrant moves clockwise a quarter per step. Step 4 sets rotation 0 again, and the
    // picture returns to its first state.
    const QPoint expected_red[5] = {tl, tr, br, bl, tl};
    for (int step = 0; step <= 4; ++step) {
        SCOPED_TRACE(step);
        s.m_Rotation = step % 4;
        m_Canvas.PresentPicture(s, picture.Get());
        QCoreApplication::processEvents();
        const QImage shot = pane->grab().toImage();
        for (const QPoint& p : {tl, tr, bl, br})
            EXPECT_EQ(IsRed(shot.pixel(p)), p == expected_red[step]) << p.x() << "," << p.y();
        // The decoder is asked for the size the picture is drawn at.
        const bool quarter = step % 2 == 1;
        // The decoder is asked for the drawn size: odd steps 300 × 400.
        EXPECT_EQ(s.PictureWidth(), quarter ? 300 : 400);
        EXPECT_EQ(s.PictureHeight(), quarter ? 400 : 300);
        // The last frame along the edge.
        EXPECT_EQ(shot.pixel(0, 150), qRgb(64, 155, 228));
    }
}

TEST_F(CanvasTest, ConnectingShowsTheProgressBoxesUntilAPictureComes) {
    session::LiveSession& s = Place();
    CSubCanvas* pane = PaneOf(s);
    m_Canvas.ShowStatus(s, session::STATUS_VIDEO_CONNECTING, 8);  // box 8 mod 6 = 2 is current
    QCoreApplication::processEvents();
    const ProgressBoxes boxes = ProgressBoxGeometry(400, 300);
    QImage shot = pane->grab().toImage();
    // The current box is drawn in one colour and the other five in another.
    for (int i = 0; i < 6; ++i) {
        const PaneRect b = boxes.Box(i);
        EXPECT_EQ(shot.pixel(b.x + b.w / 2, b.y + b.h / 2),
                  i == 2 ? qRgb(0x40, 0x9B, 0xE4) : qRgb(0x5E, 0xB9, 0xFF))
            << i;
    }
    const TestPicture picture;
    m_Canvas.PresentPicture(s, picture.Get());
    QCoreApplication::processEvents();
    shot = pane->grab().toImage();
    const PaneRect b = boxes.Box(2);
    // Once a picture arrives, box 2 no longer shows the current colour, and the picture's red
    // corner shows at (100, 100).
    EXPECT_NE(shot.pixel(b.x + b.w / 2, b.y + b.h / 2), qRgb(0x40, 0x9B, 0xE4));
    EXPECT_TRUE(IsRed(shot.pixel(100, 100)));
}

TEST_F(CanvasTest, APaneOnAnotherPageIsNotDrawn) {
    // With one pane a page, the second camera lands in pane 1 on page 1 and stays hidden until
    // PageDown.
    m_Canvas.SetLayout(0, 1, 1);
    Place();
    session::LiveSession& second = Place();
    CSubCanvas* pane = PaneOf(second);
    ASSERT_EQ(pane, m_Canvas.Pane(1));
    EXPECT_FALSE(m_Canvas.IsOnCurrentPage(second));
    EXPECT_FALSE(pane->isVisible());
    m_Canvas.PageDown();
    EXPECT_TRUE(m_Canvas.IsOnCurrentPage(second));
    EXPECT_TRUE(pane->isVisible());
}

// A picture repaints its own pane, once; panes whose picture stayed, panes
// on other pages and the canvas behind them are not painted for it.
TEST_F(CanvasTest, ANewPictureRepaintsOnlyItsPane) {
    m_Canvas.SetLayout(0, 2, 2);
    std::vector<session::LiveSession*> placed;
    // In 2 × 2, four cameras fill page 0 and two go to page 1.
    for (int i = 0; i < 6; ++i) placed.push_back(&Place());  // two on the second page
    // The window must be exposed for paints to happen at all.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_Canvas));
    test::PaintCounter paints;
    paints.Watch(&m_Canvas);
    for (int i = 0; i < PANE_COUNT; ++i) paints.Watch(m_Canvas.Pane(i));
    const TestPicture picture;
    session::LiveSession& moving = *placed[0];
    CSubCanvas* pane = PaneOf(moving);
    // Every pane of the page shows a picture; once the last of them is
    // painted, so is everything asked for before it.
    for (session::LiveSession* s : placed) m_Canvas.PresentPicture(*s, picture.Get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.Count(PaneOf(*placed[3])) > 0; }, 30000));
    m_Canvas.PresentPicture(moving, picture.Get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.Count(pane) > 1; }, 30000));
    paints.Clear();

    constexpr int PICTURES = 5;
    for (int k = 1; k <= PICTURES; ++k) {
        // Each picture gives exactly one repaint of its pane, so k pictures give k paints.
        m_Canvas.PresentPicture(moving, picture.Get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return paints.Count(pane) >= k; }, 30000)) << k;
        EXPECT_EQ(paints.Count(pane), k);
    }
    // Neither the canvas nor any other pane, including those on page 1, was painted.
    EXPECT_EQ(paints.Count(&m_Canvas), 0);
    for (int i = 0; i < PANE_COUNT; ++i) {
        if (m_Canvas.Pane(i) == pane) continue;
        EXPECT_EQ(paints.Count(m_Canvas.Pane(i)), 0) << i;
    }
}

TEST_F(CanvasTest, SplitPopupOpensAboveThePointAndAppliesALayout) {
    QSignalSpy changed(&m_Canvas, &CCanvas::LayoutChanged);
    m_Canvas.ShowSplitPopup(QPoint(300, 500));
    CSplitCanvas* popup = m_Canvas.SplitPopup();
    ASSERT_TRUE(m_Canvas.SplitPopupVisible());
    // QRect's bottom is top + height − 1, so the popup's last row lies just above the point.
    EXPECT_EQ(popup->geometry().bottomLeft() + QPoint(0, 1), QPoint(300, 500));
    // On first opening, focus goes to button 1002.
    EXPECT_EQ(popup->focusWidget(), popup->Button(1002));
    // Escape closes the popup without changing the layout.
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_FALSE(m_Canvas.SplitPopupVisible());
    EXPECT_EQ(changed.count(), 0);

    m_Canvas.ShowSplitPopup(QPoint(300, 500));
    // Button 1022 applies {4, 4, 1}: 8 panes a page, with pane 0 the large 600 × 450 one.
    popup->Button(1022)->click();
    EXPECT_FALSE(m_Canvas.SplitPopupVisible());
    EXPECT_EQ(m_Canvas.Layout(), (app::SplitLayout{4, 4, 1}));
    EXPECT_EQ(m_Canvas.PanesPerPage(), 8);
    EXPECT_EQ(m_Canvas.Pane(0)->geometry(), QRect(0, 0, 600, 450));
    m_Canvas.ShowSplitPopup(QPoint(300, 500));
    // Reopening focuses the button last chosen.
    EXPECT_EQ(popup->focusWidget(), popup->Button(1022));
    // A press in a pane hides it.
    SendMouse(m_Canvas.Pane(0), QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(m_Canvas.SplitPopupVisible());
}

}  // namespace
}  // namespace ovidra::ui
