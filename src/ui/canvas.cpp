/*
 * Shows live camera sessions in a fixed array of PANE_COUNT panes, arranged as pages of a grid,
 * with a split-layout popup and a hint shown while nothing is placed. A session is placed in two
 * steps: PlaceCamera records it in m_Attached under a fresh ticket with pane -1, then
 * PlaceOnGuiThread picks a pane on the GUI thread. m_HostLock guards the panes' sessions and
 * tickets, m_Attached and m_Selected, since placement, detach, pictures and status may come from
 * other threads. Work that touches widgets is posted queued, and tickets and serials let a late
 * post see that its pane has since changed hands.
 */
#include "ui/canvas.h"

#include "platform/log.h"

#include <QCursor>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ui/empty_hint.h"
#include "ui/split_canvas.h"
#include "ui/sub_canvas.h"

namespace ovidra::ui {

CCanvas::CCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CCanvas"));
    for (int i = 0; i < PANE_COUNT; ++i) {
        // Every pane is built up front and hidden; ShowPage below decides which ones appear.
        m_Panes[i] = new CSubCanvas(*this, i);
        m_Panes[i]->hide();
    }
    m_Popup = new CSplitCanvas(*this, this);
    m_Popup->hide();
    m_EmptyHint = new CEmptyHint(kCanvasHint, HintBackdrop::Video, this);
    // MovePanesToSlots must follow the pane loop because it reads every entry of m_Panes.
    MovePanesToSlots();
    ShowPage(0);
    UpdateEmptyHint();
}

void CCanvas::UpdateEmptyHint() {
    m_EmptyHint->ShowWhile(OccupiedCount() == 0);
}

// The place a dragged pane has left shows as an empty pane until the drop.
void CCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (const CSubCanvas* pane : m_Panes)
        if (pane->m_Dragging)
            PaintEmptyPane(painter,
                           QRect(pane->m_Rect.x, pane->m_Rect.y, pane->m_Rect.w, pane->m_Rect.h));
}

CCanvas::~CCanvas() = default;

app::SplitLayout CCanvas::Layout() const {
    app::SplitLayout layout;
    layout.x_nums = m_Grid.x_nums;
    layout.y_nums = m_Grid.y_nums;
    layout.first_larger = m_Grid.first_larger;
    return layout;
}

int CCanvas::PanesPerPage() const {
    return ui::PanesPerPage(m_Grid);
}

int CCanvas::CurrentPage() const {
    return m_CurrentPage.load();
}

int CCanvas::OccupiedCount() const {
    // Only panes holding a session count; a session still waiting for its pane (pane -1) does not.
    std::lock_guard lock(m_HostLock);
    return static_cast<int>(std::count_if(m_Panes.begin(), m_Panes.end(),
                                          [](const CSubCanvas* p) { return p->m_Session; }));
}

int CCanvas::PageCount() const {
    return PageCountFor(OccupiedCount(), PanesPerPage());
}

CSubCanvas* CCanvas::Pane(int index) const {
    // Out-of-range indexes give nullptr instead of reading past the array.
    return index >= 0 && index < PANE_COUNT ? m_Panes[index] : nullptr;
}

CSubCanvas* CCanvas::PaneAtCursor() const {
    return PaneAt(QCursor::pos());
}

CSubCanvas* CCanvas::PaneAt(QPoint global_pos) const {
    const QPoint p = mapFromGlobal(global_pos);
    // In single-pane mode the whole canvas belongs to the single pane.
    if (m_Single != nullptr) return rect().contains(p) ? m_Single : nullptr;
    const int n = PanesPerPage();
    const int page = m_CurrentPage.load();
    // Only panes of the current page are tested: with 4 panes per page and page 1, indexes 4 to 7,
    // capped at PANE_COUNT.
    for (int i = page * n; i < std::min(PANE_COUNT, page * n + n); ++i) {
        const PaneRect r = m_Panes[i]->m_Rect;
        if (QRect(r.x, r.y, r.w, r.h).contains(p)) return m_Panes[i];
    }
    return nullptr;
}

CSubCanvas* CCanvas::SinglePane() const {
    return m_Single;
}

void CCanvas::SetNextPlacement(CSubCanvas* pane) {
    m_NextPlacement = pane;
}

void CCanvas::ShowSplitPopup(QPoint bottom_left_global) {
    m_Popup->Open(bottom_left_global);
}

void CCanvas::HideSplitPopup() {
    m_Popup->hide();
}

bool CCanvas::SplitPopupVisible() const {
    return m_Popup->isVisible();
}

session::LiveSession* CCanvas::SelectedSession() const {
    std::lock_guard lock(m_HostLock);
    return m_Selected;
}

CSubCanvas* CCanvas::PaneOf(const session::LiveSession* session) const {
    std::lock_guard lock(m_HostLock);
    const auto it = m_Attached.find(session);
    // A session still waiting for placement has pane -1 and yields nullptr.
    return it != m_Attached.end() && it->second.pane >= 0 ? m_Panes[it->second.pane] : nullptr;
}

void CCanvas::Refresh(const session::LiveSession& session) {
    std::lock_guard lock(m_HostLock);
    const auto it = m_Attached.find(&session);
    if (it == m_Attached.end() || it->second.pane < 0) return;
    CSubCanvas* pane = m_Panes[it->second.pane];
    // The repaint is posted queued so it runs in the pane's thread, whatever thread calls Refresh.
    QMetaObject::invokeMethod(pane, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

// ---- layout -------------------------------------------------------------

void CCanvas::SetLayout(int first_larger, int x_nums, int y_nums) {
    const PaneGrid grid{first_larger, x_nums, y_nums};
    // Unknown grids are logged and ignored, leaving the current layout.
    if (!IsKnownGrid(grid)) {
        platform::Log(platform::LogArea::Ui).warn("CCanvas::SetLayout: refused {} x {}, FirstLarger {}", x_nums,
                     y_nums, first_larger);
        return;
    }
    // Leaving single-pane mode re-lays even the same grid: that restores the panes.
    if (grid == m_Grid && m_Single == nullptr) return;
    Relayout(grid);
}

void CCanvas::MovePanesToSlots() {
    const int n = PanesPerPage();
    m_Slots = SlotRects(m_Grid, width(), height());
    for (int i = 0; i < PANE_COUNT; ++i) {
        // Clearing m_SinglePane here lets every pane be placed normally again.
        m_Panes[i]->m_SinglePane = false;
        // Pane i gets slot i % n, so each run of n consecutive indexes forms one page: with n = 4,
        // panes 4 to 7 fill slots 0 to 3 of page 1.
        m_Panes[i]->SetSlot(m_Slots[i % n], i % n);
    }
}

void CCanvas::Relayout(const PaneGrid& grid) {
    for (CSubCanvas* pane : m_Panes) pane->hide();
    // Relayout always leaves single-pane mode and forgets any requested placement.
    if (m_Single != nullptr) m_Single->m_SinglePane = false;
    m_Single = nullptr;
    m_NextPlacement = nullptr;

    struct Shown {
        session::LiveSession* session;
        uint64_t ticket;
    };
    std::vector<Shown> shown;
    {
        std::lock_guard lock(m_HostLock);
        // Page by page, in the order the panes show on each page.
        const int old_n = PanesPerPage();
        for (int start = 0; start < PANE_COUNT; start += old_n) {
            std::vector<CSubCanvas*> page(m_Panes.begin() + start,
                                          m_Panes.begin() + std::min(PANE_COUNT, start + old_n));
            // Sorting by m_Position instead of index keeps the on-screen order after drags swapped
            // panes.
            std::stable_sort(page.begin(), page.end(),
                             [](const CSubCanvas* a, const CSubCanvas* b) {
                                 return a->m_Position < b->m_Position;
                             });
            for (CSubCanvas* pane : page)
                if (pane->m_Session != nullptr) shown.push_back({pane->m_Session, pane->m_Ticket});
        }
        m_Grid = grid;
        for (CSubCanvas* pane : m_Panes) {
            if (pane->m_Session == nullptr) continue;
            // Sessions stay in m_Attached with pane -1 while being re-placed, so lookups treat
            // them as pending.
            m_Attached[pane->m_Session].pane = -1;
            pane->m_Session->m_PanePage = -1;
            pane->m_Session->m_PaneSlot = -1;
            pane->m_Session = nullptr;
            pane->m_Ticket = 0;
        }
    }
    MovePanesToSlots();
    {
        std::lock_guard lock(m_HostLock);
        for (const Shown& s : shown) {
            // With m_NextPlacement cleared, each session goes to the first free slot, page by
            // page, keeping its order.
            const int index = FindPaneForPlacement();
            if (index < 0) {
                // A session that finds no free pane is dropped from m_Attached.
                m_Attached.erase(s.session);
                continue;
            }
            AttachLocked(index, s.session, s.ticket);
        }
    }
    // After a relayout the view always returns to the first page.
    ShowPage(0);
    for (CSubCanvas* pane : m_Panes) pane->update();
    UpdateEmptyHint();
    emit LayoutChanged();
}

void CCanvas::ShowPage(int page) {
    const int n = PanesPerPage();
    m_CurrentPage = page;
    for (int i = 0; i < PANE_COUNT; ++i) {
        // In single-pane mode only that pane is visible; otherwise pane i shows when i / n equals
        // the page, e.g. n = 9 and page 1 shows panes 9 to 17.
        const bool visible = m_Single != nullptr ? m_Panes[i] == m_Single : i / n == page;
        m_Panes[i]->setVisible(visible);
    }
    // This follows the m_CurrentPage update because IsOnCurrentPage reads it.
    WakeShownSessions();
}

void CCanvas::SetWindowShown(bool shown) {
    m_WindowShown = shown;
    // Hiding wakes nothing; IsOnCurrentPage reports false for every session while the window is
    // hidden.
    if (shown) WakeShownSessions();
}

void CCanvas::WakeShownSessions() {
    std::lock_guard lock(m_HostLock);
    for (CSubCanvas* pane : m_Panes)
        if (pane->m_Session != nullptr && IsOnCurrentPage(*pane->m_Session))
            pane->m_Session->PaneShown();
}

void CCanvas::PageDown() {
    const int count = PageCount();
    // Paging does nothing with a single page or in single-pane mode.
    if (count <= 1 || m_Single != nullptr) return;
    ShowPage(NextPage(m_CurrentPage.load(), count));
}

void CCanvas::PageUp() {
    const int count = PageCount();
    if (count <= 1 || m_Single != nullptr) return;
    ShowPage(PreviousPage(m_CurrentPage.load(), count));
}

void CCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_Slots = SlotRects(m_Grid, width(), height());
    for (CSubCanvas* pane : m_Panes) {
        // A position beyond the slot list is clamped to the last slot, e.g. position 8 with 4
        // slots becomes 3.
        const int position = std::clamp(pane->m_Position, 0, static_cast<int>(m_Slots.size()) - 1);
        pane->SetSlot(m_Slots[position], position);
    }
    // The single pane is stretched to the new canvas size, since SetSlot above gave it a grid
    // slot.
    if (m_Single != nullptr) m_Single->setGeometry(rect());
    ShowPage(m_CurrentPage.load());
}

// ---- placement ----------------------------------------------------------

// m_HostLock held; GUI thread.
int CCanvas::FindPaneForPlacement() {
    const int n = PanesPerPage();
    CSubCanvas* wanted = m_NextPlacement;
    // The requested pane is used at most once: it is cleared whether or not it is taken.
    m_NextPlacement = nullptr;
    // The request is honoured only for an empty pane, outside single-pane mode, on the current
    // page.
    if (wanted != nullptr && wanted->m_Session == nullptr && !wanted->m_SinglePane &&
        wanted->m_Index / n == m_CurrentPage.load())
        return wanted->m_Index;
    // Otherwise the first page with a free pane wins, and within it the free pane with the lowest
    // m_Position, the first on screen, not the lowest index.
    for (int start = 0; start < PANE_COUNT; start += n) {
        int best = -1;
        for (int i = start; i < std::min(PANE_COUNT, start + n); ++i) {
            if (m_Panes[i]->m_Session != nullptr) continue;
            if (best < 0 || m_Panes[i]->m_Position < m_Panes[best]->m_Position) best = i;
        }
        if (best >= 0) return best;
    }
    return -1;
}

// m_HostLock held; GUI thread.
void CCanvas::AttachLocked(int pane_index, session::LiveSession* session, uint64_t ticket) {
    CSubCanvas* pane = m_Panes[pane_index];
    pane->m_Session = session;
    pane->m_Ticket = ticket;
    pane->ResetForCamera();
    m_Attached[session] = Attachment{ticket, pane_index};
    const int n = PanesPerPage();
    // Page and slot are stored on the session so IsOnCurrentPage can answer without taking
    // m_HostLock.
    session->m_PanePage = PageOfPane(pane_index, n);
    session->m_PaneSlot = SlotOfPane(pane_index, n);
}

bool CCanvas::PlaceCamera(session::LiveSession& session) {
    uint64_t ticket = 0;
    {
        std::lock_guard lock(m_HostLock);
        // A session already in m_Attached, placed or pending, returns true without posting a
        // second placement.
        if (m_Attached.count(&session) != 0) return true;  // placed, or on its way
        // Pending sessions count toward the PANE_COUNT limit, so no more placements are accepted
        // than there are panes.
        if (m_Attached.size() >= static_cast<std::size_t>(PANE_COUNT)) return false;
        // Each placement gets a new ticket, so a post can tell its own attachment from a later one
        // for the same session.
        ticket = m_NextTicket++;
        m_Attached.emplace(&session, Attachment{ticket, -1});
    }
    QMetaObject::invokeMethod(
        this, [this, s = &session, ticket] { PlaceOnGuiThread(s, ticket); }, Qt::QueuedConnection);
    return true;
}

void CCanvas::PlaceOnGuiThread(session::LiveSession* session, uint64_t ticket) {
    CSubCanvas* pane = nullptr;
    {
        std::lock_guard lock(m_HostLock);
        // A detach since the post wins: the session may be gone by now.
        const auto it = m_Attached.find(session);
        // The post is also stale when the entry already has a pane, for example after a Relayout
        // placed it.
        if (it == m_Attached.end() || it->second.ticket != ticket || it->second.pane >= 0) return;
        const int index = FindPaneForPlacement();
        if (index < 0) {
            m_Attached.erase(it);
            platform::Log(platform::LogArea::Ui).warn("CCanvas::PlaceCamera: every pane is taken.");
            return;
        }
        AttachLocked(index, session, ticket);
        pane = m_Panes[index];
    }
    pane->update();
    UpdateEmptyHint();
}

void CCanvas::DetachCamera(session::LiveSession& session) {
    int index = -1;
    {
        std::lock_guard lock(m_HostLock);
        const auto it = m_Attached.find(&session);
        if (it != m_Attached.end()) {
            // A pending session has pane -1; erasing its entry makes the queued PlaceOnGuiThread
            // return early.
            index = it->second.pane;
            m_Attached.erase(it);
        }
        if (index >= 0) {
            m_Panes[index]->m_Session = nullptr;
            m_Panes[index]->m_Ticket = 0;
        }
        if (m_Selected == &session) m_Selected = nullptr;
        // Page and slot are reset even if the session was not attached.
        session.m_PanePage = -1;
        session.m_PaneSlot = -1;
    }
    if (index < 0) return;
    // Only the index is captured; the widget cleanup runs on the GUI thread.
    QMetaObject::invokeMethod(
        this,
        [this, index] {
            CSubCanvas* pane = m_Panes[index];
            // A session placed here since the detach keeps the pane as it is.
            if (pane->HasCamera()) return;  // taken again meanwhile
            pane->HideArrows();
            pane->m_Held = false;
            pane->m_MoveCount = 0;
            if (pane->m_Dragging) {
                pane->m_Dragging = false;
                // Setting the pane to its own rect and position snaps an interrupted drag back to
                // its slot.
                pane->SetSlot(pane->m_Rect, pane->m_Position);
            }
            // An empty pane cannot be double-clicked back: give the canvas back.
            if (m_Single == pane) {
                Relayout(m_Grid);
                return;
            }
            pane->update();
            UpdateEmptyHint();
        },
        Qt::QueuedConnection);
}

bool CCanvas::IsOnCurrentPage(const session::LiveSession& session) const {
    const int page = session.m_PanePage.load();
    // Page -1 means not placed, so such sessions are never counted as shown.
    return page >= 0 && page == m_CurrentPage.load() && m_WindowShown.load();
}

void CCanvas::PresentPicture(session::LiveSession& session, const session::Picture& picture) {
    CSubCanvas* pane = nullptr;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(m_HostLock);
        const auto it = m_Attached.find(&session);
        // Pictures for sessions without a pane are dropped.
        if (it == m_Attached.end() || it->second.pane < 0) return;
        pane = m_Panes[it->second.pane];
        ticket = it->second.ticket;
    }
    // The pane is called outside m_HostLock, with the ticket of this attachment.
    pane->TakePicture(picture, ticket, BlinkPeriod(session.TimeGapMs()));
}

void CCanvas::ShowStatus(session::LiveSession& session, int status, int progress_step) {
    int index = -1;
    uint64_t ticket = 0, serial = 0;
    {
        std::lock_guard lock(m_HostLock);
        const auto it = m_Attached.find(&session);
        if (it == m_Attached.end() || it->second.pane < 0) return;
        index = it->second.pane;
        ticket = it->second.ticket;
        // The picture serial is read under the lock so the posted status can be compared against
        // later pictures.
        serial = m_Panes[index]->m_PictureSerial.load();
    }
    QMetaObject::invokeMethod(
        this,
        [this, index, ticket, serial, status, progress_step] {
            CSubCanvas* pane = m_Panes[index];
            {
                std::lock_guard lock(m_HostLock);
                // A different ticket means the pane was detached or given to another session since
                // the report.
                if (pane->m_Ticket != ticket) return;
            }
            // A picture drawn since the report was made is newer than it.
            if (pane->m_PictureSerial.load() != serial) return;
            pane->m_ReportedStatus = status;
            pane->m_ProgressStep = progress_step;
            // Recording the serial ties the shown status to the picture it was reported against.
            pane->m_StatusSerial = serial;
            pane->update();
        },
        Qt::QueuedConnection);
}

// ---- mouse on panes -----------------------------------------------------

void CCanvas::Select(CSubCanvas* pane) {
    session::LiveSession* chosen = nullptr;
    CSubCanvas* previous = nullptr;
    {
        std::lock_guard lock(m_HostLock);
        chosen = pane->m_Session;
        if (chosen == nullptr) return;
        // The previous pane is looked up only if it is still placed, so it can repaint without its
        // selection.
        if (m_Selected != nullptr && m_Selected != chosen) {
            const auto it = m_Attached.find(m_Selected);
            if (it != m_Attached.end() && it->second.pane >= 0) previous = m_Panes[it->second.pane];
        }
        m_Selected = chosen;
    }
    if (previous != nullptr) previous->update();
    pane->update();
    // The signal is emitted after the lock is released.
    emit PaneSelected(chosen);
}

void CCanvas::OnPanePressed(CSubCanvas* pane) {
    pane->setFocus(Qt::MouseFocusReason);
    Select(pane);
}

void CCanvas::OnPaneDropped(CSubCanvas* pane, QPoint global_pos) {
    CSubCanvas* target = PaneAt(global_pos);
    // Dropping on another pane swaps their rects and positions; panes keep their indexes and so
    // their pages.
    if (target != nullptr && target != pane) {
        const PaneRect rect = pane->m_Rect;
        const int position = pane->m_Position;
        pane->SetSlot(target->m_Rect, target->m_Position);
        target->SetSlot(rect, position);
        target->update();
    } else {
        // A drop outside any pane, or on itself, snaps the pane back to its slot.
        pane->SetSlot(pane->m_Rect, pane->m_Position);
    }
    Select(pane);
}

void CCanvas::OnPaneDoubleClicked(CSubCanvas* pane) {
    // A double click on a normal pane enters single-pane mode; one on the single pane leaves it.
    if (!pane->m_SinglePane) {
        for (CSubCanvas* other : m_Panes)
            if (other != pane) other->hide();
        pane->m_SinglePane = true;
        m_Single = pane;
        pane->setGeometry(rect());
        pane->show();
        // Raising keeps the enlarged pane above any sibling panes still stacked over it.
        pane->raise();
        pane->update();
        return;
    }
    // Relayout with the same grid restores every pane and re-places the sessions from the first
    // page.
    Relayout(m_Grid);
}

}  // namespace ovidra::ui
