/*
 * Paints one video pane of the canvas and turns its mouse and key input into canvas calls and
 * pan-tilt requests. A frame-timer thread calls TakePicture, which copies the picture into m_Image
 * under m_ImageLock and queues at most one repaint. paintEvent then runs on the GUI thread: it
 * copies what it needs of the session into a View under the canvas's host lock, draws either the
 * picture or the status placeholder, and draws the selection and edge frames last. Presses, moves
 * and releases drive selection and drag-to-move through the canvas, and hovering over a playing
 * pan-tilt camera shows four arrow buttons.
 */
#include "ui/sub_canvas.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QTransform>
#include <cstring>

#include "devices/camera.h"
#include "session/video_decoder.h"
#include "ui/canvas.h"
#include "ui/skin.h"

namespace ovidra::ui {
namespace {

const QColor kTextColour(64, 128, 255);
const QColor kSelectionColour(64, 155, 225);
const QColor kEdgeColour(64, 155, 228);
// Progress boxes use kBoxColour, except the box for the current step, which uses
// kCurrentBoxColour.
const QColor kBoxColour(0x5E, 0xB9, 0xFF);
const QColor kCurrentBoxColour(0x40, 0x9B, 0xE4);

QFont SpeedFont() {
    QFont font;
    // The described face first; any CJK-capable face keeps Chinese names readable.
    font.setFamilies({QStringLiteral("新宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    return font;
}

QRect ToQRect(const PaneRect& r) {
    return {r.x, r.y, r.w, r.h};
}

// Stretched over the area; a plain dark fill stands in for missing art.
void DrawSkin(QPainter& painter, const QRect& area, const QString& file) {
    const QPixmap pixmap = SkinPixmap(file);
    if (pixmap.isNull())
        painter.fillRect(area, QColor(24, 28, 34));
    else
        painter.drawPixmap(area, pixmap);
}

// Draws one status icon as an OVERLAY_SIDE square whose top-left corner is `at`; without the skin
// file the square is filled with `fallback`, so the state still shows.
void DrawOverlay(QPainter& painter, PanePoint at, const QString& file, const QColor& fallback) {
    const QRect area(at.x, at.y, OVERLAY_SIDE, OVERLAY_SIDE);
    const QPixmap pixmap = SkinPixmap(file);
    if (pixmap.isNull())
        painter.fillRect(area, fallback);
    else
        painter.drawPixmap(area, pixmap);
}

}  // namespace

// Uses the same skin as a camera-less pane in paintEvent and adds the 1-pixel edge; the rectangle
// is shrunk by one on the right and bottom so the outline's last column and row stay inside
// `area`.
void PaintEmptyPane(QPainter& painter, const QRect& area) {
    DrawSkin(painter, area, QStringLiteral("CameraRect.bmp"));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kEdgeColour, 1));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
}

// Builds the four hidden arrow buttons in the order left, right, up, down, which is the order
// m_Arrows and UpdateArrows rely on; each button's object name is its control id, and ArrowButton
// searches by that name.
CSubCanvas::CSubCanvas(CCanvas& canvas, int index)
    : QWidget(&canvas), m_Canvas(canvas), m_Index(index) {
    setObjectName(QStringLiteral("pane%1").arg(index));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    // Click focus lets arrow keys reach keyPressEvent once the pane is clicked; the buttons use
    // NoFocus, so clicking an arrow never takes the focus away from the pane.
    setFocusPolicy(Qt::ClickFocus);
    const int ids[4] = {ID_LEFT, ID_RIGHT, ID_UP, ID_DOWN};
    const int bitmaps[4] = {487, 488, 489, 486};
    const session::PtzDirection directions[4] = {
        session::PtzDirection::Left, session::PtzDirection::Right, session::PtzDirection::Up,
        session::PtzDirection::Down};
    for (int i = 0; i < 4; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::number(ids[i]));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(QIcon(BitmapResource(bitmaps[i])));
        button->setIconSize(QSize(ARROW_SIDE, ARROW_SIDE));
        button->setFixedSize(ARROW_SIDE, ARROW_SIDE);
        button->hide();
        const session::PtzDirection direction = directions[i];
        // The direction is captured by value, so each button keeps its own direction after the
        // loop moves on.
        connect(button, &QToolButton::clicked, this, [this, direction] { RequestPtz(direction); });
        m_Arrows[i] = button;
    }
}

// Reads the pointer under the host lock; it can be replaced or cleared as soon as the lock is
// released, so callers get only a snapshot.
session::LiveSession* CSubCanvas::Session() const {
    std::lock_guard lock(m_Canvas.m_HostLock);
    return m_Session;
}

// Linear search over the four buttons; an id that matches none gives nullptr.
QToolButton* CSubCanvas::ArrowButton(int control_id) const {
    for (QToolButton* b : m_Arrows)
        if (b->objectName().toInt() == control_id) return b;
    return nullptr;
}

// A single pane is never shrunk; otherwise the selection frame takes room only when this pane's
// session is the canvas's selected one.
PaneRect CSubCanvas::InnerRect() const {
    const PaneRect full{0, 0, width(), height()};
    if (m_SinglePane) return full;
    std::lock_guard lock(m_Canvas.m_HostLock);
    const bool selected = m_Session != nullptr && m_Session == m_Canvas.m_Selected;
    return selected ? ShrinkForSelection(full) : full;
}

// In single-pane mode the slot is recorded but the widget is not moved, so its geometry stays as
// the canvas set it.
void CSubCanvas::SetSlot(const PaneRect& rect, int position) {
    m_Rect = rect;
    m_Position = position;
    if (!m_SinglePane) setGeometry(ToQRect(rect));
}

// Forgets the previous camera's status report and its requested picture size, so the next paint
// asks for a size again; the status serial starts at the current picture count.
void CSubCanvas::ResetForCamera() {
    m_ReportedStatus = -1;
    m_ProgressStep = 0;
    m_StatusSerial = m_PictureSerial.load();
    m_RequestedSize = {};
    // Blink state sits with the picture fields, so it is changed under the same image lock that
    // TakePicture takes.
    std::lock_guard lock(m_ImageLock);
    m_BlinkCounter = 0;
    m_BlinkOn = false;
}

// Each source row starts `stride` bytes after the previous one and only width × 3 bytes are copied
// from it, so row padding is skipped: with width 100 and stride 304, bytes 300 to 303 of each row
// are left out.
bool CopyPicture(const session::Picture& picture, QImage& image) {
    if (picture.bgr == nullptr || picture.width <= 0 || picture.height <= 0) return false;
    // A new image is allocated only when the size differs; pictures of the same size reuse the
    // existing buffer.
    if (image.width() != picture.width || image.height() != picture.height)
        image = QImage(picture.width, picture.height, QImage::Format_BGR888);
    if (image.isNull()) return false;
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.bgr + static_cast<std::size_t>(y) * picture.stride,
                    static_cast<std::size_t>(picture.width) * 3);
    return true;
}

void RequestRepaint(QWidget& widget, std::atomic<bool>& pending) {
    // exchange returns the old flag: if a repaint is already queued the call does nothing, so a
    // burst of pictures yields one update.
    if (pending.exchange(true)) return;
    // The lambda runs on the widget's thread through the queued connection, so update() is never
    // called from the frame-timer thread.
    QMetaObject::invokeMethod(
        &widget,
        [&widget, &pending] {
            // The flag is cleared before update(), so a picture that arrives during the repaint
            // queues another repaint.
            pending = false;
            widget.update();
        },
        Qt::QueuedConnection);
}

// A picture with a different ticket restarts the blink count; m_BlinkOn is computed here on the
// frame-timer thread and read later by PaintPicture.
void CSubCanvas::TakePicture(const session::Picture& picture, uint64_t ticket, int blink_period) {
    {
        std::lock_guard lock(m_ImageLock);
        // Out of memory: the pane keeps its last look.
        if (!CopyPicture(picture, m_Image)) return;
        if (m_ImageTicket != ticket) m_BlinkCounter = 0;
        m_ImageTicket = ticket;
        m_BlinkOn = BlinkVisible(m_BlinkCounter++, blink_period);
        // The serial goes up for every copied picture; paintEvent compares it with m_StatusSerial
        // to tell whether the picture came after the last status report.
        ++m_PictureSerial;
    }
    // Called after the image lock is released.
    RequestRepaint(*this, m_UpdatePending);
}

void CSubCanvas::paintEvent(QPaintEvent*) {
    // View holds a copy of everything taken from the session, so the host lock is released before
    // any drawing and is never held together with m_ImageLock in this method.
    View view;
    PaneRect inner{0, 0, width(), height()};
    {
        std::lock_guard lock(m_Canvas.m_HostLock);
        session::LiveSession* s = m_Session;
        if (s != nullptr) {
            view.camera = true;
            view.ticket = m_Ticket;
            view.name = QString::fromStdString(s->Camera().Name());
            view.status = s->Status();
            // Only the low two bits are kept, so rotation is always 0 to 3.
            view.rotation = s->m_Rotation.load() & 3;
            view.bytes_per_second = s->ReceiveBytesPerSecond();
            view.recording = s->Recording();
            view.talk_back = s->m_TalkBackOn.load();
            view.device_audio = !s->m_DeviceAudioOff.load();
            view.can_pan = CanPanTilt(s->Camera().Type());
            view.selected = s == m_Canvas.m_Selected;
            if (view.selected && !m_SinglePane) inner = ShrinkForSelection(inner);
            // One conversion per picture, straight to the size it is drawn at.
            const PanePoint wanted = PictureSizeFor(view.rotation, inner.w, inner.h);
            // The size is requested from the session only when it is positive and differs from the
            // last request, so repaints at the same size do not repeat the call.
            if (wanted.x > 0 && wanted.y > 0 && !(wanted == m_RequestedSize)) {
                s->SetPictureSize(wanted.x, wanted.y);
                m_RequestedSize = wanted;
            }
        }
    }
    QPainter painter(this);
    if (!view.camera) {
        HideArrows();
        DrawSkin(painter, rect(), QStringLiteral("CameraRect.bmp"));
    } else {
        bool drawn = false;
        {
            std::lock_guard lock(m_ImageLock);
            // A picture shows when no status report has come yet, or when at least one picture was
            // taken after the report: a report at serial 10 hides pictures until serial 11
            // arrives.
            const bool newer_than_report =
                m_ReportedStatus < 0 || m_PictureSerial.load() > m_StatusSerial;
            // The ticket check keeps a picture from an earlier session off the pane.
            if (!m_Image.isNull() && m_ImageTicket == view.ticket && newer_than_report) {
                PaintPicture(painter, view, inner);
                drawn = true;
            }
        }
        if (!drawn) PaintStatus(painter, view);
    }
    // The 2-pixel selection frame is inset by one pixel, then the 1-pixel edge is drawn over the
    // outermost pixel.
    if (view.selected) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(kSelectionColour, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kEdgeColour, 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// m_ImageLock held.
void CSubCanvas::PaintPicture(QPainter& painter, const View& view, const PaneRect& inner) {
    // The picture is scaled to fill `inner`, or mapped through a rotation transform; the name and
    // speed text and the status icons are then drawn on top.
    const int sw = m_Image.width(), sh = m_Image.height();
    if (view.rotation == 0) {
        painter.drawImage(ToQRect(inner), m_Image);
    } else {
        // The parallelogram copy: the picture's upper-left, upper-right and
        // lower-left corners go to the three points of the rotation.
        const auto c = RotationCorners(view.rotation, inner);
        // The transform maps image point (x, y) to c[0] + x·(c[1]−c[0])/sw + y·(c[2]−c[0])/sh, so
        // (0,0), (sw,0) and (0,sh) land on c[0], c[1] and c[2]; with sw 640, c[0] at (10,10) and
        // c[1] at (10,650), the point x = 640 lands at (10,650).
        const QTransform t((c[1].x - c[0].x) / double(sw), (c[1].y - c[0].y) / double(sw),
                           (c[2].x - c[0].x) / double(sh), (c[2].y - c[0].y) / double(sh), c[0].x,
                           c[0].y);
        painter.save();
        // Saved and restored so the transform does not apply to the text and icons drawn next.
        painter.setTransform(t);
        painter.drawImage(QPoint(0, 0), m_Image);
        painter.restore();
    }
    // Bytes per second are shown in units of 1024 with two decimals: 2048 becomes 2.00K/s.
    const QString speed = QString::asprintf("%s  %.2fK/s", view.name.toUtf8().constData(),
                                            view.bytes_per_second / 1024.0);
    const PanePoint at = SpeedTextOrigin(view.rotation);
    painter.setFont(SpeedFont());
    painter.setPen(kTextColour);
    painter.drawText(QRect(at.x, at.y, width() - at.x, height() - at.y),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, speed);

    const int w = inner.w, h = inner.h;
    // Icon positions are computed from the inner size alone, so the inner rectangle's offset
    // inside a selected pane is added afterwards.
    const auto shift = [&](PanePoint p) { return PanePoint{p.x + inner.x, p.y + inner.y}; };
    // The recording icon shows only while m_BlinkOn is set, so it flashes at the rate TakePicture
    // computes.
    if (view.recording && m_BlinkOn)
        DrawOverlay(painter, shift(RecordIconAt(w)), QStringLiteral("VideoRecord.png"), Qt::red);
    if (view.talk_back)
        DrawOverlay(painter, shift(TalkBackIconAt(w, h)), QStringLiteral("LocalAudio.png"),
                    Qt::green);
    if (view.device_audio)
        DrawOverlay(painter, shift(DeviceAudioIconAt(w, h)), QStringLiteral("DevAudio.png"),
                    Qt::yellow);
}

// Before the painter's first report the session's own status decides.
void CSubCanvas::PaintStatus(QPainter& painter, const View& view) {
    const int status = m_ReportedStatus >= 0 ? m_ReportedStatus : view.status;
    // The failure skin depends only on a report from the status painter, never on the session's
    // own status.
    if (m_ReportedStatus == session::STATUS_VIDEO_FAILED) {
        DrawSkin(painter, rect(), QStringLiteral("CameraRect8.bmp"));
        return;
    }
    DrawSkin(painter, rect(), QStringLiteral("CameraRect.bmp"));
    // Only the connecting state draws progress boxes; the lit box is the step modulo COUNT, so the
    // highlight cycles as m_ProgressStep grows.
    if (status != session::STATUS_VIDEO_CONNECTING) return;
    const ProgressBoxes boxes = ProgressBoxGeometry(width(), height());
    const int current = m_ProgressStep % ProgressBoxes::COUNT;
    for (int i = 0; i < ProgressBoxes::COUNT; ++i)
        painter.fillRect(ToQRect(boxes.Box(i)), i == current ? kCurrentBoxColour : kBoxColour);
}

void CSubCanvas::HideArrows() {
    for (QToolButton* b : m_Arrows) b->hide();
}

// Arrows show only for a pan-tilt camera that is playing, with the cursor deep inside the pane;
// the session is checked under the host lock, and the buttons are moved only after the lock is
// released.
void CSubCanvas::UpdateArrows(QPoint cursor) {
    bool show = false;
    {
        std::lock_guard lock(m_Canvas.m_HostLock);
        session::LiveSession* s = m_Session;
        show = s != nullptr && CanPanTilt(s->Camera().Type()) &&
               s->Status() == session::STATUS_VIDEO_PLAYING &&
               CursorDeepInside(cursor.x(), cursor.y(), width(), height());
    }
    if (!show) {
        HideArrows();
        return;
    }
    // Geometry is recomputed on each call, so the arrows follow the pane's current size.
    const ArrowRects r = ArrowButtonRects(width(), height());
    const PaneRect rects[4] = {r.left, r.right, r.up, r.down};
    for (int i = 0; i < 4; ++i) {
        m_Arrows[i]->setGeometry(ToQRect(rects[i]));
        m_Arrows[i]->show();
    }
}

void CSubCanvas::RequestPtz(session::PtzDirection direction) {
    // The lock keeps m_Session from being detached between the null check and the request.
    std::lock_guard lock(m_Canvas.m_HostLock);
    if (m_Session != nullptr) m_Session->RequestPtz(direction);
}

void CSubCanvas::mousePressEvent(QMouseEvent* event) {
    // Any press on a pane closes the layout popup, whichever button is used.
    m_Canvas.HideSplitPopup();
    if (event->button() != Qt::LeftButton || !HasCamera()) return;
    m_Held = true;
    m_MoveCount = 0;
    // The grab point inside the pane; mouseMoveEvent subtracts it so that point stays under the
    // cursor.
    m_Offset = event->position().toPoint();
    m_Canvas.OnPanePressed(this);
}

void CSubCanvas::mouseMoveEvent(QMouseEvent* event) {
    // Runs on every move, with or without a button, since mouse tracking is on.
    UpdateArrows(event->position().toPoint());
    if (!m_Held || !(event->buttons() & Qt::LeftButton)) return;
    // The fourth move with the button held starts a drag; a single pane never drags, and raise()
    // puts the dragged pane above its siblings.
    if (++m_MoveCount >= 4 && !m_Dragging && !m_SinglePane) {
        m_Dragging = true;
        raise();
    }
    if (!m_Dragging) return;
    const QPoint in_canvas = mapTo(&m_Canvas, event->position().toPoint()) - m_Offset;
    // Clamped so the pane stays inside the canvas.
    const PanePoint p = KeepInside(in_canvas.x(), in_canvas.y(), width(), height(),
                                   m_Canvas.width(), m_Canvas.height());
    move(p.x, p.y);
}

void CSubCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Captured before the reset; only a drag reports a drop, since the press was already reported
    // to the canvas.
    const bool dragged = m_Dragging;
    m_Held = false;
    m_MoveCount = 0;
    m_Dragging = false;
    if (dragged) m_Canvas.OnPaneDropped(this, event->globalPosition().toPoint());
}

void CSubCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !HasCamera()) return;
    // Clearing the hold keeps moves after a double-click from starting a drag.
    m_Held = false;
    m_MoveCount = 0;
    m_Canvas.OnPaneDoubleClicked(this);
}

void CSubCanvas::leaveEvent(QEvent*) {
    HideArrows();
}

bool CSubCanvas::event(QEvent* event) {
    // Keep Enter, Escape and Alt+F4 from reaching shortcuts and the dialog.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
            key->key() == Qt::Key_Escape ||
            (key->key() == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier))) {
            // Accepting the override makes Qt deliver these keys as key presses to keyPressEvent,
            // which swallows them.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void CSubCanvas::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
            RequestPtz(session::PtzDirection::Left);
            break;
        case Qt::Key_Right:
            RequestPtz(session::PtzDirection::Right);
            break;
        case Qt::Key_Up:
            RequestPtz(session::PtzDirection::Up);
            break;
        case Qt::Key_Down:
            RequestPtz(session::PtzDirection::Down);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            break;  // swallowed
        case Qt::Key_F4:
            // Alt+F4 is swallowed; F4 alone falls through to the default handling.
            if (event->modifiers() & Qt::AltModifier) break;
            [[fallthrough]];
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    // Reached only by the handled keys; any other key has already returned after the base class
    // handled it.
    event->accept();
}

}  // namespace ovidra::ui
