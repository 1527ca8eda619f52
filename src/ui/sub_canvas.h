// One video pane of the canvas. It paints on the GUI thread only: the frame
// timer hands it the newest picture (copied once into the pane's own image),
// the status painter its placeholder state, both through the canvas.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "session/live_session.h"
#include "ui/pane_layout.h"

class QPainter;
class QToolButton;

namespace ovidra::ui {

class CCanvas;

// How a pane without a camera looks, drawn over `area`.
void PaintEmptyPane(QPainter& painter, const QRect& area);

// Copies a decoded picture into `image`, made anew only when the size
// changes; false (the image unchanged) when the picture is empty or the
// image cannot be made.
bool CopyPicture(const session::Picture& picture, QImage& image);
// Any thread: one repaint of `widget` in flight at a time, however fast
// pictures come; `pending` belongs to the widget.
void RequestRepaint(QWidget& widget, std::atomic<bool>& pending);

class CSubCanvas : public QWidget {
    Q_OBJECT
public:
    // Arrow buttons by control id and the request each one sets.
    static constexpr int ID_LEFT = 1258;
    static constexpr int ID_RIGHT = 1260;
    static constexpr int ID_UP = 1259;
    static constexpr int ID_DOWN = 1256;

    CSubCanvas(CCanvas& canvas, int index);

    int Index() const { return m_Index; }
    session::LiveSession* Session() const;  // any thread; a snapshot
    bool HasCamera() const { return Session() != nullptr; }
    // The slot rectangle in the canvas and the slot index it shows at.
    PaneRect Rect() const { return m_Rect; }
    int PositionIndex() const { return m_Position; }
    // Drawing area in pane coordinates: shrunk inside the selection frame.
    PaneRect InnerRect() const;
    bool IsSinglePane() const { return m_SinglePane; }
    bool IsDragging() const { return m_Dragging; }
    int HeldMoves() const { return m_MoveCount; }
    QToolButton* ArrowButton(int control_id) const;

    // Frame timer thread: copies the picture and asks for one repaint.
    void TakePicture(const session::Picture& picture, uint64_t ticket, int blink_period);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class CCanvas;

    // What paint needs of the session, read under the canvas's host lock.
    struct View {
        bool camera = false;
        uint64_t ticket = 0;
        QString name;
        int status = 0;
        int rotation = 0;
        double bytes_per_second = 0;
        bool recording = false;
        bool talk_back = false;
        bool device_audio = false;
        bool can_pan = false;
        bool selected = false;
    };

    void SetSlot(const PaneRect& rect, int position);  // moves the widget there
    void ResetForCamera();                             // GUI thread, host lock held
    void UpdateArrows(QPoint cursor);
    void HideArrows();
    void RequestPtz(session::PtzDirection direction);
    void PaintPicture(QPainter& painter, const View& view, const PaneRect& inner);
    void PaintStatus(QPainter& painter, const View& view);

    CCanvas& m_Canvas;
    const int m_Index;

    // Guarded by the canvas's host lock; written on the GUI thread and by a
    // detach from a session's thread.
    session::LiveSession* m_Session = nullptr;
    uint64_t m_Ticket = 0;
    PanePoint m_RequestedSize;  // picture size last asked of the session

    // GUI thread.
    PaneRect m_Rect;
    int m_Position = 0;
    bool m_SinglePane = false;
    bool m_Held = false;
    int m_MoveCount = 0;
    bool m_Dragging = false;
    QPoint m_Offset;
    // The status painter's last report for this camera and the picture
    // serial it came after: whichever of report and picture is newer shows.
    int m_ReportedStatus = -1;
    int m_ProgressStep = 0;
    uint64_t m_StatusSerial = 0;
    std::array<QToolButton*, 4> m_Arrows{};  // left, right, up, down

    std::mutex m_ImageLock;  // guards the picture fields below
    QImage m_Image;
    uint64_t m_ImageTicket = 0;
    uint64_t m_BlinkCounter = 0;
    bool m_BlinkOn = false;
    std::atomic<uint64_t> m_PictureSerial{0};  // counts pictures taken
    std::atomic<bool> m_UpdatePending{false};
};

}  // namespace ovidra::ui
