/*
 * Draws the header's glyphs with a QPainter in 24-unit grid coordinates, using a few private
 * helpers that turn paths into strokes, fills or dots. Most glyphs set the painter's pen and brush
 * and leave them changed. Grid's constructor saves the painter and its destructor restores it,
 * which undoes those changes along with the grid transform. Cut-outs are made by painting the
 * paper colour over ink, so the order of calls inside each glyph decides what shows. Badge's text
 * comes from StrokeText, which strokes paths built by Letter instead of using fonts.
 */
#include "art_glyphs.h"

#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace ovidra::art {
namespace {

// Round caps and joins keep stroke ends and corners rounded at any scale.
QPen Stroke(const QColor& ink, qreal width) {
    return QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void Outline(QPainter& p, const QPainterPath& path, const QColor& ink, qreal width) {
    p.setPen(Stroke(ink, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// Filled with a thin pen of the same colour so the corners come out softly rounded.
void Solid(QPainter& p, const QPainterPath& path, const QColor& ink) {
    // The 0.8-unit pen extends the fill by 0.4 units beyond its edge, and that margin is what
    // rounds the corners.
    p.setPen(Stroke(ink, 0.8));
    p.setBrush(ink);
    p.drawPath(path);
}

void Dot(QPainter& p, QPointF centre, qreal radius, const QColor& ink) {
    // With no pen the disc is exactly `radius` in size, so stacked discs of shrinking radius make
    // clean rings.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(centre, radius, radius);
}

// Angles are in degrees, counter-clockwise from 3 o'clock, and a negative span runs clockwise.
// arcMoveTo sets the start first, so arcTo adds no connecting line from an earlier current
// position.
QPainterPath Arc(QPointF centre, qreal radius, qreal from_deg, qreal span_deg) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    path.arcMoveTo(box, from_deg);
    path.arcTo(box, from_deg, span_deg);
    return path;
}

QPainterPath Polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    return path;
}

// Letters on a 4 x 6 cell, drawn as open strokes.
QPainterPath Letter(QChar letter) {
    QPainterPath path;
    // Any character outside the seven cases returns an empty path, so it draws nothing but still
    // takes a cell in StrokeText.
    switch (letter.unicode()) {
        case 'C': {
            // The ellipse is 4.4 wide, but the 96° opening on the right cuts away its widest part.
            // The ends stop near x = 2.2 + 2.2·cos 48° ≈ 3.67, inside the 4-unit cell.
            const QRectF box(0, 0, 4.4, 6);
            path.arcMoveTo(box, 48);
            path.arcTo(box, 48, 264);
            return path;
        }
        case 'D':
            path.moveTo(0, 0);
            path.lineTo(1.5, 0);
            path.cubicTo(3.4, 0, 4, 1.6, 4, 3);
            path.cubicTo(4, 4.4, 3.4, 6, 1.5, 6);
            path.lineTo(0, 6);
            path.closeSubpath();
            return path;
        case 'E':
            path = Polyline({{4, 0}, {0, 0}, {0, 6}, {4, 6}});
            path.moveTo(0, 3);
            path.lineTo(3.2, 3);
            return path;
        case 'H':
            path = Polyline({{0, 0}, {0, 6}});
            path.moveTo(4, 0);
            path.lineTo(4, 6);
            path.moveTo(0, 3);
            path.lineTo(4, 3);
            return path;
        case 'L':
            return Polyline({{0, 0}, {0, 6}, {4, 6}});
        case 'R':
            path.moveTo(0, 6);
            path.lineTo(0, 0);
            path.lineTo(2.3, 0);
            // The bowl bulges to x ≈ 3.7 and returns at y 3.1. The leg starts at x 2.1 on that
            // line, so it joins the bowl rather than the stem.
            path.cubicTo(4.2, 0, 4.2, 3.1, 2.3, 3.1);
            path.lineTo(0, 3.1);
            path.moveTo(2.1, 3.1);
            path.lineTo(4, 6);
            return path;
        case 'S':
            path.moveTo(3.8, 1.0);
            path.cubicTo(3.2, 0.1, 2.5, 0, 2.0, 0);
            path.cubicTo(0.9, 0, 0.2, 0.6, 0.2, 1.5);
            path.cubicTo(0.2, 3.4, 3.9, 2.5, 3.9, 4.5);
            path.cubicTo(3.9, 5.4, 3.1, 6, 2.0, 6);
            path.cubicTo(1.2, 6, 0.5, 5.7, 0.1, 5.0);
            return path;
        default:
            return path;
    }
}

}  // namespace

// Example: a 50 x 40 button gives side 40, origin (5, 0) and scale 40/24 ≈ 1.67, so grid point
// (12, 12) lands at (25, 20), the button's centre.
Grid::Grid(QPainter& painter, const QRectF& square) : m_Painter(painter) {
    const qreal side = std::min(square.width(), square.height());
    m_Painter.save();
    m_Painter.translate(square.center().x() - side / 2, square.center().y() - side / 2);
    m_Painter.scale(side / 24, side / 24);
}

Grid::~Grid() {
    m_Painter.restore();
}

void Speaker(QPainter& p, const QColor& ink, Sound sound) {
    // The save and restore keep the kPlain shift from carrying into later drawing.
    p.save();
    // The bare speaker is narrower; keep it centred.
    if (sound == Sound::kPlain) p.translate(4.5, 0);
    QPainterPath body;
    // Body: a block from x 3 to 7 and a cone reaching full height at x 12.5. Both the waves and
    // the cross lie right of x 12.5.
    body.addPolygon(QPolygonF({{3, 9}, {7, 9}, {12.5, 4.5}, {12.5, 19.5}, {7, 15}, {3, 15}}));
    body.closeSubpath();
    Solid(p, body, ink);
    if (sound == Sound::kWaves) {
        Outline(p, Arc({12.5, 12}, 4.3, -42, 84), ink, 2);
        Outline(p, Arc({12.5, 12}, 8.2, -46, 92), ink, 2);
    } else if (sound == Sound::kMuted) {
        QPainterPath cross = Polyline({{15.8, 9}, {21.5, 14.7}});
        cross.moveTo(21.5, 9);
        cross.lineTo(15.8, 14.7);
        Outline(p, cross, ink, 2);
    }
    p.restore();
}

void Microphone(QPainter& p, const QColor& ink, const QColor& paper, bool muted) {
    QPainterPath capsule;
    // A corner radius of 3.5 is half the 7-unit width, so the capsule has fully round ends.
    capsule.addRoundedRect(QRectF(8.5, 2.5, 7, 12), 3.5, 3.5);
    Solid(p, capsule, ink);
    // From 180°, a 180° span runs left, down through (12, 17.7) and up to the right, making a U
    // under the capsule. The stem starts at that lowest point.
    QPainterPath holder = Arc({12, 11.5}, 6.2, 180, 180);
    holder.moveTo(12, 17.7);
    holder.lineTo(12, 21);
    holder.moveTo(8.5, 21);
    holder.lineTo(15.5, 21);
    Outline(p, holder, ink, 2);
    if (muted) {
        const QPainterPath slash = Polyline({{4.5, 3.5}, {19.5, 20.5}});
        // The 5-wide paper stroke clears a 1.5-unit gap on each side of the 2-wide ink slash drawn
        // over it.
        Outline(p, slash, paper, 5);
        Outline(p, slash, ink, 2);
    }
}

void Padlock(QPainter& p, const QColor& ink, const QColor& paper) {
    QPainterPath shackle;
    shackle.moveTo(8, 11);
    shackle.lineTo(8, 8);
    // From (8, 8), a -180° span runs clockwise over the top to (16, 8). Both legs end at y 11,
    // below the body's top at 10.5, so no gap shows.
    shackle.arcTo(QRectF(8, 4, 8, 8), 180, -180);
    shackle.lineTo(16, 11);
    Outline(p, shackle, ink, 2.2);
    QPainterPath body;
    body.addRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
    Solid(p, body, ink);
    Dot(p, {12, 14.8}, 1.7, paper);
    // Dot left the pen at NoPen, so the slot is filled without an outline; a pen change before
    // this line would alter its edge.
    p.setBrush(paper);
    p.drawRect(QRectF(11.2, 15, 1.6, 3.3));
}

void PageArrows(QPainter& p, const QColor& ink, bool up) {
    p.save();
    if (!up) {
        // Mirrors about y = 12, so the down variant is the up one flipped: (x, 4.5) lands on (x,
        // 19.5).
        p.translate(0, 24);
        p.scale(1, -1);
    }
    QPainterPath path = Polyline({{6, 4.5}, {18, 4.5}});
    path.moveTo(6, 13);
    path.lineTo(12, 7.5);
    path.lineTo(18, 13);
    path.moveTo(6, 19.5);
    path.lineTo(12, 14);
    path.lineTo(18, 19.5);
    Outline(p, path, ink, 2.2);
    p.restore();
}

void FourTiles(QPainter& p, const QColor& ink) {
    // The 8.75 x 6.75 tiles have a 1.5 gap between them, with margins of 2.5 at the sides and 4.5
    // at top and bottom, so the block is centred.
    for (const qreal x : {2.5, 12.75}) {
        for (const qreal y : {4.5, 12.75}) {
            QPainterPath tile;
            tile.addRoundedRect(QRectF(x, y, 8.75, 6.75), 1.4, 1.4);
            Solid(p, tile, ink);
        }
    }
}

void PhotoCamera(QPainter& p, const QColor& ink, const QColor& paper) {
    QPainterPath body;
    body.addRoundedRect(QRectF(2.5, 7, 19, 13), 2.5, 2.5);
    body.addPolygon(QPolygonF({{7.5, 7.5}, {9.3, 4}, {14.7, 4}, {16.5, 7.5}}));
    // The trapezoid overlaps the body between y 7 and 7.5. With the default odd-even rule that
    // overlap would be left empty; winding fills it.
    body.setFillRule(Qt::WindingFill);
    Solid(p, body, ink);
    // A paper disc of radius 4.4 under an ink disc of 2.6 leaves a 1.8-wide paper ring as the
    // lens.
    Dot(p, {12, 13.5}, 4.4, paper);
    Dot(p, {12, 13.5}, 2.6, ink);
    Dot(p, {18.4, 9.7}, 0.95, paper);
}

void Power(QPainter& p, const QColor& ink) {
    // The arc ends at 125 + 290 = 415°, i.e. 55°, leaving a 70° opening centred on the top. The
    // stem from (12, 3) to (12, 12) passes through it.
    QPainterPath path = Arc({12, 13}, 7.5, 125, 290);
    path.moveTo(12, 3);
    path.lineTo(12, 12);
    Outline(p, path, ink, 2.2);
}

void VideoCamera(QPainter& p, const QColor& ink) {
    QPainterPath body;
    body.addRoundedRect(QRectF(2, 6.5, 13.5, 11), 2.2, 2.2);
    body.addPolygon(QPolygonF({{16.5, 10.5}, {22, 7.2}, {22, 16.8}, {16.5, 13.5}}));
    body.closeSubpath();
    body.setFillRule(Qt::WindingFill);
    Solid(p, body, ink);
}

void RecordMark(QPainter& p, const QColor& paper, bool recording) {
    // This is the centre of VideoCamera's body rectangle, which spans x 2 to 15.5 and y 6.5 to
    // 17.5.
    const QPointF centre(8.75, 12);
    if (recording) {
        // A red disc of 2.8 over a paper disc of 3.7 leaves a 0.9 paper rim between the red and
        // the ink body.
        Dot(p, centre, 3.7, paper);
        Dot(p, centre, 2.8, kRed);
        return;
    }
    p.setPen(Stroke(paper, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 2.6, 2.6);
}

void Badge(QPainter& p, const QColor& ink, const QString& letters) {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(1.5, 5, 21, 14), 3, 3);
    Outline(p, frame, ink, 1.8);
    // The 7.4-high box gives StrokeText a scale of about 1.23, and the 1.7 stroke is measured in
    // grid units.
    StrokeText(p, letters, QRectF(1.5, 8.3, 21, 7.4), ink, 1.7);
}

void Rotate(QPainter& p, const QColor& ink) {
    // Clockwise, as each step turns the picture: from the top round to the left side.
    const QPointF centre(12, 12.5);
    const qreal radius = 8;
    const qreal from_deg = 90;
    const qreal span_deg = -270;
    Outline(p, Arc(centre, radius, from_deg, span_deg), ink, 2.2);
    // Arrow head at the end of the arc, along its direction of travel.
    const qreal end = (from_deg + span_deg) * std::numbers::pi / 180;
    // end is -180°, so base = (12 + 8·cos(-π), 12.5 - 8·sin(-π)) = (4, 12.5). The y term is
    // subtracted because screen y grows downward.
    const QPointF base(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
    // For a clockwise span the direction of travel is (sin, cos) of the end angle, here (0, -1),
    // straight up; across is that turned a quarter, (-1, 0).
    const QPointF along = QPointF(std::sin(end), std::cos(end)) * (span_deg < 0 ? 1 : -1);
    const QPointF across(along.y(), -along.x());
    QPainterPath head;
    // The tip is 3.8 ahead at (4, 8.7), and the back corners are 3.6 to each side and 0.4 behind,
    // at (0.4, 12.9) and (7.6, 12.9).
    head.addPolygon(QPolygonF({base + along * 3.8, base + across * 3.6 - along * 0.4,
                               base - across * 3.6 - along * 0.4}));
    head.closeSubpath();
    Solid(p, head, ink);
    QPainterPath screen;
    // A 4.8-unit square centred on (12, 12.5), the arc's centre.
    screen.addRoundedRect(QRectF(9.6, 10.1, 4.8, 4.8), 1, 1);
    Solid(p, screen, ink);
}

void Bell(QPainter& p, const QColor& ink) {
    QPainterPath body;
    body.moveTo(4.5, 18);
    body.lineTo(19.5, 18);
    body.lineTo(17.8, 15.8);
    body.lineTo(17.8, 11);
    body.cubicTo(17.8, 7.6, 15.3, 5.2, 12, 5.2);
    body.cubicTo(8.7, 5.2, 6.2, 7.6, 6.2, 11);
    body.lineTo(6.2, 15.8);
    body.closeSubpath();
    Solid(p, body, ink);
    Dot(p, {12, 4.2}, 1.4, ink);
    Dot(p, {12, 19.6}, 2.1, ink);
}

void Warning(QPainter& p, const QColor& ink, const QColor& mark) {
    QPainterPath triangle;
    triangle.addPolygon(QPolygonF({{12, 3.2}, {22, 20.5}, {2, 20.5}}));
    triangle.closeSubpath();
    // Like Solid but with a 2.4-wide round-joined pen, which rounds the sharp corners of the
    // triangle more.
    p.setPen(Stroke(ink, 2.4));
    p.setBrush(ink);
    p.drawPath(triangle);
    Outline(p, Polyline({{12, 9}, {12, 14.3}}), mark, 2.3);
    Dot(p, {12, 17.5}, 1.3, mark);
}

void StrokeText(QPainter& p, const QString& letters, const QRectF& box, const QColor& ink,
                qreal stroke) {
    constexpr qreal kCell = 4;
    constexpr qreal kGap = 1.9;
    // Letters are 6 units tall, so the box height sets the scale. For "HD" in a 7.4-high box:
    // scale ≈ 1.23, width = (2·4 + 1·1.9)·1.23 ≈ 12.2.
    const qreal scale = box.height() / 6;
    const qreal width = (letters.size() * kCell + (letters.size() - 1) * kGap) * scale;
    p.save();
    p.translate(box.center().x() - width / 2, box.top());
    p.scale(scale, scale);
    // The pen is divided by scale so the stroke is `stroke` wide after the painter's scaling.
    p.setPen(Stroke(ink, stroke / scale));
    p.setBrush(Qt::NoBrush);
    for (const QChar letter : letters) {
        p.drawPath(Letter(letter));
        p.translate(kCell + kGap, 0);
    }
    p.restore();
}

}  // namespace ovidra::art
