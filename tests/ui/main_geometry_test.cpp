// Placement of the main window and of its children, as plain rectangles.
#include "ui/main_geometry.h"

#include <gtest/gtest.h>

namespace ovidra::ui {
namespace {

// Each expected rectangle is absolute x, y, x1, y1 and leaves nearly even margins: the wide
// desktop gets 58 on the left and 59 on the right, with 30 above and 30 below. The top panel case
// is the wide case moved down by 27, so only y and y1 change, from 30 to 57 and from 1010 to 1037.
TEST(MainGeometryTest, DefaultPlacementFollowsTheTighterSide) {
    struct Case {
        const char* name;
        QRect work;
        WindowRect expected;
    };
    const Case cases[] = {
        // 1645 x 920 left for video: the height is tighter.
        {"wide desktop", QRect(0, 0, 1920, 1040), {58, 30, 1861, 1010}},
        // 1005 x 904: the width is tighter.
        {"tall desktop", QRect(0, 0, 1280, 1024), {50, 197, 1230, 826}},
        // A work area away from the origin keeps the same offsets inside it.
        {"second screen", QRect(1920, 0, 1920, 1080), {1970, 45, 3790, 1034}},
        {"top panel", QRect(0, 27, 1920, 1040), {58, 57, 1861, 1037}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowRect r = DefaultPlacement(c.work);
        EXPECT_EQ(r, c.expected);
        // A default placement must also pass SavedRectFits for its own work area, so the two
        // functions agree on what fits.
        EXPECT_TRUE(SavedRectFits(r, c.work));
    }
}

TEST(MainGeometryTest, SavedRectangleIsUsedOnlyWhenItFitsTheWorkArea) {
    const QRect work(0, 0, 1920, 1040);
    // This is computed from the same work area, so the cases that must fall back compare against
    // whatever DefaultPlacement returns instead of literal numbers.
    const WindowRect fallback = DefaultPlacement(work);
    struct Case {
        const char* name;
        int is_max, x, y, x1, y1;
        bool maximise;
        WindowRect expected;
    };
    // The work area's edges count as inside: x1 1920 and y1 1040 on a 1920 x 1040 area still fit,
    // but one pixel more on any side does not. A zero x1 or y1, or an x1 below x, also falls back.
    // Maximise follows is_max alone, even when the rectangle falls back.
    const Case cases[] = {
        {"inside", 0, 100, 80, 1100, 700, false, {100, 80, 1100, 700}},
        {"exactly the work area", 0, 0, 0, 1920, 1040, false, {0, 0, 1920, 1040}},
        {"MainX1 zero", 0, 100, 80, 0, 700, false, fallback},
        {"MainY1 zero", 0, 100, 80, 1100, 0, false, fallback},
        {"never saved", 0, 0, 0, 0, 0, false, fallback},
        {"one pixel right", 0, 0, 0, 1921, 1040, false, fallback},
        {"one pixel below", 0, 0, 0, 1920, 1041, false, fallback},
        {"one pixel left", 0, -1, 0, 1000, 700, false, fallback},
        {"one pixel above", 0, 0, -1, 1000, 700, false, fallback},
        {"upside down", 0, 500, 500, 400, 700, false, fallback},
        {"maximised keeps the restored rectangle",
         1,
         100,
         80,
         1100,
         700,
         true,
         {100, 80, 1100, 700}},
        {"maximised without a rectangle", 1, 0, 0, 0, 0, true, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppConfig config;
        config.is_max = c.is_max;
        config.main_x = c.x;
        config.main_y = c.y;
        config.main_x1 = c.x1;
        config.main_y1 = c.y1;
        const InitialPlacement p = ChooseInitialPlacement(config, work);
        EXPECT_EQ(p.maximise, c.maximise);
        EXPECT_EQ(p.rect, c.expected);
        // used_default must be true exactly in the fallback cases. The rectangle covering exactly
        // the work area differs from the default, so it counts as a saved one.
        EXPECT_EQ(p.used_default, c.expected == fallback);
    }
}

// The expected rectangles keep fixed offsets: the canvas starts at (5, 50) and is width - 275 by
// height - 120, and the tree sits at x = width - 265 with height - 55. For 900 x 500 that gives a
// 625 x 380 canvas and the tree at 635.
TEST(MainGeometryTest, ChildrenAndCommandRowAtTwoSizes) {
    struct Case {
        QSize client;
        QRect canvas, tree;
        int gap;
        int first_x;
    };
    // first_x comes from centring the row under the canvas: (625 - 622) / 2 = 1 past the canvas's
    // left edge of 5 gives 6. At 1920 the row is exactly 1645 wide, so it starts at 5.
    const Case cases[] = {
        // 30 / 11 = 2: the row is 622 wide, centred under the 625-wide canvas.
        {QSize(900, 500), QRect(5, 50, 625, 380), QRect(635, 50, 260, 445), 2, 6},
        // 1050 / 11 = 95: the row fills the canvas's width exactly.
        {QSize(1920, 1080), QRect(5, 50, 1645, 960), QRect(1655, 50, 260, 1025), 95, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client.width());
        const MainLayout l = ComputeMainLayout(c.client);
        EXPECT_EQ(l.canvas, c.canvas);
        EXPECT_EQ(l.tree, c.tree);
        EXPECT_EQ(l.command_gap, c.gap);
        const int w = c.client.width();
        // The caption buttons are each 30 wide and sit edge to edge from the right: close spans w
        // - 32 to w - 3, and each next button is 30 pixels further left.
        EXPECT_EQ(l.close_button, QRect(w - 32, 4, 30, 20));
        EXPECT_EQ(l.max_button, QRect(w - 62, 4, 30, 20));
        EXPECT_EQ(l.min_button, QRect(w - 92, 4, 30, 20));
        EXPECT_EQ(l.menu_button, QRect(w - 122, 4, 30, 20));
        EXPECT_EQ(l.caption_text, QRect(10, 10, 190, 20));
        for (int i = 0; i < COMMAND_PLACE_COUNT; ++i) {
            SCOPED_TRACE(i);
            // Each place steps by its 50-pixel width plus the gap and sits 55 pixels above the
            // client's bottom. For 900 x 500 that puts the row's top at 445.
            EXPECT_EQ(l.commands[i],
                      QRect(c.first_x + i * (50 + c.gap), c.client.height() - 55, 50, 40));
            // These bounds keep the whole row within the canvas's width and entirely below it; 445
            // is below the canvas bottom of 429.
            EXPECT_GE(l.commands[i].left(), l.canvas.left());
            EXPECT_LE(l.commands[i].right(), l.canvas.right());
            EXPECT_GT(l.commands[i].top(), l.canvas.bottom());
        }
    }
}

}  // namespace
}  // namespace ovidra::ui
