// Draws every picture of res/ at 1x and at 2x ("name@2x.ext") into each folder given:
//   ovidra_make_art [--sheet FILE.png] FOLDER...
// --sheet also writes a contact sheet of the whole set, for looking it over.
// A file that already holds the right bytes is left untouched, so a rebuild keeps
// its time stamp.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>

#include "art_catalogue.h"

namespace ovidra::art {
namespace {

// Encodes to memory so WriteIfChanged can compare bytes. Any name ending ".bmp", including an
// "@2x.bmp" twin, selects BMP, and every other name selects PNG; returns false if the writer
// fails.
bool Encode(const QImage& image, const QString& name, QByteArray& bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, name.endsWith(".bmp") ? "BMP" : "PNG");
    return writer.write(image);
}

bool WriteIfChanged(const QString& path, const QByteArray& bytes) {
    QFile existing(path);
    // When the file already holds exactly these bytes nothing is written; a missing or unreadable
    // file falls through to the write.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes) return true;
    existing.close();
    // QSaveFile writes a temporary file, and only commit replaces the target. An early return
    // without commit leaves the old file unchanged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes) != bytes.size()) return false;
    return file.commit();
}

// Each item on its own backdrop, 1x beside 2x (large ones at 1x only), named underneath.
QImage ContactSheet(const std::vector<ArtItem>& items) {
    constexpr int kPad = 8, kLabel = 16, kMaxWidth = 1400, kLarge = 200;
    struct Cell {
        QPoint at;
        QSize size;
    };
    std::vector<Cell> cells;
    int x = 0, y = 0, row_height = 0, width = 0;
    for (const ArtItem& item : items) {
        const bool large = item.size.width() > kLarge;
        // A small cell holds the 1x (w) and 2x (2w) images with three pads across, plus the 2x
        // height, two pads and the label. Example: a 50 x 40 button gets 150 + 24 = 174 by 80 + 16
        // + 16 = 112.
        const QSize size(item.size.width() * (large ? 1 : 3) + kPad * (large ? 2 : 3),
                         item.size.height() * (large ? 1 : 2) + kPad * 2 + kLabel);
        // The x > 0 test puts a cell wider than 1400 on its own row instead of first opening an
        // empty one.
        if (x > 0 && x + size.width() > kMaxWidth) {
            x = 0;
            y += row_height + kPad;
            row_height = 0;
        }
        cells.push_back({QPoint(x, y), size});
        x += size.width() + kPad;
        row_height = std::max(row_height, size.height());
        // width includes the pad after the last cell of the widest row.
        width = std::max(width, x);
    }
    QImage sheet(width, y + row_height, QImage::Format_ARGB32);
    sheet.fill(QColor(200, 200, 200));
    QPainter p(&sheet);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ArtItem& item = items[i];
        const QRect cell(cells[i].at, cells[i].size);
        // The backdrop stops above the label strip, which keeps the sheet's grey.
        p.fillRect(cell.adjusted(0, 0, 0, -kLabel), item.backdrop);
        p.drawImage(cell.topLeft() + QPoint(kPad, kPad), Render(item, 1));
        if (item.size.width() <= kLarge) {
            // The 2x image starts after the 1x width and a second pad.
            p.drawImage(cell.topLeft() + QPoint(item.size.width() + kPad * 2, kPad),
                        Render(item, 2));
        }
        p.setPen(Qt::black);
        p.drawText(QRect(cell.left(), cell.bottom() - kLabel, cell.width(), kLabel),
                   Qt::AlignLeft | Qt::AlignVCenter, item.name);
    }
    return sheet;
}

int Run(const QStringList& args) {
    QStringList folders;
    QString sheet_path;
    for (int i = 0; i < args.size(); ++i) {
        // "--sheet" takes the next argument as the path. When it is the last argument it goes to
        // the else branch and is kept as a folder name.
        if (args[i] == "--sheet" && i + 1 < args.size()) {
            sheet_path = args[++i];
        } else {
            folders << args[i];
        }
    }
    if (folders.isEmpty() && sheet_path.isEmpty()) {
        std::fprintf(stderr, "usage: ovidra_make_art [--sheet FILE.png] FOLDER...\n");
        return 2;
    }
    // Folders are created before any rendering, so a bad folder stops the run with 1; exit code 2
    // is kept for usage.
    for (const QString& folder : folders) {
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
            return 1;
        }
    }
    const std::vector<ArtItem> items = Catalogue();
    for (const ArtItem& item : items) {
        // Each image is rendered and encoded once, and the same bytes go to every folder; the
        // first failure ends the run.
        for (const int scale : {1, 2}) {
            const QString name = scale == 1 ? item.name : TwinName(item.name);
            QByteArray bytes;
            if (!Encode(Render(item, scale), name, bytes)) {
                std::fprintf(stderr, "cannot encode %s\n", qPrintable(name));
                return 1;
            }
            for (const QString& folder : folders) {
                if (!WriteIfChanged(folder + "/" + name, bytes)) {
                    std::fprintf(stderr, "cannot write %s/%s\n", qPrintable(folder),
                                 qPrintable(name));
                    return 1;
                }
            }
        }
    }
    if (!sheet_path.isEmpty() && !ContactSheet(items).save(sheet_path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(sheet_path));
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace ovidra::art

int main(int argc, char** argv) {
    // Painting needs a GUI application object; the offscreen platform is enough.
    QGuiApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // Drops the program name, so Run sees only options and folders.
    args.removeFirst();
    return ovidra::art::Run(args);
}
