// Where the main window goes and where its children sit, as plain
// rectangles, so the rules can be checked without a screen.
#pragma once

#include <QRect>
#include <QSize>
#include <array>

#include "app/app_config.h"

namespace ovidra::ui {

inline constexpr int kMainMinWidth = 900;
inline constexpr int kMainMinHeight = 500;
inline constexpr int kHeaderHeight = 45;
inline constexpr int kResizeBorder = 5;

// A window rectangle as config2 keeps it: right and bottom are exclusive
// (MainX1 = left + width).
struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const WindowRect&) const = default;
    QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
};

// The default placement inside `work_area` (the desktop without panels):
// a 16:9 video area as large as fits beside the tree, caption and buttons.
// Coordinates are relative to the work area's origin, so on a work area at
// (0,0) they are the plain formula.
WindowRect DefaultPlacement(const QRect& work_area);

// True when the saved rectangle lies wholly inside the work area.
bool SavedRectFits(const WindowRect& saved, const QRect& work_area);

struct InitialPlacement {
    bool maximise = false;
    WindowRect rect;            // the normal (restored) rectangle
    bool used_default = false;  // rect came from DefaultPlacement
};

// IsMax 1 maximises; MainX1 or MainY1 0, or a rectangle that does not fit,
// gives the default placement; else the saved rectangle.
InitialPlacement ChooseInitialPlacement(const app::AppConfig& config, const QRect& work_area);

// The command places along the bottom, left to right; a pair (or the three
// definition faces) shares one place.
enum CommandPlace {
    PLACE_PAGE_UP,
    PLACE_PAGE_DOWN,
    PLACE_LOCK,
    PLACE_SPLIT,
    PLACE_SNAPSHOT,
    PLACE_CLOSE_DEVICE,
    PLACE_DEVICE_AUDIO,
    PLACE_LOCAL_AUDIO,
    PLACE_RECORD,
    PLACE_DEFINITION,
    PLACE_ROTATE,
    PLACE_ALARM,
    COMMAND_PLACE_COUNT
};

struct MainLayout {
    QRect canvas;
    QRect tree;
    QRect close_button;  // 1090
    QRect max_button;    // 1091 / 1207
    QRect min_button;    // 1089
    QRect menu_button;   // 1117
    QRect caption_text;  // 1262
    std::array<QRect, COMMAND_PLACE_COUNT> commands;
    int command_gap = 0;
};

// Children of a client area of `client` size.
MainLayout ComputeMainLayout(QSize client);

}  // namespace ovidra::ui
