#include "ui/message_box.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace ovidra::ui {
namespace {

// Caption buttons and icon of a common desktop title bar, in font heights.
constexpr int kCaptionAllowanceLines = 8;

}  // namespace

int TitleFitWidth(const QMessageBox& box) {
    // Title bars mostly use a bold face of the desktop's font.
    QFont title_font = box.font();
    title_font.setBold(true);
    const QFontMetrics metrics(title_font);
    return metrics.horizontalAdvance(box.windowTitle()) + kCaptionAllowanceLines * metrics.height();
}

void FitTitle(QMessageBox& box) {
    // The box fixes its own size from its layout's minimum when shown, so
    // the room goes into the layout rather than into a minimum width.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    grid->addItem(new QSpacerItem(TitleFitWidth(box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace ovidra::ui
