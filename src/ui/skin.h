// The app's pictures under ./res/ beside the executable. A missing or
// unreadable file gives a null picture; callers draw a plain fallback.
#pragma once

#include <QPixmap>
#include <QString>

namespace ovidra::ui {

// The folder, ending with "/".
QString ResFolder();

// Loaded once per name and kept in Qt's picture cache; GUI thread only. Where a
// "name@2x.ext" file exists it is used on screens scaled by 2.
QPixmap SkinPixmap(const QString& file_name);

// Faces of a bitmap button by its control id: "button_<id>.png" and
// "button_<id>_hot.png" (pointer over it or focus).
QPixmap ButtonFace(int control_id, bool hot);

// A bitmap by its resource number: "bitmap_<number>.png".
QPixmap BitmapResource(int number);

}  // namespace ovidra::ui
