/*
 * Turns a pane grid and a pane or canvas size into rectangles and points using integer arithmetic
 * only. A grid is either square with sides of 1 to 4, or, when first_larger is 1, a side of 3 or 4
 * whose top-left (side − 1)² cells form one large slot. SlotRects lists slots in the same count
 * PanesPerPage gives. Paging wraps in both directions, and the selection shrink and grow are exact
 * inverses.
 */
#include "ui/pane_layout.h"

#include <algorithm>

namespace ovidra::ui {

bool IsKnownGrid(const PaneGrid& g) {
    if (g.first_larger == 0) return g.x_nums == g.y_nums && g.x_nums >= 1 && g.x_nums <= 4;
    if (g.first_larger == 1) return g.x_nums == g.y_nums && (g.x_nums == 3 || g.x_nums == 4);
    return false;
}

int PanesPerPage(const PaneGrid& g) {
    if (!IsKnownGrid(g)) return 0;
    if (g.first_larger == 0) return g.x_nums * g.y_nums;
    // The large slot covers (side − 1)² cells but counts as one: side 3 gives 9 − 4 + 1 = 6, side
    // 4 gives 16 − 9 + 1 = 8.
    return g.x_nums * g.y_nums - (g.x_nums - 1) * (g.y_nums - 1) + 1;
}

std::vector<PaneRect> SlotRects(const PaneGrid& g, int width, int height) {
    std::vector<PaneRect> slots;
    const int n = PanesPerPage(g);
    if (n == 0) return slots;
    // Integer cells leave the remainder uncovered at the right and bottom: width 1000 over 3 gives
    // 333-pixel cells and one spare pixel; a negative size yields zero-sized slots.
    const int cell_w = std::max(width, 0) / g.x_nums;
    const int cell_h = std::max(height, 0) / g.y_nums;
    slots.reserve(n);
    if (g.first_larger == 0) {
        for (int i = 0; i < n; ++i)
            slots.push_back({(i % g.x_nums) * cell_w, (i / g.x_nums) * cell_h, cell_w, cell_h});
        return slots;
    }
    // Large slot first, then the right column top down, then the bottom row left to right
    // including the corner: for side 3 that is 1 + 2 + 3 = 6 slots.
    const int big = g.x_nums - 1;
    slots.push_back({0, 0, big * cell_w, big * cell_h});
    for (int row = 0; row < big; ++row)
        slots.push_back({big * cell_w, row * cell_h, cell_w, cell_h});
    for (int col = 0; col < g.x_nums; ++col)
        slots.push_back({col * cell_w, big * cell_h, cell_w, cell_h});
    return slots;
}

int PageCountFor(int occupied, int per_page) {
    if (occupied <= 0 || per_page <= 0) return 0;
    // Ceiling division: 10 panes at 4 per page give 13 / 4 = 3 pages.
    return (occupied + per_page - 1) / per_page;
}

int NextPage(int current, int page_count) {
    if (page_count <= 1) return current;
    return current + 1 >= page_count ? 0 : current + 1;
}

int PreviousPage(int current, int page_count) {
    if (page_count <= 1) return current;
    // Page 0 and any page past the end wrap to the last page.
    return current <= 0 || current > page_count ? page_count - 1 : current - 1;
}

PaneRect ShrinkForSelection(const PaneRect& r) {
    return {r.x + 1, r.y + 1, r.w - 3, r.h - 3};
}

PaneRect GrowFromSelection(const PaneRect& r) {
    return {r.x - 1, r.y - 1, r.w + 3, r.h + 3};
}

ProgressBoxes ProgressBoxGeometry(int w, int h) {
    ProgressBoxes p;
    p.x0 = w / 5;
    // The six boxes share the middle three fifths less 40 px. If that makes them too large they
    // become 30 × 14 at w/2 − 110, which centres 6 × 30 + 5 × 8 = 220 px. For example, w 400 gives
    // width 33, so the fixed size applies.
    p.box_width = ((w / 5) * 3 - 40) / 6;
    p.box_height = h / 25;
    if (p.box_width > 30 || p.box_height > 15) {
        p.x0 = w / 2 - 110;
        p.box_width = 30;
        p.box_height = 14;
    }
    p.top = (h / 5) * 4;
    return p;
}

std::array<PanePoint, 3> RotationCorners(int rotation, const PaneRect& r) {
    const int l = r.x, t = r.y, rr = r.x + r.w, b = r.y + r.h;
    switch (rotation) {
        case 1:
            return {{{rr, t}, {rr, b}, {l, t}}};
        case 2:
            return {{{rr, b}, {l, b}, {rr, t}}};
        case 3:
            return {{{l, b}, {l, t}, {rr, b}}};
        default:
            return {{{l, t}, {rr, t}, {l, b}}};
    }
}

PanePoint PictureSizeFor(int rotation, int w, int h) {
    if (rotation == 1 || rotation == 3) return {h, w};
    return {w, h};
}

PanePoint SpeedTextOrigin(int rotation) {
    return rotation == 0 ? PanePoint{6, 12} : PanePoint{6, 4};
}

int BlinkPeriod(int time_gap_ms) {
    if (time_gap_ms <= 0) return 1;
    return std::max(1, 1500 / time_gap_ms);
}

bool BlinkVisible(uint64_t counter, int period) {
    if (period <= 0) return false;
    // Shown for the first P / 3 frames of each period: P 37 (a 40 ms gap) shows 12 of every 37; a
    // P below 3 never shows.
    return counter % static_cast<uint64_t>(period) < static_cast<uint64_t>(period / 3);
}

PanePoint RecordIconAt(int w) {
    return {w - 43, 10};
}
PanePoint TalkBackIconAt(int w, int h) {
    return {w / 5, h - 28};
}
PanePoint DeviceAudioIconAt(int w, int h) {
    return {w * 3 / 4 - 28, h - 28};
}

ArrowRects ArrowButtonRects(int w, int h) {
    ArrowRects a;
    a.up = {w / 2 - 10, 15, ARROW_SIDE, ARROW_SIDE};
    a.down = {w / 2 - 10, h - 55, ARROW_SIDE, ARROW_SIDE};
    a.left = {15, h / 2 - 10, ARROW_SIDE, ARROW_SIDE};
    // Each arrow keeps 15 px from its edge: the down arrow's top at h − 55 puts its bottom at h −
    // 15.
    a.right = {w - 55, h / 2 - 10, ARROW_SIDE, ARROW_SIDE};
    return a;
}

bool CanPanTilt(std::string_view type) {
    return !type.empty() && (type[0] == 'y' || type[0] == 'Y');
}

bool CursorDeepInside(int x, int y, int w, int h) {
    return x >= 20 && y >= 20 && x <= w - 20 && y <= h - 20;
}

PanePoint KeepInside(int x, int y, int w, int h, int canvas_w, int canvas_h) {
    // A pane wider than the canvas keeps its left edge at 0.
    x = std::max(0, std::min(x, canvas_w - w));
    y = std::max(0, std::min(y, canvas_h - h));
    return {x, y};
}

}  // namespace ovidra::ui
