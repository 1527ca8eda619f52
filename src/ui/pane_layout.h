// Pane geometry of the split canvas as plain numbers: slot rectangles of the
// six grids, pages, the progress boxes, rotation corners and the positions
// of what a pane draws. No widgets here, so all of it is checked directly.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ovidra::ui {

inline constexpr int PANE_COUNT = 64;

struct PaneGrid {
    int first_larger = 0;
    int x_nums = 2;
    int y_nums = 2;
    bool operator==(const PaneGrid&) const = default;
};

struct PaneRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PaneRect&) const = default;
};

struct PanePoint {
    int x = 0, y = 0;
    bool operator==(const PanePoint&) const = default;
};

// Only the six grids the popup offers are ever set.
bool IsKnownGrid(const PaneGrid& grid);
// 0 for a grid that is not one of the six.
int PanesPerPage(const PaneGrid& grid);
// One rectangle per slot of a page, for a canvas of width × height; empty for
// an unknown grid. Every page has the same slots.
std::vector<PaneRect> SlotRects(const PaneGrid& grid, int width, int height);

// Pages needed for `occupied` panes with a camera: ceil(occupied / per_page).
int PageCountFor(int occupied, int per_page);
// Wrap-around paging; the current page stays when there is at most one page.
int NextPage(int current, int page_count);
int PreviousPage(int current, int page_count);
// Where pane `index` sits after a re-layout: page index / n, slot index mod n.
inline int PageOfPane(int index, int per_page) {
    return per_page > 0 ? index / per_page : 0;
}
inline int SlotOfPane(int index, int per_page) {
    return per_page > 0 ? index % per_page : 0;
}

// The selected pane draws inside its frame: 1 px off the left and top, 2 off
// the right and bottom.
PaneRect ShrinkForSelection(const PaneRect& r);
PaneRect GrowFromSelection(const PaneRect& r);

// The connecting status's six progress boxes in a w × h pane.
struct ProgressBoxes {
    int x0 = 0, box_width = 0, box_height = 0, top = 0;
    static constexpr int GAP = 8;
    static constexpr int COUNT = 6;
    PaneRect Box(int i) const { return {x0 + i * (box_width + GAP), top, box_width, box_height}; }
};
ProgressBoxes ProgressBoxGeometry(int w, int h);

// Targets of the source picture's upper-left, upper-right and lower-left
// corners for rotation 0..3 in the rectangle r.
std::array<PanePoint, 3> RotationCorners(int rotation, const PaneRect& r);
// The picture size to decode to so that it lands in w × h unscaled.
PanePoint PictureSizeFor(int rotation, int w, int h);
// Where the speed text's top-left goes.
PanePoint SpeedTextOrigin(int rotation);

// The recording icon blinks with period P = 1500 / timeGap frames and shows
// for the first P / 3 of them.
int BlinkPeriod(int time_gap_ms);
bool BlinkVisible(uint64_t counter, int period);

inline constexpr int OVERLAY_SIDE = 23;
PanePoint RecordIconAt(int w);
PanePoint TalkBackIconAt(int w, int h);
PanePoint DeviceAudioIconAt(int w, int h);

// The four pan/tilt arrow buttons, each 40 × 40, in a w × h pane.
inline constexpr int ARROW_SIDE = 40;
struct ArrowRects {
    PaneRect up, down, left, right;
};
ArrowRects ArrowButtonRects(int w, int h);
// A camera that can pan and tilt has a type beginning with "y" or "Y".
bool CanPanTilt(std::string_view type);
// The arrows show while the cursor is at least 20 px inside the pane.
bool CursorDeepInside(int x, int y, int w, int h);

// Top-left of a dragged pane of size w × h so that it stays in the canvas.
PanePoint KeepInside(int x, int y, int w, int h, int canvas_w, int canvas_h);

}  // namespace ovidra::ui
