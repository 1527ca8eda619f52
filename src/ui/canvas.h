// The split canvas: 64 video panes laid out in one of six grids and shown a
// page at a time. Sessions reach it through session::PaneHost from their own
// threads; everything that moves panes happens on the GUI thread.
#pragma once

#include <QPoint>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "app/app_config.h"
#include "session/live_session.h"
#include "ui/pane_layout.h"

namespace ovidra::ui {

class CSubCanvas;
class CSplitCanvas;
class CEmptyHint;

class CCanvas : public QWidget, public session::PaneHost {
    Q_OBJECT
public:
    explicit CCanvas(QWidget* parent = nullptr);
    ~CCanvas() override;

    // Nothing when the canvas already has this layout (outside single-pane mode).
    void SetLayout(int first_larger, int x_nums, int y_nums);
    app::SplitLayout Layout() const;
    void PageUp();
    void PageDown();
    int CurrentPage() const;
    int PageCount() const;
    CSubCanvas* Pane(int index) const;  // 0..63
    CSubCanvas* PaneAtCursor() const;
    CSubCanvas* PaneAt(QPoint global_pos) const;  // pane of the current page there, or null
    // The next PlaceCamera takes this pane when it is empty and on the current page.
    void SetNextPlacement(CSubCanvas* pane);
    void ShowSplitPopup(QPoint bottom_left_global);
    void HideSplitPopup();
    bool SplitPopupVisible() const;
    session::LiveSession* SelectedSession() const;  // the main window's selected camera

    // Additions beyond the agreed list.
    int PanesPerPage() const;
    CSubCanvas* PaneOf(const session::LiveSession* session) const;  // GUI thread; null if none
    CSubCanvas* SinglePane() const;  // the pane filling the canvas, or null
    CSplitCanvas* SplitPopup() const { return m_Popup; }
    // A minimised window or one in the tray shows no pane, so its sessions
    // decode nothing until it is shown again. GUI thread.
    void SetWindowShown(bool shown);
    // Repaints the session's pane (after a rotation, say); any thread.
    void Refresh(const session::LiveSession& session);

    // PaneHost overrides: callable from any thread (post to the GUI thread,
    // never block). DetachCamera is also how a closed session is forgotten:
    // it leaves its pane and the selection at once.
    bool PlaceCamera(session::LiveSession& session) override;
    void DetachCamera(session::LiveSession& session) override;
    bool IsOnCurrentPage(const session::LiveSession& session) const override;
    void PresentPicture(session::LiveSession& session, const session::Picture& picture) override;
    void ShowStatus(session::LiveSession& session, int status, int progress_step) override;

signals:
    void PaneSelected(session::LiveSession* session);  // pane click on a pane with a camera
    void LayoutChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class CSubCanvas;

    struct Attachment {
        uint64_t ticket = 0;
        int pane = -1;  // -1 while the placement is still queued
    };

    // GUI thread.
    void PlaceOnGuiThread(session::LiveSession* session, uint64_t ticket);
    int FindPaneForPlacement();  // m_HostLock held; takes m_NextPlacement
    void AttachLocked(int pane_index, session::LiveSession* session, uint64_t ticket);
    void Relayout(const PaneGrid& grid);
    void MovePanesToSlots();
    void ShowPage(int page);
    // Sessions whose pane is in view show their current picture now rather
    // than with their next frame; those already shown are unaffected.
    void WakeShownSessions();
    void Select(CSubCanvas* pane);
    void OnPanePressed(CSubCanvas* pane);
    void OnPaneDropped(CSubCanvas* pane, QPoint global_pos);
    void OnPaneDoubleClicked(CSubCanvas* pane);
    int OccupiedCount() const;
    void UpdateEmptyHint();

    std::array<CSubCanvas*, PANE_COUNT> m_Panes{};
    CSplitCanvas* m_Popup = nullptr;
    CEmptyHint* m_EmptyHint = nullptr;  // while no pane shows a camera
    PaneGrid m_Grid;                    // GUI thread
    std::vector<PaneRect> m_Slots;
    std::atomic<int> m_CurrentPage{0};
    std::atomic<bool> m_WindowShown{true};
    CSubCanvas* m_NextPlacement = nullptr;
    CSubCanvas* m_Single = nullptr;  // single-pane mode

    // Guards which pane shows which session, the selection, and every read of
    // a session's fields from the GUI thread: a session detaches under it
    // before it may be destroyed.
    mutable std::mutex m_HostLock;
    std::unordered_map<const session::LiveSession*, Attachment> m_Attached;
    uint64_t m_NextTicket = 1;
    session::LiveSession* m_Selected = nullptr;
};

}  // namespace ovidra::ui
