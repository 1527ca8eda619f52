// Message boxes as wide as their title: a box is sized from its text alone,
// so a short text under a long title has the title cut by the window manager.
#pragma once

class QMessageBox;

namespace ovidra::ui {

// Widens `box` (before it is shown) so its title fits beside the caption buttons.
void FitTitle(QMessageBox& box);

// The width FitTitle gives a box at least, in the box's font.
int TitleFitWidth(const QMessageBox& box);

}  // namespace ovidra::ui
