/*
 * Builds the catalogue of named pictures that the art tool renders, and renders one item at a
 * chosen scale. Each Add function appends ArtItems (a file name, a size, a draw lambda and, for
 * some items, a backdrop colour) to one shared vector, and Catalogue calls them in a fixed order.
 * Drawing is deferred: each lambda captures only values, so it can run after the tables that built
 * it are gone. Render paints an item into a transparent image scaled up by an integer factor, then
 * picks the output format from the name's extension; TwinName gives the matching "@2x" file name.
 */
#include "art_catalogue.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QPolygonF>
#include <utility>

#include "art_glyphs.h"

namespace ovidra::art {
namespace {

const QColor kFace(241, 245, 249);
const QColor kFaceEdge(208, 220, 232);
const QColor kHotEdge(50, 136, 205);
const QColor kHeaderHot(40, 122, 192);
const QColor kCloseHot(226, 70, 62);
const QColor kGreyInk(176, 184, 192);
// Caption buttons carry the same blue as their backdrop, which is also the normal button's hot
// fill.
const QColor kBackdropHeader = kBlue;
const QColor kBackdropVideo(90, 94, 98);

using Glyph = std::function<void(QPainter&, const QColor& ink, const QColor& paper)>;

// Rounded tile of a command or layout button; returns the glyph's ink and paper.
std::pair<QColor, QColor> ButtonTile(QPainter& p, QSizeF size, bool hot) {
    // The tile is inset by half a pixel, so a one-pixel pen falls on whole pixels: for 50 x 40 the
    // rectangle runs from 0.5 to 49.5 across.
    p.setPen(QPen(hot ? kHotEdge : kFaceEdge, 1));
    p.setBrush(hot ? kBlue : kFace);
    p.drawRoundedRect(QRectF(QPointF(0.5, 0.5), size - QSizeF(1, 1)), 6, 6);
    // The hot face is white ink on blue; the normal face is blue ink on the pale face colour.
    return hot ? std::pair{kWhite, kBlue} : std::pair{kBlue, kFace};
}

// Every command button is 50 x 40. The 26-pixel glyph box is centred: (50 - 26) / 2 = 12 across
// and (40 - 26) / 2 = 7 down.
ArtItem CommandButton(const QString& name, bool hot, Glyph glyph) {
    return {name, QSize(50, 40), [hot, glyph](QPainter& p) {
                const auto [ink, paper] = ButtonTile(p, QSizeF(50, 40), hot);
                const Grid grid(p, QRectF(12, 7, 26, 26));
                glyph(p, ink, paper);
            }};
}

// Each of the 17 ids below gives two files, button_<id>.png and button_<id>_hot.png, so this adds
// 35 items with the inactive audio face.
void AddCommandButtons(std::vector<ArtItem>& items) {
    const std::vector<std::pair<int, Glyph>> buttons = {
        {1003, [](QPainter& p, auto& ink, auto&) { PageArrows(p, ink, true); }},
        {1004, [](QPainter& p, auto& ink, auto&) { PageArrows(p, ink, false); }},
        {1005, [](QPainter& p, auto& ink, auto& paper) { Padlock(p, ink, paper); }},
        {1006, [](QPainter& p, auto& ink, auto&) { FourTiles(p, ink); }},
        {1007, [](QPainter& p, auto& ink, auto& paper) { PhotoCamera(p, ink, paper); }},
        {1008, [](QPainter& p, auto& ink, auto&) { Power(p, ink); }},
        // Each pair's first face offers "turn on" (shows the thing off), the second shows it on.
        {1009, [](QPainter& p, auto& ink, auto&) { Speaker(p, ink, Sound::kMuted); }},
        {1193, [](QPainter& p, auto& ink, auto&) { Speaker(p, ink, Sound::kWaves); }},
        {1010, [](QPainter& p, auto& ink, auto& paper) { Microphone(p, ink, paper, true); }},
        {1011, [](QPainter& p, auto& ink, auto& paper) { Microphone(p, ink, paper, false); }},
        {1136,
         [](QPainter& p, auto& ink, auto& paper) {
             VideoCamera(p, ink);
             RecordMark(p, paper, false);
         }},
        {1194,
         [](QPainter& p, auto& ink, auto& paper) {
             VideoCamera(p, ink);
             RecordMark(p, paper, true);
         }},
        // Definition: smooth, standard, HD.
        {1212, [](QPainter& p, auto& ink, auto&) { Badge(p, ink, "LD"); }},
        {1213, [](QPainter& p, auto& ink, auto&) { Badge(p, ink, "SD"); }},
        {1214, [](QPainter& p, auto& ink, auto&) { Badge(p, ink, "HD"); }},
        {1220, [](QPainter& p, auto& ink, auto&) { Rotate(p, ink); }},
        {1238, [](QPainter& p, auto& ink, auto&) { Bell(p, ink); }},
    };
    for (const auto& [id, glyph] : buttons) {
        items.push_back(CommandButton(QString("button_%1.png").arg(id), false, glyph));
        items.push_back(CommandButton(QString("button_%1_hot.png").arg(id), true, glyph));
    }
    // Both audio buttons wear this face for cameras without sound.
    items.push_back({"button_audio_inactive.png", QSize(50, 40), [](QPainter& p) {
                         // The tile is drawn here rather than by ButtonTile, because ButtonTile
                         // would hand back blue ink and this face needs grey.
                         p.setPen(QPen(kFaceEdge, 1));
                         p.setBrush(kFace);
                         p.drawRoundedRect(QRectF(0.5, 0.5, 49, 39), 6, 6);
                         const Grid grid(p, QRectF(12, 7, 26, 26));
                         Speaker(p, kGreyInk, Sound::kWaves);
                     }});
}

// White strokes on the blue header, one pixel wide on the pixel grid.
void AddCaptionButtons(std::vector<ArtItem>& items) {
    using Draw = std::function<void(QPainter&)>;
    // Flat caps and a mitre join stop each stroke exactly at its end points, and the .5
    // coordinates centre one-pixel lines on pixel rows or columns.
    const QPen line(kWhite, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    const std::vector<std::pair<int, Draw>> buttons = {
        {1117,
         [line](QPainter& p) {
             p.setPen(line);
             for (const qreal y : {5.5, 9.5, 13.5}) p.drawLine(QPointF(10, y), QPointF(20, y));
         }},
        {1089,
         [line](QPainter& p) {
             p.setPen(line);
             p.drawLine(QPointF(10, 10.5), QPointF(20, 10.5));
         }},
        {1091,
         [line](QPainter& p) {
             p.setPen(line);
             p.setBrush(Qt::NoBrush);
             p.drawRect(QRectF(10.5, 5.5, 9, 9));
         }},
        {1207,
         [line](QPainter& p) {
             p.setPen(line);
             p.setBrush(Qt::NoBrush);
             p.drawRect(QRectF(10.5, 7.5, 7, 7));
             p.drawPolyline(
                 QPolygonF({{12.5, 7.5}, {12.5, 5.5}, {19.5, 5.5}, {19.5, 12.5}, {17.5, 12.5}}));
         }},
        {1090,
         [](QPainter& p) {
             p.setPen(QPen(kWhite, 1.15, Qt::SolidLine, Qt::FlatCap));
             p.drawLine(QPointF(10.5, 5.5), QPointF(19.5, 14.5));
             p.drawLine(QPointF(19.5, 5.5), QPointF(10.5, 14.5));
         }},
    };
    for (const auto& [id, glyph] : buttons) {
        for (const bool hot : {false, true}) {
            // Only the close button (1090) turns red when hot; the others darken the header blue.
            const QColor fill = id == 1090 ? kCloseHot : kHeaderHot;
            // arg(hot ? "_hot" : "") gives button_1090.png for the normal face and
            // button_1090_hot.png for the hot one, each 30 x 20.
            items.push_back({QString("button_%1%2.png").arg(id).arg(hot ? "_hot" : ""),
                             QSize(30, 20),
                             [hot, fill, glyph](QPainter& p) {
                                 // The normal face stays transparent around the strokes; only the
                                 // hot face gets a fill.
                                 if (hot) p.fillRect(QRectF(0, 0, 30, 20), fill);
                                 glyph(p);
                             },
                             kBackdropHeader});
        }
    }
}

// A layout button's two bitmap numbers, with its grid size; first_larger merges the top-left
// (cells - 1) square into one tile.
struct Layout {
    int normal_bitmap;
    int selected_bitmap;
    int cells;  // per side
    bool first_larger;
};

// The layout drawn as tiles in a 23 x 23 square; tile sizes are whole pixels for every layout.
// The face fits the popup's 36-pixel icons unscaled.
void LayoutTiles(QPainter& p, const Layout& layout, const QColor& ink) {
    constexpr qreal kLeft = 6, kTop = 6, kWidth = 23, kHeight = 23, kGap = 1;
    const int n = layout.cells;
    // With a one-pixel gap the sizes come out whole: n = 1 gives 23, n = 2 gives (23 - 1) / 2 =
    // 11, n = 3 gives 7, n = 4 gives 5.
    const qreal tile_w = (kWidth - (n - 1) * kGap) / n;
    const qreal tile_h = (kHeight - (n - 1) * kGap) / n;
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            // Every cell of the merged block except (0, 0) is skipped, and (0, 0) is drawn
            // spanning the block.
            const bool in_large = layout.first_larger && row < n - 1 && col < n - 1;
            if (in_large && (row > 0 || col > 0)) continue;
            const int span = in_large ? n - 1 : 1;
            // For n = 3 with first_larger, the big tile is 2 * 7 + 1 = 15 pixels square at (6, 6);
            // the five remaining cells fill the right column and bottom row as 7-pixel tiles.
            const QRectF tile(kLeft + col * (tile_w + kGap), kTop + row * (tile_h + kGap),
                              span * tile_w + (span - 1) * kGap, span * tile_h + (span - 1) * kGap);
            p.drawRoundedRect(tile, 1, 1);
        }
    }
}

void AddLayoutButtons(std::vector<ArtItem>& items) {
    // Grids of 1, 4, 9 and 16 views, then 3 and 4 per side with one large tile.
    const Layout layouts[] = {{295, 294, 1, false}, {297, 296, 2, false}, {303, 300, 3, false},
                              {309, 306, 4, false}, {302, 301, 3, true},  {308, 307, 4, true}};
    for (const Layout& layout : layouts) {
        for (const bool selected : {false, true}) {
            const int number = selected ? layout.selected_bitmap : layout.normal_bitmap;
            items.push_back({QString("bitmap_%1.png").arg(number), QSize(35, 35),
                             [layout, selected](QPainter& p) {
                                 // The selected face reuses the hot tile, so its tiles are white
                                 // on blue.
                                 const auto ink = ButtonTile(p, QSizeF(35, 35), selected).first;
                                 LayoutTiles(p, layout, ink);
                             }});
        }
    }
}

// Pan and tilt arrows over live video: a dark translucent disc with a white chevron.
void AddArrowButtons(std::vector<ArtItem>& items) {
    // QPainter::rotate turns clockwise with y pointing down, so 90 points the chevron down, 180
    // left, 0 right and -90 up.
    const std::pair<int, qreal> arrows[] = {{486, 90}, {487, 180}, {488, 0}, {489, -90}};
    for (const auto& [number, angle] : arrows) {
        items.push_back({QString("bitmap_%1.png").arg(number), QSize(40, 40),
                         [angle](QPainter& p) {
                             p.setPen(QPen(QColor(255, 255, 255, 110), 1));
                             p.setBrush(QColor(0, 0, 0, 100));
                             // Radius 18.5 plus half the one-pixel pen reaches 20 + 19 = 39,
                             // keeping the ring inside the 40-pixel image.
                             p.drawEllipse(QPointF(20, 20), 18.5, 18.5);
                             p.translate(20, 20);
                             p.rotate(angle);  // drawn pointing right
                             p.setPen(QPen(kWhite, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                             p.drawPolyline(QPolygonF({{-3, -7}, {4, 0}, {-3, 7}}));
                         },
                         kBackdropVideo});
    }
}

// The disc spans 0.5 to 22.5, filling the 23 x 23 overlay images edge to edge.
void OverlayDisc(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawEllipse(QPointF(11.5, 11.5), 11, 11);
}

void AddOverlays(std::vector<ArtItem>& items) {
    items.push_back({"DevAudio.png", QSize(23, 23),
                     [](QPainter& p) {
                         OverlayDisc(p);
                         const Grid grid(p, QRectF(3.5, 3.5, 16, 16));
                         Speaker(p, kWhite, Sound::kWaves);
                     },
                     kBackdropVideo});
    items.push_back({"LocalAudio.png", QSize(23, 23),
                     [](QPainter& p) {
                         OverlayDisc(p);
                         const Grid grid(p, QRectF(3.5, 3.5, 16, 16));
                         Microphone(p, kWhite, kWhite, false);
                     },
                     kBackdropVideo});
    items.push_back({"VideoRecord.png", QSize(23, 23),
                     [](QPainter& p) {
                         p.setPen(Qt::NoPen);
                         p.setBrush(QColor(0, 0, 0, 120));
                         p.drawRoundedRect(QRectF(0, 0, 23, 23), 4, 4);
                         p.setBrush(kRed);
                         // The red dot sits in the top half; the REC text fills the strip below
                         // it.
                         p.drawEllipse(QPointF(11.5, 7.5), 4.5, 4.5);
                         StrokeText(p, "REC", QRectF(1, 14.5, 21, 6), kWhite, 1.2);
                     },
                     kBackdropVideo});
}

// The pane with nothing playing; `failed` adds a warning sign to the camera.
void StatusPane(QPainter& p, bool failed) {
    // The status panes are 640 x 360, shaded from a lighter top to a darker bottom.
    constexpr qreal kW = 640, kH = 360;
    const QColor top(48, 52, 57), bottom(30, 33, 37);
    QLinearGradient shade(0, 0, 0, kH);
    shade.setColorAt(0, top);
    shade.setColorAt(1, bottom);
    p.fillRect(QRectF(0, 0, kW, kH), shade);
    const QColor faint(72, 79, 87);
    {
        // The camera sits in a 120-pixel square, centred across and two pixels above centre (y 118
        // to 238).
        const Grid grid(p, QRectF(kW / 2 - 60, kH / 2 - 62, 120, 120));
        VideoCamera(p, faint);
        RecordMark(p, QColor(40, 44, 48), false);
    }
    if (!failed) return;
    // The sign covers x 338 to 398 and y 172 to 232, overlapping the camera's lower right.
    const QRectF sign(kW / 2 + 18, kH / 2 - 8, 60, 60);
    const QColor under(38, 41, 46);
    {
        // A margin of the background colour parts the sign from the camera.
        const Grid grid(p, sign.adjusted(-7, -7, 7, 7));
        // This outline is drawn 7 pixels larger in the background colour, for both ink and paper,
        // and the real sign is drawn after it so that it covers the middle.
        Warning(p, under, under);
    }
    // Each Grid lives only inside its braces, so it has ended before the next one is made.
    const Grid grid(p, sign);
    Warning(p, QColor(222, 150, 56), under);
}

// The playback window's pane: the status pane with a replay arrow beside the camera.
void PlaybackPane(QPainter& p, bool failed) {
    StatusPane(p, failed);
    // The arrow's box spans x 180 to 236, left of the camera, which starts at x 260.
    const Grid grid(p, QRectF(640.0 / 2 - 140, 360.0 / 2 - 40, 56, 56));
    Rotate(p, QColor(72, 79, 87));
}

void AddStatusPictures(std::vector<ArtItem>& items) {
    // Names ending in .bmp come out of Render opaque, with no alpha channel.
    items.push_back({"CameraRect.bmp", QSize(640, 360), [](QPainter& p) { StatusPane(p, false); },
                     kBackdropVideo});
    items.push_back({"CameraRect8.bmp", QSize(640, 360), [](QPainter& p) { StatusPane(p, true); },
                     kBackdropVideo});
    // The playback window's pane: idle or connecting, and failed.
    items.push_back({"CameraRectPlayback.bmp", QSize(640, 360),
                     [](QPainter& p) { PlaybackPane(p, false); }, kBackdropVideo});
    items.push_back({"CameraRectPlayback2.bmp", QSize(640, 360),
                     [](QPainter& p) { PlaybackPane(p, true); }, kBackdropVideo});
}

// Sized as the tree shows it (64 x 44), so it is drawn unscaled.
void Thumbnail(QPainter& p, bool locked) {
    // The pale fill gives the opaque .bmp a solid ground.
    p.fillRect(QRectF(0, 0, 64, 44), QColor(236, 242, 248));
    p.setPen(QPen(QColor(206, 219, 232), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, 63, 43));
    {
        // Unlocked, the camera is centred (17 + 15 = 32, half of 64); locked, it moves left to
        // make room for the padlock disc at (47, 28).
        const Grid grid(p, locked ? QRectF(9, 6, 30, 30) : QRectF(17, 7, 30, 30));
        VideoCamera(p, kBlue);
        RecordMark(p, QColor(236, 242, 248), false);
    }
    if (!locked) return;
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(47, 28), 12, 12);
    const Grid grid(p, QRectF(36, 17, 22, 22));
    Padlock(p, QColor(80, 86, 94), kWhite);
}

// Tree marks: "expand" is worn by an open group (pointing down), "collapse" by a closed one.
void TreeMark(QPainter& p, bool open) {
    // The white fill gives the opaque .bmp a white ground around the triangle.
    p.fillRect(QRectF(0, 0, 12, 12), kWhite);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawPolygon(open ? QPolygonF({{2, 3.5}, {10, 3.5}, {6, 8.5}})
                       : QPolygonF({{3.5, 2}, {3.5, 10}, {8.5, 6}}));
}

void AddTreePictures(std::vector<ArtItem>& items) {
    items.push_back(
        {"cameraThumnail.bmp", QSize(64, 44), [](QPainter& p) { Thumbnail(p, false); }});
    items.push_back(
        {"cameraThumnailLock.bmp", QSize(64, 44), [](QPainter& p) { Thumbnail(p, true); }});
    items.push_back({"expand.bmp", QSize(12, 12), [](QPainter& p) { TreeMark(p, true); }});
    items.push_back({"collapse.bmp", QSize(12, 12), [](QPainter& p) { TreeMark(p, false); }});
}

void AddAppIcon(std::vector<ArtItem>& items) {
    items.push_back({"bitmap_390.png", QSize(64, 64), [](QPainter& p) {
                         p.setPen(Qt::NoPen);
                         p.setBrush(kBlue);
                         p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
                         const Grid grid(p, QRectF(10, 10, 44, 44));
                         VideoCamera(p, kWhite);
                         RecordMark(p, kBlue, false);
                     }});
}

}  // namespace

// The order of these calls fixes the order of the items; no check is made for repeated names.
std::vector<ArtItem> Catalogue() {
    std::vector<ArtItem> items;
    AddCommandButtons(items);
    AddCaptionButtons(items);
    AddLayoutButtons(items);
    AddArrowButtons(items);
    AddOverlays(items);
    AddStatusPictures(items);
    AddTreePictures(items);
    AddAppIcon(items);
    return items;
}

QString TwinName(const QString& name) {
    const qsizetype dot = name.lastIndexOf('.');
    return name.left(dot) + "@2x" + name.mid(dot);
}

QImage Render(const ArtItem& item, int scale) {
    // The pixel size is the item size times scale, and the fill clears the new image's contents to
    // transparent.
    QImage image(item.size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter ends when the braces close, before the image is converted below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaling the painter lets every draw lambda keep working in its one-times coordinates.
        p.scale(scale, scale);
        item.draw(p);
    }
    // .bmp items are flattened to 24-bit RGB with the alpha dropped; others are converted from
    // premultiplied to straight ARGB32.
    if (item.name.endsWith(".bmp")) return image.convertToFormat(QImage::Format_RGB888);
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace ovidra::art
