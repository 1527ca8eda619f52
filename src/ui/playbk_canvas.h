// CPlaybkCanvas: the playback window's video pane. It paints on the GUI
// thread only: the frame timer hands it each picture (copied once into the
// pane's image), and the playback state decides what shows: the idle
// picture, the connecting bars moving every 300 ms, the failure picture, or
// the newest picture stretched over the pane.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "session/video_decoder.h"
#include "ui/pane_layout.h"

namespace ovidra::ui {

inline constexpr char kPlaybackIdlePicture[] = "CameraRectPlayback.bmp";
inline constexpr char kPlaybackFailedPicture[] = "CameraRectPlayback2.bmp";
inline constexpr int kPlaybackAnimationMs = 300;

// The six connecting bars of a w × h pane.
ProgressBoxes PlaybackBarGeometry(int w, int h);

class CPlaybkCanvas : public QWidget {
    Q_OBJECT
public:
    // Off-screen size of the pane's picture before the first one arrives.
    static constexpr int OFFSCREEN_WIDTH = 1280;
    static constexpr int OFFSCREEN_HEIGHT = 720;

    explicit CPlaybkCanvas(QWidget* parent = nullptr);

    // False when the off-screen picture could not be made.
    bool Usable() const { return m_Usable; }
    // GUI thread: the playback state to paint.
    void SetState(int state);
    int State() const { return m_State; }
    int AnimationStep() const { return m_Step; }
    // Frame timer: copies the picture and asks for one repaint.
    void TakePicture(const session::Picture& picture);
    // The picture shown last (a copy), for tests.
    QImage LastPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_State = 0;
    int m_Step = 0;
    bool m_Usable = true;
    QTimer m_Animation;
    mutable std::mutex m_ImageLock;  // guards m_Image
    QImage m_Image;
    std::atomic<bool> m_UpdatePending{false};
};

}  // namespace ovidra::ui
