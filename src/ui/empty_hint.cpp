/*
 * Places a word-wrapped label centred over its parent area and shows or hides it on request. An
 * event filter on the area re-centres the label on every resize.
 */
#include "ui/empty_hint.h"

#include <QEvent>
#include <algorithm>

namespace ovidra::ui {
namespace {

constexpr int kMarginPx = 20;
constexpr int kMaxWidthPx = 420;

}  // namespace

CEmptyHint::CEmptyHint(const QString& text, HintBackdrop backdrop, QWidget* area)
    : QLabel(text, area) {
    setObjectName("EmptyHint");
    // Mouse presses pass through to the area beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setMargin(10);
    setStyleSheet(backdrop == HintBackdrop::Video
                      ? "color: rgb(235,240,245); background: rgba(30,34,40,170);"
                        " border-radius: 6px;"
                      : "color: rgb(120,120,120); background: transparent;");
    area->installEventFilter(this);
    hide();
}

void CEmptyHint::ShowWhile(bool empty) {
    if (empty) {
        Centre();
        raise();
    }
    setVisible(empty);
}

bool CEmptyHint::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) Centre();
    return QLabel::eventFilter(watched, event);
}

void CEmptyHint::Centre() {
    const QWidget* area = parentWidget();
    // The width is the area minus a 20 px margin on each side, capped at 420 and never below 1: a
    // 300 px area gives 260, a 1000 px area gives 420.
    const int width = std::max(1, std::min(kMaxWidthPx, area->width() - 2 * kMarginPx));
    // The height is what the wrapped text needs at that width, cut to the area's height minus the
    // margins.
    const int height = std::min(heightForWidth(width), std::max(1, area->height() - 2 * kMarginPx));
    setGeometry((area->width() - width) / 2, (area->height() - height) / 2, width, height);
}

}  // namespace ovidra::ui
