// Every picture the app loads from res/, with its size and how to draw it.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

namespace ovidra::art {

struct ArtItem {
    QString name;                             // file name at 1x, e.g. "button_1003.png"
    QSize size;                               // pixels at 1x
    std::function<void(QPainter&)> draw;      // in 1x pixel units
    QColor backdrop = QColor(255, 255, 255);  // what it is shown on (contact sheet only)
};

std::vector<ArtItem> Catalogue();

// "button_1003.png" -> "button_1003@2x.png".
QString TwinName(const QString& name);

// 24-bit for ".bmp" names, 32-bit with alpha otherwise; `scale` 1 or 2.
QImage Render(const ArtItem& item, int scale);

}  // namespace ovidra::art
