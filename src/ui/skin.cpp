/*
 * Loads skin pictures from the res folder beside the executable and keeps each one in Qt's pixmap
 * cache under an "ovidra-res:" key.
 */
#include "ui/skin.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmapCache>

#include "platform/home_folder.h"

namespace ovidra::ui {

QString ResFolder() {
    return QString::fromStdString(platform::ExecutableFolder()) + "res/";
}

QPixmap SkinPixmap(const QString& file_name) {
    // Qt's own cache goes with the application, so no picture outlives it.
    const QString key = "ovidra-res:" + file_name;
    QPixmap picture;
    if (QPixmapCache::find(key, &picture)) return picture;
    const QString path = ResFolder() + file_name;
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    if (ratio > 1.5) {
        const QFileInfo info(path);
        const QString double_path =
            info.path() + "/" + info.completeBaseName() + "@2x." + info.suffix();
        if (picture.load(double_path)) picture.setDevicePixelRatio(2.0);
    }
    if (picture.isNull()) picture.load(path);
    // Only loaded pictures are cached, so a missing file is looked for again on every call.
    if (!picture.isNull()) QPixmapCache::insert(key, picture);
    return picture;
}

QPixmap ButtonFace(int control_id, bool hot) {
    // E.g. id 12 hot gives "button_12_hot.png", and id 12 not hot gives "button_12.png".
    return SkinPixmap(QString("button_%1%2.png").arg(control_id).arg(hot ? "_hot" : ""));
}

QPixmap BitmapResource(int number) {
    return SkinPixmap(QString("bitmap_%1.png").arg(number));
}

}  // namespace ovidra::ui
