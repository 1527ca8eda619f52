// Ids of the dialog buttons that have no id of their own in the camera
// dialogs: the framework's OK and Cancel.
#pragma once

namespace ovidra::ui {

inline constexpr int IDOK_BUTTON = 1;
inline constexpr int IDCANCEL_BUTTON = 2;

}  // namespace ovidra::ui
