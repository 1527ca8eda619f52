// The symbols the app's pictures are made of. Each is drawn in a 24 x 24 grid
// (origin top-left); Grid() maps that grid onto a target square so one shape
// serves a 23-pixel overlay, a 50 x 40 button and a 640 x 360 pane alike.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace ovidra::art {

inline const QColor kBlue(64, 155, 228);
inline const QColor kWhite(255, 255, 255);
inline const QColor kRed(232, 62, 52);

// Maps the 24-unit grid onto `square` (its shorter side) for the life of the object.
class Grid {
public:
    Grid(QPainter& painter, const QRectF& square);
    ~Grid();
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

private:
    QPainter& m_Painter;
};

enum class Sound { kPlain, kWaves, kMuted };

// `paper` is the colour under the glyph: cut-outs (lens, keyhole, the gap
// beside a slash) are painted with it.
void Speaker(QPainter& p, const QColor& ink, Sound sound);
void Microphone(QPainter& p, const QColor& ink, const QColor& paper, bool muted);
void Padlock(QPainter& p, const QColor& ink, const QColor& paper);
void PageArrows(QPainter& p, const QColor& ink, bool up);
void FourTiles(QPainter& p, const QColor& ink);
void PhotoCamera(QPainter& p, const QColor& ink, const QColor& paper);
void Power(QPainter& p, const QColor& ink);
void VideoCamera(QPainter& p, const QColor& ink);
// On the body of VideoCamera: a red dot while recording, else an empty ring.
void RecordMark(QPainter& p, const QColor& paper, bool recording);
void Badge(QPainter& p, const QColor& ink, const QString& letters);
void Rotate(QPainter& p, const QColor& ink);
void Bell(QPainter& p, const QColor& ink);
void Warning(QPainter& p, const QColor& ink, const QColor& mark);

// Capital letters from strokes (only C D E H L R S), so the pictures do not
// depend on the fonts of the building machine. `box` height sets the size;
// the text is centred in it.
void StrokeText(QPainter& p, const QString& letters, const QRectF& box, const QColor& ink,
                qreal stroke);

}  // namespace ovidra::art
