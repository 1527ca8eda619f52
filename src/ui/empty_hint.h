// A short hint laid over an area that has nothing to show yet: centred,
// wrapped to the area's width, and transparent to the mouse so everything
// under it still works.
#pragma once

#include <QLabel>

namespace ovidra::ui {

// What the hint lies on: the dark video area or a light list.
enum class HintBackdrop { Video, List };

class CEmptyHint : public QLabel {
    Q_OBJECT
public:
    // Follows `area`'s size; `area` is also its parent. Hidden until told.
    CEmptyHint(const QString& text, HintBackdrop backdrop, QWidget* area);
    // Shown while `empty`, above its siblings.
    void ShowWhile(bool empty);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Centre();
};

inline constexpr char kCanvasHint[] =
    "Double-click a camera in the list, or drag it here, to watch it";
inline constexpr char kTreeHint[] =
    "No cameras yet. Cameras bound to this account appear here; right-click and choose "
    "\"Refresh list\" after binding one.";

}  // namespace ovidra::ui
