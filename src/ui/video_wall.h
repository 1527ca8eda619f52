// A plain grid of video panes for the first form of the main window; the
// split canvas replaces it. Pictures arrive on each session's frame timer,
// are copied once into the pane's own image and painted on the GUI thread.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <vector>

#include "session/live_session.h"

namespace ovidra::ui {

class VideoTile : public QWidget {
    Q_OBJECT
public:
    explicit VideoTile(QWidget* parent = nullptr);
    void Attach(session::LiveSession* session);
    session::LiveSession* Session() const { return m_Session.load(); }
    // Frame timer thread.
    void TakePicture(const session::Picture& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::atomic<session::LiveSession*> m_Session{nullptr};
    std::mutex m_ImageLock;  // guards m_Image
    QImage m_Image;
    std::atomic<bool> m_UpdatePending{false};
};

class VideoWall : public QWidget, public session::PaneHost {
    Q_OBJECT
public:
    explicit VideoWall(int columns, int rows, QWidget* parent = nullptr);

    bool PlaceCamera(session::LiveSession& session) override;
    void DetachCamera(session::LiveSession& session) override;
    bool IsOnCurrentPage(const session::LiveSession& session) const override;
    void PresentPicture(session::LiveSession& session, const session::Picture& picture) override;

private:
    std::mutex m_Lock;  // guards the tiles' attachment
    std::vector<VideoTile*> m_Tiles;
};

}  // namespace ovidra::ui
