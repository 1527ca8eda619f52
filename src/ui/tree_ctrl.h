// The device tree: the account's cameras in their groups, drawn by the
// control itself, with the group commands, the camera context menu, drag
// and drop between groups and the periodic list refresh.
#pragma once

#include <QAbstractScrollArea>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/session_identity.h"
#include "devices/camera_table.h"
#include "devices/device_groups.h"
#include "platform/notifier.h"

namespace ovidra::ui {

class CGName;
class CEmptyHint;

struct TreeContext {
    devices::CameraTable& table;
    cloud::SessionIdentity& identity;
    std::string user_id;
    std::string config_path;
    platform::Notifier& notifier;
};

inline constexpr int kTreeRefreshPeriodMs = 300000;

// objectName "1013". Workers change the groups model under its lock and
// post a repaint; they never touch the widget.
class CTreeCtrl1 : public QAbstractScrollArea {
    Q_OBJECT
public:
    CTreeCtrl1(TreeContext context, QWidget* parent = nullptr);
    ~CTreeCtrl1() override;  // stops and joins its workers

    void BuildTree();  // GUI thread, after the first list load
    // Thumbnails, then RefreshDeviceList + SyncTree every refresh period.
    void StartRefreshWorker();
    void HighlightCamera(const devices::Camera* camera);  // a pane was clicked
    devices::Camera* CurrentCamera() const;
    void CancelGroupEdit();  // click on the main window's background

    // --- beyond the agreed interface ---
    // Period of the refresh worker (tests); set before StartRefreshWorker.
    void SetRefreshPeriodMs(int period_ms);
    // "Refresh list" (1034): discovery, refresh and SyncTree on a worker.
    void RefreshList();
    // True while the "Refresh list" worker runs.
    bool RefreshListRunning() const;
    // Runs one pass of the refresh worker's loop body on the calling thread
    // (RefreshDeviceList, SyncTree, thumbnails); true when SyncTree ran.
    bool RefreshOnce();

    // OK/Cancel question (title, text) → true on OK. Defaults to a
    // QMessageBox with Cancel as default button; tests replace it.
    using ConfirmFunction = std::function<bool(const QString& title, const QString& text)>;
    void SetConfirm(ConfirmFunction confirm);

    // Runs a context-menu command as if chosen on `target` (GUI thread).
    void ExecuteCommand(int command_id, const devices::TreeTarget& target);
    // Double-click / "Play video" on a camera.
    void PlayCamera(devices::Camera* camera);
    // What every start of live video or playback asks first, wherever it
    // comes from (double-click, menu, a drop onto a pane): the shared-camera
    // lock, the online state, then the video-lock keypad. True to go on.
    bool PassesPlayChecks(devices::Camera* camera);

    // The model, for reading (take a snapshot; GUI thread).
    devices::DeviceGroups& Groups() { return m_Groups; }
    // Viewport coordinates of a visible row's centre; (-1,-1) when hidden.
    QPoint CameraRowCenter(const devices::Camera* camera) const;
    QPoint GroupRowCenter(int32_t gid) const;
    devices::TreeTarget TargetAt(QPoint viewport_pos) const;
    // The inline name editor while it is open, else null; its GID.
    CGName* GroupEditor() const;
    int32_t EditedGid() const { return m_EditGid; }
    bool Dragging() const { return m_Dragging; }
    QWidget* DragImage() const;
    // Row under the cursor highlighted during a drag or hover; -1 for none.
    int HighlightedRow() const { return m_HotRow; }

signals:
    void PlayRequested(devices::Camera* camera);  // checks passed: start its session
    void CameraDroppedOutside(devices::Camera* camera, QPoint global_pos);
    void PlaybackRequested(devices::Camera* camera);  // checks passed
    void CommandRequested(int command_id,
                          devices::Camera* camera);  // 1036 1038 1039 1041 1042 1043
    void TipRequested(QString text, int duration_ms);
    // BuildTree found VideoStore "1" for the camera: its session should record.
    void RecordingRequested(devices::Camera* camera);
    // Posted by the workers; connected queued to the repaint.
    void ModelChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Row;
    std::vector<Row> VisibleRows() const;
    int RowIndexAt(QPoint viewport_pos) const;
    void UpdateScrollBar();
    void OnModelChanged();
    void FetchThumbnails();
    void RefreshLoop();
    void StopWorkers();
    bool WaitOrStop(int period_ms);
    void AddGroup();
    void RenameGroup(int32_t gid);
    void DeleteGroup(int32_t gid);
    void MoveCamera(devices::Camera* camera, int32_t gid);
    void PlaybackCamera(devices::Camera* camera);
    bool PassesLockCheck(devices::Camera* camera);
    void OpenGroupEditor(int32_t gid, const QString& text);
    void CommitGroupEdit();
    void CloseGroupEditor();
    void StartDrag();
    void EndDrag(QPoint global_pos);
    QPixmap ThumbnailFor(const devices::NodeView& node) const;
    void EnsureRowVisible(int row_index);

    TreeContext m_Context;
    devices::DeviceGroups m_Groups;
    ConfirmFunction m_Confirm;
    int m_RefreshPeriodMs = kTreeRefreshPeriodMs;

    devices::Camera* m_Current = nullptr;
    devices::Camera* m_Pressed = nullptr;  // armed for dragging
    int m_MovesWhilePressed = 0;
    int m_MovesWithout = 0;
    bool m_Dragging = false;
    int m_HotRow = -1;
    QPointer<QWidget> m_DragImage;

    QPointer<CGName> m_Editor;
    int32_t m_EditGid = -1;
    bool m_Built = false;               // BuildTree has run
    CEmptyHint* m_EmptyHint = nullptr;  // once built, while no group holds a camera

    std::mutex m_StopLock;
    std::condition_variable m_StopWake;
    bool m_Stop = false;  // guarded by m_StopLock
    std::thread m_RefreshWorker;
    std::thread m_ListWorker;
    std::atomic<bool> m_ListRunning{false};
    std::atomic<bool> m_Stopping{false};  // mirrors m_Stop for the fetch loop

    // Decoded thumbnails by camera, with the serial they were made from.
    mutable std::map<const devices::Camera*, std::pair<uint64_t, QPixmap>> m_Thumbs;
};

}  // namespace ovidra::ui
