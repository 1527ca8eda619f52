/*
 * Draws live camera sessions on a fixed grid of tiles. VideoWall creates columns × rows tiles
 * once. PlaceCamera gives a session the first free tile and stores the tile's index in the
 * session's pane slot, which PresentPicture later uses to route decoded pictures. A tile copies
 * each picture into its own image under a mutex, so the decoding thread and painting never touch
 * the image at the same time. It also keeps at most one queued repaint pending. A half-second
 * timer repaints tiles whose session is not playing, so status text changes appear without any
 * frames.
 */
#include "ui/video_wall.h"

#include <QGridLayout>
#include <QMetaObject>
#include <QPainter>
#include <QTimer>
#include <cstring>

#include "devices/camera.h"
#include "session/video_decoder.h"

namespace ovidra::ui {

VideoTile::VideoTile(QWidget* parent) : QWidget(parent) {
    setMinimumSize(160, 90);
    // Opaque painting is correct because paintEvent fills the whole rect before drawing anything
    // else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The status picture changes without frames (connecting, failed).
    auto* repaint = new QTimer(this);
    connect(repaint, &QTimer::timeout, this, [this] {
        // m_Session is an atomic pointer, read with load() because Attach may change it while the
        // timer runs.
        session::LiveSession* s = m_Session.load();
        if (s == nullptr || s->Status() != session::STATUS_VIDEO_PLAYING) update();
    });
    repaint->start(500);
}

void VideoTile::Attach(session::LiveSession* session) {
    m_Session = session;
    {
        std::lock_guard lock(m_ImageLock);
        // Dropping the old image means the tile shows only its background until the new session's
        // first picture, not the previous camera's last frame.
        m_Image = QImage();
    }
    // The repaint is queued so Attach can be called off the GUI thread and the repaint still runs
    // on the tile's thread.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void VideoTile::TakePicture(const session::Picture& picture) {
    {
        std::lock_guard lock(m_ImageLock);
        // The image is only reallocated when the size changes; a steady 1920×1080 stream reuses
        // one buffer.
        if (m_Image.width() != picture.width || m_Image.height() != picture.height)
            m_Image = QImage(picture.width, picture.height, QImage::Format_BGR888);
        // Rows are copied one at a time because the source stride may be larger than width × 3.
        // Each copy takes exactly width × 3 bytes; for example, width 1280 copies 3840 bytes from
        // rows that are stride bytes apart.
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(m_Image.scanLine(y),
                        picture.bgr + static_cast<std::size_t>(y) * picture.stride,
                        static_cast<std::size_t>(picture.width) * 3);
    }
    // One repaint in flight at a time, however fast pictures come.
    if (!m_UpdatePending.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The flag is cleared before update(), so a picture that arrives meanwhile can
                // queue the next repaint.
                m_UpdatePending = false;
                update();
            },
            Qt::QueuedConnection);
}

void VideoTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(24, 28, 34));
    // The session is loaded once, so the image check, the caption and the status text all use the
    // same pointer during this paint.
    session::LiveSession* s = m_Session.load();
    {
        std::lock_guard lock(m_ImageLock);
        if (s != nullptr && !m_Image.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(rect(), m_Image);
        }
    }
    painter.setPen(QColor(190, 200, 210));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (s == nullptr) return;
    const int status = s->Status();
    QString text = QString::fromStdString(s->Camera().Name());
    // The rate is shown in KiB/s with two decimals; for example, 153600 bytes per second shows as
    // 150.00K/s.
    if (status == session::STATUS_VIDEO_PLAYING)
        text += QString("  %1K/s").arg(s->ReceiveBytesPerSecond() / 1024.0, 0, 'f', 2);
    // A dark strip along the bottom keeps the caption readable on any picture.
    const QRect strip(0, height() - 20, width(), 20);
    painter.fillRect(strip, QColor(0, 0, 0, 140));
    painter.setPen(Qt::white);
    painter.drawText(strip.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    if (status == session::STATUS_VIDEO_CONNECTING || status == session::STATUS_VIDEO_FAILED) {
        painter.drawText(rect(), Qt::AlignCenter,
                         status == session::STATUS_VIDEO_CONNECTING ? "Connecting…" : "Failed");
    }
}

VideoWall::VideoWall(int columns, int rows, QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            m_Tiles.push_back(new VideoTile(this));
            grid->addWidget(m_Tiles.back(), r, c);
        }
}

// Returns true if the session already has a tile or gets the first free one, and false when every
// tile is taken. The lock stops two callers from claiming the same free tile.
bool VideoWall::PlaceCamera(session::LiveSession& session) {
    std::lock_guard lock(m_Lock);
    for (VideoTile* tile : m_Tiles)
        if (tile->Session() == &session) return true;
    for (std::size_t i = 0; i < m_Tiles.size(); ++i) {
        if (m_Tiles[i]->Session() != nullptr) continue;
        m_Tiles[i]->Attach(&session);
        // The page is always 0 here, because this wall has a single page of tiles.
        session.m_PanePage = 0;
        session.m_PaneSlot = static_cast<int>(i);
        return true;
    }
    return false;
}

// Clears every tile that shows the session, then sets page and slot to -1, which IsOnCurrentPage
// and PresentPicture treat as not placed.
void VideoWall::DetachCamera(session::LiveSession& session) {
    std::lock_guard lock(m_Lock);
    for (VideoTile* tile : m_Tiles)
        if (tile->Session() == &session) tile->Attach(nullptr);
    session.m_PanePage = -1;
    session.m_PaneSlot = -1;
}

bool VideoWall::IsOnCurrentPage(const session::LiveSession& session) const {
    return session.m_PaneSlot >= 0;
}

void VideoWall::PresentPicture(session::LiveSession& session, const session::Picture& picture) {
    // The bounds check silently drops pictures for a detached session, whose slot is -1.
    const int slot = session.m_PaneSlot;
    if (slot >= 0 && slot < static_cast<int>(m_Tiles.size())) m_Tiles[slot]->TakePicture(picture);
}

}  // namespace ovidra::ui
