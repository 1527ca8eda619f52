/*
 * Shows one video pane whose look follows a playback state: a decoded picture while playing, a
 * failure picture, or an idle picture. While connecting, the idle picture carries a row of
 * progress bars whose highlighted bar moves with a timer. TakePicture copies each picture into the
 * off-screen image under m_ImageLock and then asks for a repaint; paintEvent reads that image
 * under the same lock. SetState starts the animation timer on entering the connecting state and
 * stops it on any other state.
 */
#include "ui/playbk_canvas.h"

#include <QPainter>

#include "playback/playback_session.h"
#include "ui/skin.h"
#include "ui/sub_canvas.h"

namespace ovidra::ui {
namespace {

const QColor kBarColour(94, 185, 255);
const QColor kCurrentBarColour(64, 155, 228);

// Stretches the named skin picture over the area, or fills the area with a dark grey when the
// picture cannot be loaded.
void DrawPicture(QPainter& painter, const QRect& area, const char* file) {
    const QPixmap pixmap = SkinPixmap(QString::fromLatin1(file));
    if (pixmap.isNull())
        painter.fillRect(area, QColor(24, 28, 34));
    else
        painter.drawPixmap(area, pixmap);
}

}  // namespace

// Integer steps, e.g. for a 300 × 200 pane: x0 60, top 160, width (180 - 40) / 6 = 23, height 10.
// For 640 × 480 the width would be 57 and the height 24, so the clamp below applies.
ProgressBoxes PlaybackBarGeometry(int w, int h) {
    ProgressBoxes bars;
    bars.x0 = w / 5;
    bars.top = h / 5 * 4;
    bars.box_width = (w / 5 * 3 - 40) / 6;
    bars.box_height = h / 20;
    // Large panes get fixed 30 × 15 bars starting 110 px left of the centre, e.g. x0 = 320 - 110 =
    // 210 for a 640-wide pane.
    if (bars.box_width > 30 || bars.box_height >= 16) {
        bars.x0 = w / 2 - 110;
        bars.box_width = 30;
        bars.box_height = 15;
    }
    return bars;
}

CPlaybkCanvas::CPlaybkCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName("CPlaybkCanvas");
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_Image = QImage(OFFSCREEN_WIDTH, OFFSCREEN_HEIGHT, QImage::Format_BGR888);
    // A failed allocation leaves a null image; Usable() then reports false.
    m_Usable = !m_Image.isNull();
    if (m_Usable) m_Image.fill(Qt::black);
    m_Animation.setInterval(kPlaybackAnimationMs);
    // Each tick moves the highlight one bar along and repaints.
    connect(&m_Animation, &QTimer::timeout, this, [this] {
        ++m_Step;
        update();
    });
}

void CPlaybkCanvas::SetState(int state) {
    m_State = state;
    if (state == playback::STATUS_VIDEO_CONNECTING) {
        // The isActive check keeps a repeated connecting state from restarting the timer's
        // interval.
        if (!m_Animation.isActive()) m_Animation.start();
    } else {
        m_Animation.stop();
    }
    update();
}

void CPlaybkCanvas::TakePicture(const session::Picture& picture) {
    {
        std::lock_guard lock(m_ImageLock);
        // On a failed copy no repaint is asked for. The lock covers only the copy, so
        // RequestRepaint runs outside it.
        if (!CopyPicture(picture, m_Image)) return;
    }
    RequestRepaint(*this, m_UpdatePending);
}

QImage CPlaybkCanvas::LastPicture() const {
    std::lock_guard lock(m_ImageLock);
    // copy() makes a deep copy while the lock is held, so the caller's image stays unchanged when
    // later pictures overwrite m_Image.
    return m_Image.copy();
}

void CPlaybkCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    switch (m_State) {
        case playback::STATUS_VIDEO_PLAYING: {
            // Held while drawing, because TakePicture writes m_Image under this lock.
            std::lock_guard lock(m_ImageLock);
            painter.drawImage(rect(), m_Image);
            return;
        }
        case playback::STATUS_VIDEO_FAILED:
            DrawPicture(painter, rect(), kPlaybackFailedPicture);
            return;
        case playback::STATUS_VIDEO_CONNECTING: {
            DrawPicture(painter, rect(), kPlaybackIdlePicture);
            const ProgressBoxes bars = PlaybackBarGeometry(width(), height());
            for (int i = 0; i < ProgressBoxes::COUNT; ++i) {
                const PaneRect bar = bars.Box(i);
                // The lit bar is m_Step modulo COUNT. For example, with a COUNT of 6, step 7
                // lights bar 1.
                painter.fillRect(QRect(bar.x, bar.y, bar.w, bar.h),
                                 i == m_Step % ProgressBoxes::COUNT ? kCurrentBarColour
                                                                    : kBarColour);
            }
            return;
        }
        default:
            DrawPicture(painter, rect(), kPlaybackIdlePicture);
            return;
    }
}

}  // namespace ovidra::ui
