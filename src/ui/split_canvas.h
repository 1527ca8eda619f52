// The layout popup: six bitmap buttons, one per grid. It opens with its
// bottom-left corner at a given point, so it sits above the button that
// asked for it.
#pragma once

#include <QWidget>
#include <array>

#include "ui/pane_layout.h"

class QToolButton;

namespace ovidra::ui {

class CCanvas;

class CSplitCanvas : public QWidget {
    Q_OBJECT
public:
    struct Choice {
        int control_id;
        PaneGrid grid;
        int bitmap_normal, bitmap_selected;
    };
    static const std::array<Choice, 6>& Choices();

    CSplitCanvas(CCanvas& canvas, QWidget* parent = nullptr);
    // Shows the faces for the canvas's layout, puts the focus on its button.
    void Open(QPoint bottom_left_global);
    QToolButton* Button(int control_id) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Choose(const Choice& choice);

    CCanvas& m_Canvas;
    std::array<QToolButton*, 6> m_Buttons{};
};

}  // namespace ovidra::ui
