#include "ui/skin.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>

#include "platform/home_folder.h"

namespace ovidra::ui {

QString ResFolder() {
    return QString::fromStdString(platform::ExecutableFolder()) + "res/";
}

QPixmap SkinPixmap(const QString& file_name) {
    static QHash<QString, QPixmap> cache;
    const auto found = cache.constFind(file_name);
    if (found != cache.constEnd()) return *found;
    QPixmap picture;
    const QString path = ResFolder() + file_name;
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    if (ratio > 1.5) {
        const QFileInfo info(path);
        const QString double_path =
            info.path() + "/" + info.completeBaseName() + "@2x." + info.suffix();
        if (picture.load(double_path)) picture.setDevicePixelRatio(2.0);
    }
    if (picture.isNull()) picture.load(path);
    cache.insert(file_name, picture);
    return picture;
}

QPixmap ButtonFace(int control_id, bool hot) {
    return SkinPixmap(QString("button_%1%2.png").arg(control_id).arg(hot ? "_hot" : ""));
}

QPixmap BitmapResource(int number) {
    return SkinPixmap(QString("bitmap_%1.png").arg(number));
}

}  // namespace ovidra::ui
