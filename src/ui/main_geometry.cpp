/*
 * Works out where the main window first goes and where its children sit, as plain numbers.
 * DefaultPlacement fits a 16:9 video area into the work area. SavedRectFits and
 * ChooseInitialPlacement choose between that default and the saved rectangle. ComputeMainLayout
 * splits a client size into the canvas, the tree, the caption buttons and the command row, using
 * the same 275 and 120 pixel allowances.
 */
#include "ui/main_geometry.h"

#include <algorithm>
#include <cstdint>

namespace ovidra::ui {
namespace {

constexpr int kTreeRoom = 275;     // tree, its margins and the canvas margin
constexpr int kCaptionRoom = 120;  // header above, command row below
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 40;
constexpr int kCaptionButtonWidth = 30;
constexpr int kCaptionButtonHeight = 20;

}  // namespace

WindowRect DefaultPlacement(const QRect& work_area) {
    // Example on a 1920x1080 work area at (0,0): wa is 1645 and ha is 960. 960*1280 is not below
    // 1645*720, so width decides: vw is 1545, vh is 869, left is 50 and top is 45, giving (50,45)
    // to (1870,1034).
    const int64_t wa = work_area.width() - kTreeRoom;
    const int64_t ha = work_area.height() - kCaptionRoom;
    // These are 64-bit so the cross-multiplied test below cannot overflow int.
    int64_t vw = 0, vh = 0, left = 0, top = 0;
    // Ha/720 < Wa/1280 without rounding either quotient.
    if (ha * 1280 < wa * 720) {
        vh = ha - 60;
        vw = vh * 1280 / 720;
        top = 30;
        left = (wa - vw) / 2;
    } else {
        vw = wa - 100;
        vh = vw * 720 / 1280;
        left = 50;
        top = (ha - vh) / 2;
    }
    WindowRect r;
    r.left = work_area.left() + static_cast<int>(left);
    r.top = work_area.top() + static_cast<int>(top);
    r.right = r.left + static_cast<int>(vw + kTreeRoom);
    r.bottom = r.top + static_cast<int>(vh + kCaptionRoom);
    return r;
}

bool SavedRectFits(const WindowRect& saved, const QRect& work_area) {
    const int work_right = work_area.left() + work_area.width();
    const int work_bottom = work_area.top() + work_area.height();
    return saved.left >= work_area.left() && saved.top >= work_area.top() &&
           saved.right <= work_right && saved.bottom <= work_bottom;
}

InitialPlacement ChooseInitialPlacement(const app::AppConfig& config, const QRect& work_area) {
    InitialPlacement p;
    p.maximise = config.is_max == 1;
    const WindowRect saved{config.main_x, config.main_y, config.main_x1, config.main_y1};
    // A zero MainX1 or MainY1 means nothing was saved, and an empty or inverted rectangle is also
    // refused. used_default tells the caller that the rectangle came from DefaultPlacement.
    if (config.main_x1 == 0 || config.main_y1 == 0 || !SavedRectFits(saved, work_area) ||
        saved.right <= saved.left || saved.bottom <= saved.top) {
        p.rect = DefaultPlacement(work_area);
        p.used_default = true;
    } else {
        p.rect = saved;
    }
    return p;
}

MainLayout ComputeMainLayout(QSize client) {
    const int w = client.width();
    const int h = client.height();
    MainLayout l;
    // The corners are inclusive, so the canvas is w-275 by h-120 and the tree is 260 wide at the
    // right. Both start 50 pixels down.
    l.canvas = QRect(QPoint(5, 50), QPoint(w - 270 - 1, h - 70 - 1));
    l.tree = QRect(QPoint(w - 265, 50), QPoint(w - 5 - 1, h - 5 - 1));
    // The 30-wide caption buttons touch each other, placed right to left from 2 pixels inside the
    // edge: close at w-32, then w-62, w-92 and w-122.
    auto caption = [&](int right_gap) {
        return QRect(w - right_gap - kCaptionButtonWidth, 4, kCaptionButtonWidth,
                     kCaptionButtonHeight);
    };
    l.close_button = caption(2);
    l.max_button = caption(32);
    l.min_button = caption(62);
    l.menu_button = caption(92);
    l.caption_text = QRect(10, 10, 190, 20);
    // Eleven gaps between twelve places fill the width beside the tree; the
    // row is centred under the canvas, which the integer gap leaves up to ten
    // pixels short.
    l.command_gap = std::max(0, (w - 870) / 11);
    const int row_width =
        COMMAND_PLACE_COUNT * kButtonWidth + (COMMAND_PLACE_COUNT - 1) * l.command_gap;
    const int x0 = l.canvas.left() + (l.canvas.width() - row_width) / 2;
    for (int i = 0; i < COMMAND_PLACE_COUNT; ++i)
        l.commands[i] =
            QRect(x0 + i * (kButtonWidth + l.command_gap), h - 55, kButtonWidth, kButtonHeight);
    return l;
}

}  // namespace ovidra::ui
