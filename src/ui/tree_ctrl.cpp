/*
 * Shows the camera groups as a scrolling list of group rows, with camera rows under each expanded
 * group, and handles selection, dragging, context commands and inline group renaming. Rows are
 * rebuilt from m_Groups.Snapshot() each time they are needed, with y in content coordinates;
 * painting and hit tests subtract the scroll value. Worker threads refresh the device list and
 * thumbnails and emit ModelChanged, which the queued connection turns into OnModelChanged on the
 * GUI thread. A camera that is pressed and then moved becomes a drag, which ends either on a group
 * row, moving the camera there, or outside the tree, where it is handed on by signal.
 */
#include "ui/tree_ctrl.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "devices/device_list.h"
#include "devices/lan_discovery.h"
#include "devices/thumbnails.h"
#include "ui/empty_hint.h"
#include "ui/group_name_editor.h"
#include "ui/skin.h"
#include "ui/video_lock_dialog.h"

namespace ovidra::ui {
namespace {

constexpr int kGroupRowHeight = 28;
constexpr int kCameraRowHeight = 56;
constexpr int kMarkX = 6;
constexpr int kGroupLabelX = 24;
constexpr int kThumbX = 20;
constexpr int kThumbWidth = 64;
constexpr int kThumbHeight = 44;
// Camera text starts 92 pixels in, 8 pixels right of the thumbnail.
constexpr int kCameraTextX = kThumbX + kThumbWidth + 8;
constexpr int kStateOffsetY = 20;
constexpr int kInternalOffsetX = 44;
// A drag begins on the sixth move while a camera is pressed.
constexpr int kDragStartMoves = 6;
// Without a press, the hovered row is recomputed only on every eighth move.
constexpr int kHoverEveryMoves = 8;
constexpr QPoint kDragImageOffset(10, 10);

const QColor kGroupText(60, 60, 60);
const QColor kNameText(100, 100, 100);
const QColor kOnlineText(64, 155, 228);
const QColor kOfflineText(150, 150, 150);
const QColor kCurrentFill(221, 236, 250);
const QColor kHotFill(200, 224, 246);

// Uses the string's size, not a terminating zero, as the length.
QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), text.size());
}

bool DefaultConfirm(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                    parent);
    // Cancel is the default button, so Enter declines; only Ok returns true.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

// The picture that follows the cursor during a drag: a frameless top-level
// window the tree moves itself.
class DragPicture : public QWidget {
public:
    DragPicture(const QPixmap& thumbnail, const QString& name)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName("TreeDragImage");
        // Mouse events pass through the picture, so it never covers the row under the cursor;
        // WA_DeleteOnClose makes close() in EndDrag free it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_DeleteOnClose);
        m_Thumbnail = thumbnail;
        m_Name = name;
        const int text_width = fontMetrics().horizontalAdvance(name);
        // The width covers the thumbnail, a gap, the text and a margin: a 100-pixel name gives 64
        // + 8 + 100 + 6 = 178.
        resize(kThumbWidth + 8 + text_width + 6, kThumbHeight + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(253, 253, 253));
        QRect thumb(2, 2, kThumbWidth, kThumbHeight);
        if (!m_Thumbnail.isNull()) {
            painter.drawPixmap(thumb, m_Thumbnail);
        } else {
            painter.fillRect(thumb, QColor(200, 200, 200));
        }
        painter.setPen(kNameText);
        painter.drawText(QRect(kThumbWidth + 8, 0, width(), height()), Qt::AlignVCenter, m_Name);
    }

private:
    QPixmap m_Thumbnail;
    QString m_Name;
};

}  // namespace

// One drawn row; VisibleRows builds a fresh list of these for every query, so an index into it is
// valid only until the groups change.
struct CTreeCtrl1::Row {
    bool is_group = false;
    int32_t gid = 0;
    int y = 0;  // content coordinates
    int height = 0;
    // group rows
    QString label;
    bool expanded = false;
    // camera rows
    devices::NodeView node;
};

CTreeCtrl1::CTreeCtrl1(TreeContext context, QWidget* parent)
    : QAbstractScrollArea(parent), m_Context(context), m_Groups(context.config_path) {
    setObjectName("1013");
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    // Rows paint every pixel; nothing to erase first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    m_Confirm = [this](const QString& title, const QString& text) {
        return DefaultConfirm(this, title, text);
    };
    // Queued, so a ModelChanged emitted by a worker thread runs OnModelChanged on the GUI thread.
    connect(this, &CTreeCtrl1::ModelChanged, this, &CTreeCtrl1::OnModelChanged,
            Qt::QueuedConnection);
    m_EmptyHint = new CEmptyHint(kTreeHint, HintBackdrop::List, viewport());
}

CTreeCtrl1::~CTreeCtrl1() {
    // Workers are stopped first because both use m_Groups and m_Context.
    StopWorkers();
    // The drag picture is a top-level window with no parent, so it is deleted here if a drag is
    // still open.
    if (m_DragImage) delete m_DragImage.data();
}

void CTreeCtrl1::StopWorkers() {
    {
        std::lock_guard lock(m_StopLock);
        // m_Stop is set under m_StopLock, so a worker between its predicate check and its wait
        // cannot miss the wake-up.
        m_Stop = true;
    }
    // m_Stopping is the flag handed to the device calls, which lets them end early.
    m_Stopping = true;
    m_StopWake.notify_all();
    if (m_RefreshWorker.joinable()) m_RefreshWorker.join();
    if (m_ListWorker.joinable()) m_ListWorker.join();
}

bool CTreeCtrl1::WaitOrStop(int period_ms) {
    std::unique_lock lock(m_StopLock);
    // True when a stop was requested, either before or during the wait; false when the period ran
    // out.
    return m_StopWake.wait_for(lock, std::chrono::milliseconds(period_ms),
                               [this] { return m_Stop; });
}

void CTreeCtrl1::BuildTree() {
    std::vector<devices::Camera*> video_store;
    // Build fills video_store with cameras, and a recording is requested for each one once the
    // model is shown.
    m_Groups.Build(m_Context.table, &video_store);
    // Cached thumbnails are dropped, so each camera's picture is decoded again.
    m_Thumbs.clear();
    // From now on an empty tree shows the hint.
    m_Built = true;
    OnModelChanged();
    for (devices::Camera* camera : video_store) emit RecordingRequested(camera);
}

void CTreeCtrl1::SetRefreshPeriodMs(int period_ms) {
    // Periods below 1 ms are raised to 1.
    m_RefreshPeriodMs = std::max(1, period_ms);
}

void CTreeCtrl1::StartRefreshWorker() {
    // A second call does nothing while the thread object is joinable, even after its loop has
    // ended.
    if (m_RefreshWorker.joinable()) return;
    m_RefreshWorker = std::thread([this] { RefreshLoop(); });
}

void CTreeCtrl1::FetchThumbnails() {
    devices::FetchThumbnails(m_Groups, m_Context.identity, &m_Stopping);
}

bool CTreeCtrl1::RefreshOnce() {
    // False when either the device refresh or the sync fails, and no ModelChanged is emitted then.
    if (!devices::RefreshDeviceList(m_Context.table, m_Context.identity, m_Context.user_id,
                                    m_Context.notifier, &m_Stopping)) {
        return false;
    }
    if (!m_Groups.Sync(m_Context.table)) return false;
    // Signalled twice: once so the synced list shows before thumbnails are fetched, and again once
    // the thumbnails are in.
    emit ModelChanged();
    FetchThumbnails();
    emit ModelChanged();
    return true;
}

void CTreeCtrl1::RefreshLoop() {
    // Thumbnails for the current list are fetched before the first refresh.
    FetchThumbnails();
    emit ModelChanged();
    while (!m_Stopping.load()) {
        // A failed pass waits out the period just like a successful one.
        RefreshOnce();
        // Returns as soon as StopWorkers runs, without waiting for the rest of the period.
        if (WaitOrStop(m_RefreshPeriodMs)) return;
    }
}

void CTreeCtrl1::RefreshList() {
    // exchange keeps one run at a time: while the flag is set, further calls return at once.
    if (m_ListRunning.exchange(true)) return;
    if (m_ListWorker.joinable()) m_ListWorker.join();  // the previous run has ended
    m_ListWorker = std::thread([this] {
        // Discovery is started before the refresh and finished only when the refresh succeeds.
        devices::StartLanDiscovery(m_Context.table, m_Context.identity.local_ip,
                                   m_Context.identity.subnet_mask);
        if (devices::RefreshDeviceList(m_Context.table, m_Context.identity, m_Context.user_id,
                                       m_Context.notifier, &m_Stopping)) {
            devices::FinishLanDiscovery(m_Context.table);
            m_Groups.Sync(m_Context.table);
            emit ModelChanged();
        } else {
            // A failed refresh stops here: the cameras keep their LAN marks.
            devices::AbandonLanDiscovery(m_Context.table);
        }
        // Cleared as the thread's last step, so the next call's join waits at most for the thread
        // to return.
        m_ListRunning = false;
    });
}

bool CTreeCtrl1::RefreshListRunning() const {
    return m_ListRunning.load();
}

void CTreeCtrl1::SetConfirm(ConfirmFunction confirm) {
    // An empty function is ignored and the current one is kept.
    if (confirm) m_Confirm = std::move(confirm);
}

void CTreeCtrl1::OnModelChanged() {
    UpdateScrollBar();
    viewport()->update();
    bool any_camera = false;
    for (const devices::GroupView& group : m_Groups.Snapshot())
        any_camera = any_camera || !group.nodes.empty();
    m_EmptyHint->ShowWhile(m_Built && !any_camera);
}

// --- rows and geometry ---

std::vector<CTreeCtrl1::Row> CTreeCtrl1::VisibleRows() const {
    // Lays rows top to bottom: an expanded group with two cameras at y 0 gives rows at 0, 28 and
    // 84, and the next group starts at 140; a collapsed group adds only its 28-pixel row.
    std::vector<Row> rows;
    int y = 0;
    for (const devices::GroupView& group : m_Groups.Snapshot()) {
        Row row;
        row.is_group = true;
        row.gid = group.gid;
        row.y = y;
        row.height = kGroupRowHeight;
        row.label = Utf8(devices::GroupLabel(group.name, group.online, group.total));
        row.expanded = group.expanded;
        rows.push_back(row);
        y += kGroupRowHeight;
        if (!group.expanded) continue;
        for (const devices::NodeView& node : group.nodes) {
            Row camera_row;
            camera_row.gid = group.gid;
            camera_row.y = y;
            camera_row.height = kCameraRowHeight;
            camera_row.node = node;
            rows.push_back(camera_row);
            y += kCameraRowHeight;
        }
    }
    return rows;
}

int CTreeCtrl1::RowIndexAt(QPoint viewport_pos) const {
    // Gives −1 outside the viewport or below the last row.
    if (!viewport()->rect().contains(viewport_pos)) return -1;
    // Viewport y plus the scroll value gives the content y that the rows use.
    const int y = viewport_pos.y() + verticalScrollBar()->value();
    std::vector<Row> rows = VisibleRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (y >= rows[i].y && y < rows[i].y + rows[i].height) return static_cast<int>(i);
    }
    return -1;
}

devices::TreeTarget CTreeCtrl1::TargetAt(QPoint viewport_pos) const {
    const int index = RowIndexAt(viewport_pos);
    // A point on no row counts as empty space.
    if (index < 0) return devices::TreeTarget::EmptySpace();
    std::vector<Row> rows = VisibleRows();
    const Row& row = rows[static_cast<std::size_t>(index)];
    if (row.is_group) return devices::TreeTarget::ForGroup(row.gid);
    return devices::TreeTarget::ForCamera(row.node.camera);
}

QPoint CTreeCtrl1::CameraRowCenter(const devices::Camera* camera) const {
    for (const Row& row : VisibleRows()) {
        if (!row.is_group && row.node.camera == camera) {
            // In viewport coordinates; (−1, −1) when the camera has no visible row, as when its
            // group is collapsed.
            return QPoint(viewport()->width() / 2,
                          row.y + row.height / 2 - verticalScrollBar()->value());
        }
    }
    return QPoint(-1, -1);
}

QPoint CTreeCtrl1::GroupRowCenter(int32_t gid) const {
    for (const Row& row : VisibleRows()) {
        if (row.is_group && row.gid == gid) {
            return QPoint(viewport()->width() / 2,
                          row.y + row.height / 2 - verticalScrollBar()->value());
        }
    }
    return QPoint(-1, -1);
}

void CTreeCtrl1::UpdateScrollBar() {
    int total = 0;
    // total ends as the bottom of the last row.
    for (const Row& row : VisibleRows()) total = row.y + row.height;
    QScrollBar* bar = verticalScrollBar();
    // The range is the overflow: rows 300 pixels tall in a 200-pixel viewport scroll from 0 to
    // 100, and a shorter list gives 0 to 0.
    bar->setRange(0, std::max(0, total - viewport()->height()));
    bar->setPageStep(std::max(1, viewport()->height()));
    // One arrow step is half a camera row, 28 pixels.
    bar->setSingleStep(kCameraRowHeight / 2);
}

void CTreeCtrl1::EnsureRowVisible(int row_index) {
    std::vector<Row> rows = VisibleRows();
    if (row_index < 0 || row_index >= static_cast<int>(rows.size())) return;
    // The range is brought up to date first, since setValue clamps to it.
    UpdateScrollBar();
    const Row& row = rows[static_cast<std::size_t>(row_index)];
    QScrollBar* bar = verticalScrollBar();
    // Scrolls as little as needed: a row above the view goes to the top, and a row below it goes
    // to the bottom.
    if (row.y < bar->value()) {
        bar->setValue(row.y);
    } else if (row.y + row.height > bar->value() + viewport()->height()) {
        bar->setValue(row.y + row.height - viewport()->height());
    }
}

void CTreeCtrl1::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBar();
}

void CTreeCtrl1::scrollContentsBy(int, int dy) {
    // The editor is a viewport child placed in viewport coordinates, so it is shifted with the
    // content to stay over its row; the viewport is repainted rather than scrolled because
    // paintEvent draws from the scroll value.
    if (m_Editor) m_Editor->move(m_Editor->pos() + QPoint(0, dy));
    viewport()->update();
}

// --- painting ---

QPixmap CTreeCtrl1::ThumbnailFor(const devices::NodeView& node) const {
    // A locked camera always shows the lock picture; a PNG thumbnail is decoded once per thumbnail
    // serial and cached per camera; anything else, including a PNG that fails to decode, shows the
    // default picture.
    if (node.camera->m_Lock.load() == 1) return SkinPixmap("cameraThumnailLock.bmp");
    if (node.thumbnail && devices::IsPngBytes(*node.thumbnail)) {
        auto it = m_Thumbs.find(node.camera);
        // Decoded again only when the camera has no entry or its serial changed; a failed decode
        // is cached too, as a null pixmap.
        if (it == m_Thumbs.end() || it->second.first != node.thumbnail_serial) {
            QPixmap picture;
            picture.loadFromData(reinterpret_cast<const uchar*>(node.thumbnail->data()),
                                 static_cast<uint>(node.thumbnail->size()), "PNG");
            it = m_Thumbs
                     .insert_or_assign(node.camera, std::make_pair(node.thumbnail_serial, picture))
                     .first;
        }
        if (!it->second.second.isNull()) return it->second.second;
    }
    return SkinPixmap("cameraThumnail.bmp");
}

void CTreeCtrl1::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    // The white fill covers the whole viewport, whose background Qt does not erase.
    painter.fillRect(viewport()->rect(), Qt::white);
    const int scroll = verticalScrollBar()->value();
    const int width = viewport()->width();
    QFont name_font = font();
    QFont state_font = font();
    state_font.setPixelSize(11);

    std::vector<Row> rows = VisibleRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const int top = row.y - scroll;
        // Rows above the view are skipped, and the loop stops at the first row below it, since
        // rows are in y order.
        if (top + row.height < 0) continue;
        if (top > viewport()->height()) break;
        const QRect rect(0, top, width, row.height);
        // The hover or drop-target fill takes priority over the current camera's fill.
        if (static_cast<int>(i) == m_HotRow) {
            painter.fillRect(rect, kHotFill);
        } else if (!row.is_group && row.node.camera == m_Current) {
            painter.fillRect(rect, kCurrentFill);
        }
        if (row.is_group) {
            QPixmap mark = SkinPixmap(row.expanded ? "expand.bmp" : "collapse.bmp");
            const QRect mark_rect(kMarkX, top + (row.height - 12) / 2, 12, 12);
            if (!mark.isNull()) {
                painter.drawPixmap(mark_rect, mark);
            } else {
                painter.setPen(kGroupText);
                painter.drawText(mark_rect, Qt::AlignCenter, row.expanded ? "-" : "+");
            }
            painter.setFont(name_font);
            painter.setPen(kGroupText);
            painter.drawText(QRect(kGroupLabelX, top, width - kGroupLabelX, row.height),
                             Qt::AlignVCenter | Qt::AlignLeft, row.label);
            continue;
        }
        const devices::Camera* camera = row.node.camera;
        const QRect thumb(kThumbX, top + (row.height - kThumbHeight) / 2, kThumbWidth,
                          kThumbHeight);
        QPixmap picture = ThumbnailFor(row.node);
        if (!picture.isNull()) {
            painter.drawPixmap(thumb, picture);
        } else {
            painter.fillRect(thumb, QColor(200, 200, 200));
        }
        const int name_top = top + 6;
        painter.setFont(name_font);
        painter.setPen(kNameText);
        painter.drawText(QRect(kCameraTextX, name_top, width - kCameraTextX, 18),
                         Qt::AlignVCenter | Qt::AlignLeft,
                         QString::fromStdU16String(camera->NameUtf16()));
        // A camera counts as online only when its status is 1.
        const bool online = camera->m_Status.load() == 1;
        const QRect state(kCameraTextX, name_top + kStateOffsetY, width - kCameraTextX, 18);
        painter.setFont(state_font);
        painter.setPen(online ? kOnlineText : kOfflineText);
        painter.drawText(state, Qt::AlignVCenter | Qt::AlignLeft,
                         online ? "[Online]" : "[Offline]");
        // The internal network mark is drawn 44 pixels right of the state text, and only for
        // online cameras on the LAN.
        if (online && camera->m_OnLan.load() == 1) {
            painter.setPen(kOnlineText);
            painter.drawText(state.translated(kInternalOffsetX, 0),
                             Qt::AlignVCenter | Qt::AlignLeft, "[Internal network]");
        }
    }
}

// --- mouse ---

void CTreeCtrl1::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to the scroll area's own handling.
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // An open group edit is saved before the press is acted on.
    if (m_Editor) CommitGroupEdit();
    const devices::TreeTarget target = TargetAt(event->position().toPoint());
    if (target.kind == devices::TreeTarget::Kind::Group) {
        // A press anywhere on a group row toggles the group.
        m_Groups.ToggleExpanded(target.gid);
        OnModelChanged();
    } else if (target.kind == devices::TreeTarget::Kind::Camera) {
        m_Current = target.camera;
        // The pressed camera arms a drag, and mouseMoveEvent counts moves from zero.
        m_Pressed = target.camera;
        m_MovesWhilePressed = 0;
        viewport()->update();
    }
}

void CTreeCtrl1::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // During a drag only group rows light up, as they are the drop targets inside the tree.
    if (m_Dragging) {
        if (m_DragImage) m_DragImage->move(event->globalPosition().toPoint() - kDragImageOffset);
        const int index = RowIndexAt(pos);
        int hot = -1;
        if (index >= 0 && VisibleRows()[static_cast<std::size_t>(index)].is_group) hot = index;
        if (hot != m_HotRow) {
            m_HotRow = hot;
            viewport()->update();
        }
        return;
    }
    if (m_Pressed != nullptr) {
        // StartDrag runs on the sixth move; m_Dragging then sends later moves to the branch above.
        if (++m_MovesWhilePressed >= kDragStartMoves) StartDrag();
        if (m_Dragging && m_DragImage) {
            m_DragImage->move(event->globalPosition().toPoint() - kDragImageOffset);
        }
        return;
    }
    // Without a press, the hover highlight is updated only on every eighth move, which limits the
    // row rebuild that RowIndexAt does.
    if (++m_MovesWithout % kHoverEveryMoves == 0) {
        const int index = RowIndexAt(pos);
        if (index != m_HotRow) {
            m_HotRow = index;
            viewport()->update();
        }
    }
}

void CTreeCtrl1::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (m_Dragging) {
        EndDrag(event->globalPosition().toPoint());
    }
    // The press is cleared on every left release, whether or not a drag happened.
    m_Pressed = nullptr;
    m_MovesWhilePressed = 0;
}

void CTreeCtrl1::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const devices::TreeTarget target = TargetAt(event->position().toPoint());
    if (target.kind == devices::TreeTarget::Kind::Camera) {
        m_Current = target.camera;
        viewport()->update();
        PlayCamera(target.camera);
    } else {
        // Anything other than a camera row is handled as a press, so double-clicking a group
        // toggles it once more.
        mousePressEvent(event);
    }
}

void CTreeCtrl1::StartDrag() {
    devices::Camera* camera = m_Pressed;
    if (camera == nullptr) return;
    // Every group keeps its expansion: the drag often ends on the canvas.
    m_Dragging = true;
    devices::NodeView node;
    // The node is looked up in the current snapshot for its thumbnail; a camera found in no group
    // gets the default picture.
    for (const devices::GroupView& group : m_Groups.Snapshot()) {
        for (const devices::NodeView& view : group.nodes) {
            if (view.camera == camera) node = view;
        }
    }
    QPixmap picture =
        node.camera != nullptr ? ThumbnailFor(node) : SkinPixmap("cameraThumnail.bmp");
    auto* image = new DragPicture(picture, QString::fromStdU16String(camera->NameUtf16()));
    // Placed at the cursor less the fixed offset, the same offset mouseMoveEvent uses.
    image->move(QCursor::pos() - kDragImageOffset);
    image->show();
    m_DragImage = image;
}

void CTreeCtrl1::EndDrag(QPoint global_pos) {
    // The pressed camera is read here; mouseReleaseEvent clears it after this returns.
    devices::Camera* camera = m_Pressed;
    m_Dragging = false;
    m_HotRow = -1;
    if (m_DragImage) {
        // close() deletes the picture, since it has WA_DeleteOnClose.
        m_DragImage->close();
        m_DragImage = nullptr;
    }
    const QPoint local = viewport()->mapFromGlobal(global_pos);
    const QRect tree_rect(mapToGlobal(QPoint(0, 0)), size());
    // Outside the tree's global rectangle the drop is handed on by signal; inside, only a group
    // row moves the camera, and any other spot does nothing.
    if (!tree_rect.contains(global_pos)) {
        if (camera != nullptr) emit CameraDroppedOutside(camera, global_pos);
    } else {
        const devices::TreeTarget target = TargetAt(local);
        if (camera != nullptr && target.kind == devices::TreeTarget::Kind::Group) {
            MoveCamera(camera, target.gid);
        }
    }
    viewport()->update();
}

QWidget* CTreeCtrl1::DragImage() const {
    return m_DragImage.data();
}

// --- selection ---

devices::Camera* CTreeCtrl1::CurrentCamera() const {
    return m_Current;
}

void CTreeCtrl1::HighlightCamera(const devices::Camera* camera) {
    const int32_t gid = m_Groups.GroupOf(camera);
    // A camera in no group is ignored, and the selection is kept.
    if (gid < 0) return;
    m_Current = const_cast<devices::Camera*>(camera);
    // Like a native tree selecting an item: its group opens to show it.
    m_Groups.SetExpanded(gid, true);
    // Rows are listed only after the group is expanded, so the camera's row is among them.
    std::vector<Row> rows = VisibleRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].is_group && rows[i].node.camera == camera) {
            EnsureRowVisible(static_cast<int>(i));
        }
    }
    // Updates the scroll range and repaints for the new expansion.
    OnModelChanged();
}

// --- commands ---

void CTreeCtrl1::contextMenuEvent(QContextMenuEvent* event) {
    const devices::TreeTarget target = TargetAt(event->pos());
    std::vector<devices::MenuItem> items = m_Groups.MenuFor(target);
    // No menu shows when MenuFor offers nothing for the target.
    if (items.empty()) return;
    QMenu menu(this);
    for (const devices::MenuItem& item : items) {
        // A leaf with a nonzero id becomes an action carrying that id; any other item becomes a
        // submenu of its children.
        if (item.submenu.empty() && item.id != 0) {
            menu.addAction(Utf8(item.text))->setData(item.id);
            continue;
        }
        QMenu* sub = menu.addMenu(Utf8(item.text));
        for (const devices::MenuItem& child : item.submenu) {
            sub->addAction(Utf8(child.text))->setData(child.id);
        }
    }
    QAction* chosen = menu.exec(event->globalPos());
    // A dismissed menu returns null, and nothing runs.
    if (chosen != nullptr) ExecuteCommand(chosen->data().toInt(), target);
}

namespace {
// Searches the items and, recursively, their submenus for the id.
bool MenuHas(const std::vector<devices::MenuItem>& items, int id) {
    for (const devices::MenuItem& item : items) {
        if (item.id == id || MenuHas(item.submenu, id)) return true;
    }
    return false;
}
}  // namespace

void CTreeCtrl1::ExecuteCommand(int command_id, const devices::TreeTarget& target) {
    // Only what the menu would have offered for this target runs.
    if (!MenuHas(m_Groups.MenuFor(target), command_id)) return;
    devices::Camera* camera = target.camera;
    switch (command_id) {
        case devices::kCmdAddGroup:
            AddGroup();
            return;
        case devices::kCmdRefreshList:
            RefreshList();
            return;
        case devices::kCmdDeleteGroup:
            DeleteGroup(target.gid);
            return;
        case devices::kCmdChangeGroupName:
            RenameGroup(target.gid);
            return;
        case devices::kCmdPlayVideo:
            PlayCamera(camera);
            return;
        case devices::kCmdVideoPlayback:
            PlaybackCamera(camera);
            return;
        case devices::kCmdDeleteCamera:
        case devices::kCmdChangeCameraName:
        case devices::kCmdBindingUsers:
        case devices::kCmdAlarmSetting:
        case devices::kCmdLed:
        case devices::kCmdVoicePrompt:
            emit CommandRequested(command_id, camera);
            return;
        default:
            break;
    }
    // Ids from the move base upward pick a group by position: base + 2 moves the camera to the
    // group at position 2; a negative gid moves nothing.
    if (command_id >= devices::kCmdMoveToGroupBase) {
        const int32_t gid = m_Groups.GidAtPosition(
            static_cast<std::size_t>(command_id - devices::kCmdMoveToGroupBase));
        if (gid >= 0) MoveCamera(camera, gid);
    }
}

bool CTreeCtrl1::PassesLockCheck(devices::Camera* camera) {
    // Refused only for a camera that is locked and not yet initialised, with a warning message
    // shown.
    if (camera->m_Init.load() != 1 && camera->m_Lock.load() == 1) {
        m_Context.notifier.ShowMessage(devices::kGroupsTitle, devices::kVideoLockMessage,
                                       platform::MessageIcon::Warning);
        return false;
    }
    return true;
}

// Live video and playback ask the same: the lock, then the online state,
// then the lock dialog.
bool CTreeCtrl1::PassesPlayChecks(devices::Camera* camera) {
    if (camera == nullptr || !PassesLockCheck(camera)) return false;
    // An offline camera gets a tip instead of video.
    if (camera->m_Status.load() != 1) {
        emit TipRequested(QString::fromUtf8(devices::kCameraOfflineTip),
                          devices::kCameraOfflineTipMs);
        return false;
    }
    if (camera->m_Lock.load() == 1) {
        // An initialised but locked camera asks for its password; only an accepted dialog lets the
        // request through.
        CVideoLock lock(m_Context.identity, camera->LockPsd(), window());
        return lock.exec() == QDialog::Accepted;
    }
    return true;
}

void CTreeCtrl1::PlayCamera(devices::Camera* camera) {
    if (PassesPlayChecks(camera)) emit PlayRequested(camera);
}

void CTreeCtrl1::PlaybackCamera(devices::Camera* camera) {
    if (PassesPlayChecks(camera)) emit PlaybackRequested(camera);
}

void CTreeCtrl1::MoveCamera(devices::Camera* camera, int32_t gid) {
    if (camera == nullptr) return;
    // Redrawn only when the move changed the model.
    if (m_Groups.MoveCamera(camera, gid)) OnModelChanged();
}

// --- groups ---

void CTreeCtrl1::AddGroup() {
    int32_t gid = -1;
    // Full shows a warning and a file error ends quietly; a new group is drawn and opened for
    // naming with the default name.
    switch (m_Groups.AddGroup(gid)) {
        case devices::AddGroupResult::Full:
            m_Context.notifier.ShowMessage(devices::kGroupsTitle, devices::kGroupsFullMessage,
                                           platform::MessageIcon::Warning);
            return;
        case devices::AddGroupResult::FileError:
            return;
        case devices::AddGroupResult::Added:
            break;
    }
    OnModelChanged();
    OpenGroupEditor(gid, QString::fromUtf8(devices::kNewGroupName));
}

void CTreeCtrl1::RenameGroup(int32_t gid) {
    // The default group and unknown gids cannot be renamed.
    if (gid == devices::kDefaultGid || !m_Groups.HasGroup(gid)) return;
    OpenGroupEditor(gid, Utf8(m_Groups.GroupName(gid)));
}

void CTreeCtrl1::DeleteGroup(int32_t gid) {
    // The default group cannot be deleted, and any other group is deleted only after the user
    // confirms the question, whose default answer is Cancel.
    if (gid == devices::kDefaultGid || !m_Groups.HasGroup(gid)) return;
    const QString question = Utf8(devices::DeleteGroupQuestion(m_Groups.GroupName(gid)));
    if (!m_Confirm(QString::fromUtf8(devices::kGroupsTitle), question)) return;
    // An editor open on this group is closed first, so it cannot commit to a deleted group.
    if (m_EditGid == gid) CloseGroupEditor();
    m_Groups.DeleteGroup(gid);
    OnModelChanged();
}

CGName* CTreeCtrl1::GroupEditor() const {
    return m_Editor.data();
}

void CTreeCtrl1::OpenGroupEditor(int32_t gid, const QString& text) {
    // Any earlier editor is closed unsaved before the new one opens.
    CloseGroupEditor();
    std::vector<Row> rows = VisibleRows();
    int index = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].is_group && rows[i].gid == gid) index = static_cast<int>(i);
    }
    // A group with no row opens no editor.
    if (index < 0) return;
    // The row is scrolled into view before its top is read, so the editor lands over it.
    EnsureRowVisible(index);
    const Row& row = rows[static_cast<std::size_t>(index)];
    const int top = row.y - verticalScrollBar()->value();
    auto* editor = new CGName(viewport());
    connect(editor, &CGName::Committed, this, &CTreeCtrl1::CommitGroupEdit);
    connect(editor, &CGName::Cancelled, this, &CTreeCtrl1::CloseGroupEditor);
    // A press on the main window's own background ends the edit unsaved;
    // a press anywhere else ends it as one inside the tree does.
    connect(editor, &CGName::PressedOutside, this, [this](QWidget* target) {
        if (target == window() && target != this)
            CancelGroupEdit();
        else
            CommitGroupEdit();
    });
    m_Editor = editor;
    m_EditGid = gid;
    // The editor covers the label area with a 3-pixel margin above and below and is at least 40
    // pixels wide.
    editor->Open(text, QRect(kGroupLabelX, top + 3, std::max(40, viewport()->width() - 30),
                             kGroupRowHeight - 6));
}

void CTreeCtrl1::CommitGroupEdit() {
    if (!m_Editor) return;
    // Text and gid are read before closing, as CloseGroupEditor clears the editor and m_EditGid.
    const std::string text = m_Editor->Text().toStdString();
    const int32_t gid = m_EditGid;
    CloseGroupEditor();
    // An empty text is never saved; the group keeps its name.
    if (!text.empty() && m_Groups.RenameGroup(gid, text)) OnModelChanged();
}

void CTreeCtrl1::CancelGroupEdit() {
    CloseGroupEditor();
}

void CTreeCtrl1::CloseGroupEditor() {
    // Forgotten before it hides: hiding moves the focus, which it reports.
    CGName* editor = m_Editor.data();
    m_Editor = nullptr;
    m_EditGid = -1;
    if (editor == nullptr) return;
    // Disconnected first, so signals sent while the editor hides or before its deferred deletion
    // no longer reach the tree; deleteLater lets this run from inside the editor's own signal.
    editor->disconnect(this);
    editor->hide();
    editor->deleteLater();
}

}  // namespace ovidra::ui
