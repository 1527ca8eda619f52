/*
 * Frameless popup with one tool button per pane layout choice. Each choice ties a control id to a
 * grid (first_larger, x_nums, y_nums) and two bitmap numbers. Open marks and focuses the choice
 * that equals the canvas's current layout and places the popup above the given point. A click
 * hides the popup and hands that choice's grid to the canvas; Escape only hides it.
 */
#include "ui/split_canvas.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>

#include "ui/canvas.h"
#include "ui/skin.h"

namespace ovidra::ui {
namespace {
constexpr int kButtonSide = 40;
}

const std::array<CSplitCanvas::Choice, 6>& CSplitCanvas::Choices() {
    static const std::array<Choice, 6> choices = {{
        {1001, {0, 1, 1}, 295, 294},
        {1002, {0, 2, 2}, 297, 296},
        {1018, {0, 3, 3}, 303, 300},
        {1020, {0, 4, 4}, 309, 306},
        {1021, {1, 3, 3}, 302, 301},
        {1022, {1, 4, 4}, 308, 307},
    }};
    return choices;
}

CSplitCanvas::CSplitCanvas(CCanvas& canvas, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_Canvas(canvas) {
    setObjectName(QStringLiteral("CSplitCanvas"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    // Choices() is indexed by the same position, so m_Buttons may not hold more entries than the
    // table.
    for (std::size_t i = 0; i < m_Buttons.size(); ++i) {
        const Choice& choice = Choices()[i];
        auto* button = new QToolButton(this);
        button->setObjectName(QString::number(choice.control_id));
        button->setFixedSize(kButtonSide, kButtonSide);
        button->setIconSize(QSize(kButtonSide - 4, kButtonSide - 4));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::StrongFocus);
        // The choice is captured by value, so the lambda does not depend on the table entry.
        connect(button, &QToolButton::clicked, this, [this, choice] { Choose(choice); });
        row->addWidget(button);
        m_Buttons[i] = button;
    }
    adjustSize();
}

// Matches a button by its object name read as a number; returns null when no button has that id.
QToolButton* CSplitCanvas::Button(int control_id) const {
    for (QToolButton* b : m_Buttons)
        if (b->objectName().toInt() == control_id) return b;
    return nullptr;
}

void CSplitCanvas::Open(QPoint bottom_left_global) {
    const app::SplitLayout current = m_Canvas.Layout();
    const PaneGrid grid{current.first_larger, current.x_nums, current.y_nums};
    QToolButton* focus = nullptr;
    for (std::size_t i = 0; i < m_Buttons.size(); ++i) {
        const Choice& choice = Choices()[i];
        const bool is_current = choice.grid == grid;
        const QPixmap face =
            BitmapResource(is_current ? choice.bitmap_selected : choice.bitmap_normal);
        m_Buttons[i]->setIcon(QIcon(face));
        // Without a bitmap, the button shows its column count as text, e.g. "3" for grid {1, 3,
        // 3}.
        if (face.isNull()) m_Buttons[i]->setText(QString::number(choice.grid.x_nums));
        if (is_current) focus = m_Buttons[i];
    }
    adjustSize();
    // The popup's bottom edge sits on the point. For example, with a height of 48, a point at y
    // 500 puts the top at 452.
    move(bottom_left_global.x(), bottom_left_global.y() - height());
    show();
    raise();
    activateWindow();
    if (focus != nullptr) focus->setFocus(Qt::PopupFocusReason);
}

void CSplitCanvas::Choose(const Choice& choice) {
    // Hidden before the layout changes, so the popup is gone before the canvas lays out its panes
    // again.
    hide();
    m_Canvas.SetLayout(choice.grid.first_larger, choice.grid.x_nums, choice.grid.y_nums);
}

void CSplitCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace ovidra::ui
