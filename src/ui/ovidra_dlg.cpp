/*
 * Runs the frameless main window. It paints its own blue caption and borders, places the caption
 * buttons, command row, video canvas and device tree from ComputeMainLayout, and moves and resizes
 * itself from mouse events. Menu actions, caption buttons and command buttons all carry a command
 * id that goes to ExecuteCommand. StartLoading runs a worker thread that loads the device list and
 * queues the tree build and any auto-play onto the GUI thread, where m_Exited is checked first.
 * Exit is the single way out: it stores the window rectangle, stops the worker, closes the live
 * sessions and ends exec().
 */
#include "ui/ovidra_dlg.h"

#include <pthread.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include "cloud/session_identity.h"
#include "devices/camera.h"
#include "devices/camera_table.h"
#include "devices/device_list.h"
#include "ui/camera_command_handler.h"
#include "ui/canvas.h"
#include "ui/live_sessions.h"
#include "ui/message_box.h"
#include "ui/playback_dialog.h"
#include "ui/skin.h"
#include "ui/split_canvas.h"
#include "ui/tip_window.h"
#include "ui/tree_ctrl.h"

namespace ovidra::ui {
namespace {

const QColor kBlue(64, 155, 228);
const QColor kErase(90, 94, 98);
// The one bitmap used for both the window icon and the tray icon.
constexpr int kTrayIconNumber = 390;
// Moves before a press on the background becomes a drag, so a double-click
// still reaches the window.
constexpr int kDragStartPixels = 3;

// Shows a modal box widened so its title is not cut; m_Message uses it.
void ShowMessageBox(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    FitTitle(box);
    box.exec();
}

}  // namespace

COvidraDlg::COvidraDlg(cloud::SessionIdentity& identity, devices::CameraTable& table,
                       app::AppConfig& config, const app::SplitLayout& layout,
                       platform::Notifier& notifier, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint),
      m_Identity(identity),
      m_Table(table),
      m_Config(config),
      m_Notifier(notifier, *this),
      m_AutoPlay(config.auto_play == 1),
      m_SessionContext(identity, config.user_id) {
    m_Message = [this](const QString& title, const QString& text) {
        ShowMessageBox(this, title, text);
    };
    setMouseTracking(true);
    // At 900 by 500, ComputeMainLayout still gives the canvas 625 by 380 and the command row a gap
    // of 2.
    setMinimumSize(kMainMinWidth, kMainMinHeight);
    setSizeGripEnabled(false);

    // 1. The about item lives in the window's own menu (there is no system
    // menu without a frame), and the title.
    setWindowTitle(kMainTitle);
    setWindowIcon(QIcon(BitmapResource(kTrayIconNumber)));
    // Menus come first because CreateTray hands m_TrayMenu to the icon. Buttons must exist before
    // PlaceWindow, whose UpdateMaxButtons shows or hides them.
    CreateMenus();
    // 2. Buttons with their faces and tooltips.
    CreateButtons();
    // 3. The canvas, with the saved layout.
    m_Canvas = new CCanvas(this);
    m_Canvas->SetLayout(layout.first_larger, layout.x_nums, layout.y_nums);
    m_Canvas->show();
    // The session context gets the canvas and notifier before LiveSessions is built on it.
    m_SessionContext.panes = m_Canvas;
    m_SessionContext.notifier = &m_Notifier;
    SyncStorageSettings();
    m_Sessions = std::make_unique<LiveSessions>(m_SessionContext, m_Storage);
    connect(m_Canvas, &CCanvas::PaneSelected, this, &COvidraDlg::OnPaneSelected);
    // 4. Geometry.
    PlaceWindow();
    // 5. The tray icon.
    CreateTray();
    // 6-7. The canvas and the tree in their places.
    m_Tree = new CTreeCtrl1(
        TreeContext{m_Table, m_Identity, m_Config.user_id, m_Config.config_path, m_Notifier}, this);
    // The control id is carried in the object name as text, as for the menu actions and the
    // caption labels.
    m_Tree->setObjectName(QString::number(ID_TREE));
    connect(m_Tree, &CTreeCtrl1::PlayRequested, this, [this](devices::Camera* camera) {
        if (camera != nullptr) Play(*camera);
    });
    connect(m_Tree, &CTreeCtrl1::CameraDroppedOutside, this, &COvidraDlg::OnDroppedOutside);
    connect(m_Tree, &CTreeCtrl1::RecordingRequested, this, [this](devices::Camera* camera) {
        // Recording starts from the camera's m_Sid. A null camera is ignored, as in the play
        // handler.
        if (camera != nullptr) m_Sessions->RecordFromStart(camera->m_Sid);
    });
    connect(m_Tree, &CTreeCtrl1::PlaybackRequested, this, [this](devices::Camera* camera) {
        if (camera == nullptr) return;
        // A modal playback dialog with its own event loop; this handler waits until it closes.
        CPlayback playback(*camera, m_Identity, m_Config.user_id, m_Notifier, this);
        playback.exec();
    });
    // Parented to the window, but deleted by hand in the destructor before the tree it edits.
    m_CameraCommands =
        new CameraCommandHandler(m_Identity, m_Config.user_id, m_Notifier, *m_Tree, this);
    connect(m_Tree, &CTreeCtrl1::CommandRequested, m_CameraCommands,
            &CameraCommandHandler::Execute);
    connect(m_Tree, &CTreeCtrl1::TipRequested, this,
            [this](const QString& text, int duration_ms) { Tip(text, duration_ms); });
    // Placed once here; resizeEvent repeats the layout for every later size.
    LayoutChildren();
    // An application-wide filter, so that a press in any widget can hide the split popup. The
    // destructor removes it first.
    qApp->installEventFilter(this);
    // 8. The start-up worker starts with StartLoading().
}

COvidraDlg::~COvidraDlg() {
    qApp->removeEventFilter(this);
    // The worker queues calls onto this window and uses the tree, so it is stopped and joined
    // before anything is deleted.
    StopStartupWorker();
    // The command requests edit the tree's groups: they end before it.
    delete m_CameraCommands;
    m_CameraCommands = nullptr;
    // The tree's workers use the notifier and the table: they end first.
    delete m_Tree;
    m_Tree = nullptr;
    m_Sessions->CloseAll();
}

void WindowNotifier::ShowMessage(const std::string& title, const std::string& text,
                                 platform::MessageIcon icon) {
    // Messages go straight to the wrapped notifier.
    m_Inner.ShowMessage(title, text, icon);
}

void WindowNotifier::ShowTip(const std::string& text, int duration_ms) {
    // Tips may come from worker threads, so they are queued to run on the window's thread, with
    // the window as the call's context object.
    QMetaObject::invokeMethod(
        &m_Window,
        [window = &m_Window, q_text = QString::fromStdString(text), duration_ms] {
            ui::ShowTip(window, q_text, duration_ms);
        },
        Qt::QueuedConnection);
}

void COvidraDlg::CreateMenus() {
    // Each action keeps its command id in data(), which the triggered handlers below pass to
    // ExecuteCommand. The id also becomes the action's object name.
    auto add = [](QMenu* menu, int id, const QString& text) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::number(id));
        action->setData(id);
        return action;
    };
    m_SystemMenu = new QMenu(this);
    m_SystemMenu->setObjectName("SystemMenu");
    add(m_SystemMenu, CMD_SYSTEM_SETTING, "System setting");
    add(m_SystemMenu, CMD_ABOUT, "About Ovidra video client");
    add(m_SystemMenu, CMD_FEEDBACK, "Feedback");
    m_SystemMenu->addSeparator();
    m_SystemShowHide = add(m_SystemMenu, CMD_SHOW_HIDE, "Minimize to tray");
    add(m_SystemMenu, CMD_EXIT, "Exit");

    m_DefinitionMenu = new QMenu(this);
    m_DefinitionMenu->setObjectName("DefinitionMenu");
    for (auto [id, text] : {std::pair{CMD_SMOOTH, "smooth"}, std::pair{CMD_STANDARD, "standard"},
                            std::pair{CMD_HD, "HD"}})
        add(m_DefinitionMenu, id, text)->setCheckable(true);

    m_TrayMenu = new QMenu(this);
    m_TrayMenu->setObjectName("TrayMenu");
    m_TrayShowHide = add(m_TrayMenu, CMD_SHOW_HIDE, "Minimize to tray");
    add(m_TrayMenu, CMD_EXIT, "Exit");

    // Before either menu opens, its show/hide item is relabelled. It reads "Minimize to tray"
    // while the window is visible and not minimised, and "Show the main window" otherwise. Both
    // items send CMD_SHOW_HIDE.
    auto show_hide_text = [this](QAction* action) {
        action->setText(isVisible() && !isMinimized() ? "Minimize to tray"
                                                      : "Show the main window");
    };
    connect(m_SystemMenu, &QMenu::aboutToShow, this,
            [this, show_hide_text] { show_hide_text(m_SystemShowHide); });
    connect(m_TrayMenu, &QMenu::aboutToShow, this,
            [this, show_hide_text] { show_hide_text(m_TrayShowHide); });
    for (QMenu* menu : {m_SystemMenu, m_DefinitionMenu, m_TrayMenu})
        connect(menu, &QMenu::triggered, this,
                [this](QAction* action) { ExecuteCommand(action->data().toInt()); });
}

void COvidraDlg::CreateButtons() {
    // Each command-bar button sends its own Id when clicked.
    m_Commands = std::make_unique<CommandBar>(this);
    for (CSkinButton* button : m_Commands->Buttons())
        connect(button, &QAbstractButton::clicked, this,
                [this, id = button->Id()] { ExecuteCommand(id); });
    auto caption = [this](int id, const char* tooltip) {
        auto* button = new CSkinButton(id, tooltip, this);
        // No focus, so clicking a caption button leaves keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QAbstractButton::clicked, this, [this, id] { ExecuteCommand(id); });
        return button;
    };
    m_MenuButton = caption(ID_MENU, "Menu");
    m_MinButton = caption(ID_MINIMISE, "Minimize");
    m_MaxButton = caption(ID_MAXIMISE, "Maximize");
    m_RestoreButton = caption(ID_RESTORE, "Restore");
    m_CloseButton = caption(ID_CLOSE, "Close");
    // Maximise and restore share one rectangle, and UpdateMaxButtons shows only the one that
    // matches the window state.
    m_RestoreButton->hide();

    m_CaptionText = new QLabel(kMainTitle, this);
    m_CaptionText->setObjectName(QString::number(ID_CAPTION_TEXT));
    m_CaptionText->setStyleSheet("color: rgb(255,255,255);");
    // Presses fall through the title to the window, so the window can be dragged and
    // double-clicked there.
    m_CaptionText->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Text control 1221 has no text of its own on this window; it keeps its
    // colour for whoever fills it.
    m_AccentText = new QLabel(this);
    m_AccentText->setObjectName(QString::number(ID_ACCENT_TEXT));
    m_AccentText->setStyleSheet("color: rgb(64,155,228);");
    m_AccentText->hide();
}

void COvidraDlg::PlaceWindow() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, a 1280x800 area at the origin is used; its default placement runs
    // from (50,85) to (1230,714).
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const InitialPlacement placement = ChooseInitialPlacement(m_Config, work);
    // A default rectangle is written back into the config fields, so the config holds the
    // rectangle the window got.
    if (placement.used_default) {
        m_Config.main_x = placement.rect.left;
        m_Config.main_y = placement.rect.top;
        m_Config.main_x1 = placement.rect.right;
        m_Config.main_y1 = placement.rect.bottom;
    }
    setGeometry(placement.rect.ToQRect());
    // The window is maximised only after the normal geometry is set, so restoring returns to that
    // rectangle.
    if (placement.maximise) setWindowState(windowState() | Qt::WindowMaximized);
    UpdateMaxButtons();
}

void COvidraDlg::CreateTray() {
    // Without a system tray no icon is made, and HideToTray then minimises instead.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    m_Tray = new QSystemTrayIcon(QIcon(BitmapResource(kTrayIconNumber)), this);
    m_Tray->setToolTip(kMainTitle);
    m_Tray->setContextMenu(m_TrayMenu);
    connect(m_Tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A click or double-click on the icon shows the window; the context menu is the
                // tray menu.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    ShowMainWindow();
            });
    m_Tray->show();
}

void COvidraDlg::LayoutChildren() {
    const MainLayout l = ComputeMainLayout(size());
    if (m_Canvas) m_Canvas->setGeometry(l.canvas);
    if (m_Tree) m_Tree->setGeometry(l.tree);
    m_CloseButton->setGeometry(l.close_button);
    m_MaxButton->setGeometry(l.max_button);
    m_RestoreButton->setGeometry(l.max_button);
    m_MinButton->setGeometry(l.min_button);
    m_MenuButton->setGeometry(l.menu_button);
    // At least the described place, and never less than the title needs.
    m_CaptionText->setGeometry(QRect(l.caption_text.topLeft(),
                                     l.caption_text.size().expandedTo(m_CaptionText->sizeHint())));
    m_Commands->Place(l);
    update();
}

app::SplitLayout COvidraDlg::Layout() const {
    return m_Canvas->Layout();
}

session::LiveSession* COvidraDlg::Play(devices::Camera& camera) {
    // Once Exit has run nothing new plays, and callers get null.
    if (m_Exited) return nullptr;
    return m_Sessions->Play(camera);
}

// ---- Start-up worker ----

void COvidraDlg::StartLoading() {
    // Starts at most once, and never after Exit.
    if (m_Startup.joinable() || m_Exited) return;
    m_Startup = std::thread([this] {
        pthread_setname_np(pthread_self(), "MainStartup");
        StartupWorker();
        // Set once the worker body returns, including a return caused by a stop.
        m_StartupFinished = true;
    });
}

void COvidraDlg::StartupWorker() {
    // A failed load leaves the tree as far as the list got.
    devices::LoadDeviceList(m_Table, m_Identity, m_Config.user_id, m_Notifier);
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The tree is built on the GUI thread, and this check skips the build when Exit has
            // already run or the tree is gone.
            if (m_Exited || m_Tree == nullptr) return;
            m_Tree->BuildTree();
            m_Tree->StartRefreshWorker();
        },
        Qt::QueuedConnection);
    if (!m_AutoPlay) return;
    for (devices::Camera* camera : m_Table.Cameras()) {
        // Only cameras with m_Status 1 and m_Lock other than 1 auto-play.
        if (camera->m_Status != 1 || camera->m_Lock == 1) continue;
        // Queued behind the tree's build, so the tree is there when it plays.
        QMetaObject::invokeMethod(
            this, [this, camera] { Play(*camera); }, Qt::QueuedConnection);
        // Plays are spaced m_AutoPlayStepMs apart: with 500 ms and three cameras they are queued
        // at about 0, 500 and 1000 ms. A stop during a wait ends the loop.
        if (WaitOrStop(m_AutoPlayStepMs)) return;
    }
}

bool COvidraDlg::WaitOrStop(int period_ms) {
    std::unique_lock lock(m_StopLock);
    // Returns true when a stop was asked and false when the period ran out. The predicate also
    // covers spurious wake-ups.
    return m_StopWake.wait_for(lock, std::chrono::milliseconds(period_ms),
                               [this] { return m_StopStartup; });
}

void COvidraDlg::StopStartupWorker() {
    {
        std::lock_guard lock(m_StopLock);
        // The flag is set under the lock so a waiter cannot test it and then miss the wake-up.
        m_StopStartup = true;
    }
    m_StopWake.notify_all();
    // The join waits for LoadDeviceList to return, because the stop only cuts the pauses between
    // plays.
    if (m_Startup.joinable()) m_Startup.join();
}

// ---- Closing ----

void COvidraDlg::RequestClose() {
    // show_close 1 asks first. Otherwise to_tray 1 hides the window to the tray, and any other
    // value exits.
    if (m_Config.show_close == 1) {
        AskBeforeClose();
        return;
    }
    if (m_Config.to_tray != 1) {
        Exit();
        return;
    }
    HideToTray();
}

void COvidraDlg::Exit() {
    // Runs only once; later calls, from the quit timer or the app's shutdown, return here.
    if (m_Exited) return;
    m_Exited = true;
    // The restored rectangle, so a maximised window comes back to its size.
    const QRect r = isMaximized() ? normalGeometry() : geometry();
    if (r.isValid()) {
        m_Config.main_x = r.left();
        m_Config.main_y = r.top();
        // Right and bottom are stored exclusive: a window at (100,50) sized 1180x629 gives MainX1
        // 1280 and MainY1 679.
        m_Config.main_x1 = r.left() + r.width();
        m_Config.main_y1 = r.top() + r.height();
    }
    m_Config.is_max = isMaximized() ? 1 : 0;
    // Hidden before the slower steps, and this hide also marks the canvas as not shown.
    hide();
    if (m_Tray) m_Tray->hide();
    StopStartupWorker();
    m_Sessions->CloseAll();
    // Ends exec() with Accepted.
    done(QDialog::Accepted);
}

void COvidraDlg::reject() {
    // Any reject ends the run through Exit rather than QDialog's plain hide.
    Exit();
}

void COvidraDlg::closeEvent(QCloseEvent* event) {
    if (m_Exited) {
        event->accept();
        return;
    }
    // The close is ignored so the window stays until RequestClose decides; once Exit has run,
    // closes are accepted.
    event->ignore();
    RequestClose();
}

void COvidraDlg::HideToTray() {
    // The window is hidden only when a tray icon exists to bring it back; otherwise it is
    // minimised.
    if (m_Tray != nullptr && QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

void COvidraDlg::ShowMainWindow() {
    if (m_Exited) return;
    // UpdateMaxButtons keeps is_max current, so the window comes back in its last state.
    if (m_Config.is_max == 1)
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

void COvidraDlg::ToggleMaximise() {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void COvidraDlg::UpdateMaxButtons() {
    const bool maximised = windowState() & Qt::WindowMaximized;
    // Runs on every state change, so is_max always follows the window.
    m_Config.is_max = maximised ? 1 : 0;
    m_MaxButton->setVisible(!maximised);
    m_RestoreButton->setVisible(maximised);
}

void COvidraDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        UpdateMaxButtons();
        UpdateCanvasShown();
    }
}

void COvidraDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Any hide counts, including the one in Exit.
    m_HiddenToTray = true;
    UpdateCanvasShown();
}

void COvidraDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_HiddenToTray = false;
    UpdateCanvasShown();
}

void COvidraDlg::UpdateCanvasShown() {
    // The canvas counts as shown only while the window is neither hidden nor minimised.
    if (m_Canvas != nullptr)
        m_Canvas->SetWindowShown(!m_HiddenToTray && !(windowState() & Qt::WindowMinimized));
}

// ---- Painting and layout ----

void COvidraDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutChildren();
}

void COvidraDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const MainLayout l = ComputeMainLayout(size());
    painter.fillRect(rect(), Qt::white);
    // Everything below the header that is neither canvas nor tree is filled grey.
    QRegion outside(rect().adjusted(0, kHeaderHeight, 0, 0));
    outside -= QRegion(l.canvas);
    outside -= QRegion(l.tree);
    for (const QRect& part : outside) painter.fillRect(part, kErase);
    painter.fillRect(QRect(0, 0, width(), kHeaderHeight), kBlue);
    painter.setPen(kBlue);
    // With a one-pixel pen, an outline reaches one pixel past the right and bottom, so the window
    // rectangle is shrunk by one. The tree's frame is widened by one so it falls outside the tree.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawRect(l.tree.adjusted(-1, -1, 0, 0));
}

// ---- Keys and mouse ----

void COvidraDlg::keyPressEvent(QKeyEvent* event) {
    // Enter, Return and Escape are swallowed, so QDialog neither accepts nor rejects on them.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

// Example: (2,2) lies within the 5-pixel border on both the left and the top, so CursorFor gives
// the diagonal cursor. A maximised window has no edges.
Qt::Edges COvidraDlg::EdgesAt(QPoint pos) const {
    Qt::Edges edges;
    if (isMaximized()) return edges;
    if (pos.x() < kResizeBorder) edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kResizeBorder) edges |= Qt::RightEdge;
    if (pos.y() < kResizeBorder) edges |= Qt::TopEdge;
    if (pos.y() >= height() - kResizeBorder) edges |= Qt::BottomEdge;
    return edges;
}

namespace {

Qt::CursorShape CursorFor(Qt::Edges edges) {
    const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
    if ((left && top) || (right && bottom)) return Qt::SizeFDiagCursor;
    if ((right && top) || (left && bottom)) return Qt::SizeBDiagCursor;
    if (left || right) return Qt::SizeHorCursor;
    if (top || bottom) return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

}  // namespace

void COvidraDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    // A click on the background ends a group-name edit without saving it.
    if (m_Tree) m_Tree->CancelGroupEdit();
    // The press point and geometry are the base that every later move is measured from.
    m_PressGlobal = event->globalPosition().toPoint();
    m_PressGeometry = geometry();
    m_DragEdges = EdgesAt(event->position().toPoint());
    if (m_DragEdges) {
        // The window manager resizes where it can; else we follow the pointer.
        QWindow* handle = windowHandle();
        // When the window manager takes the resize, no manual drag follows.
        m_Drag =
            handle && handle->startSystemResize(m_DragEdges) ? FrameDrag::None : FrameDrag::Resize;
    } else {
        // Pending waits for kDragStartPixels of movement before any move starts.
        m_Drag = FrameDrag::Pending;
    }
    event->accept();
}

void COvidraDlg::mouseMoveEvent(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    const QPoint delta = global - m_PressGlobal;
    switch (m_Drag) {
        case FrameDrag::None:
            // With mouse tracking on, hovering only updates the resize cursor.
            setCursor(CursorFor(EdgesAt(event->position().toPoint())));
            break;
        case FrameDrag::Pending: {
            // Example: a move of (2,1) has Manhattan length 3 and starts the drag, while (1,1)
            // does not. A maximised window is never moved.
            if (delta.manhattanLength() < kDragStartPixels || isMaximized()) break;
            QWindow* handle = windowHandle();
            if (handle && handle->startSystemMove()) {
                m_Drag = FrameDrag::None;
                break;
            }
            m_Drag = FrameDrag::Move;
            // The first manual move is applied in this same event.
            [[fallthrough]];
        }
        case FrameDrag::Move:
            move(m_PressGeometry.topLeft() + delta);
            break;
        case FrameDrag::Resize: {
            QRect r = m_PressGeometry;
            const int min_w = minimumWidth(), min_h = minimumHeight();
            if (m_DragEdges & Qt::LeftEdge)
                r.setLeft(std::min(r.left() + delta.x(), r.right() + 1 - min_w));
            if (m_DragEdges & Qt::RightEdge)
                r.setRight(std::max(r.right() + delta.x(), r.left() + min_w - 1));
            if (m_DragEdges & Qt::TopEdge)
                r.setTop(std::min(r.top() + delta.y(), r.bottom() + 1 - min_h));
            if (m_DragEdges & Qt::BottomEdge)
                r.setBottom(std::max(r.bottom() + delta.y(), r.top() + min_h - 1));
            setGeometry(r);
            break;
        }
    }
    event->accept();
}

void COvidraDlg::mouseReleaseEvent(QMouseEvent* event) {
    m_Drag = FrameDrag::None;
    QDialog::mouseReleaseEvent(event);
}

void COvidraDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !EdgesAt(event->position().toPoint())) {
        // Clears the drag that the second press left pending, so the toggle is not followed by a
        // move.
        m_Drag = FrameDrag::None;
        ToggleMaximise();
        event->accept();
        return;
    }
    QDialog::mouseDoubleClickEvent(event);
}

bool COvidraDlg::eventFilter(QObject* watched, QEvent* event) {
    // A left press anywhere but on "split canvas" (or in the popup itself)
    // hides the layout popup.
    if (event->type() == QEvent::MouseButtonPress && m_Canvas && m_Canvas->SplitPopupVisible()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        CSkinButton* split = m_Commands->Button(ID_SPLIT);
        QWidget* popup = m_Canvas->SplitPopup();
        const bool on_split = widget && (widget == split || split->isAncestorOf(widget));
        const bool in_popup = widget && popup && (widget == popup || popup->isAncestorOf(widget));
        if (mouse->button() == Qt::LeftButton && widget && widget->isWidgetType() && !on_split &&
            !in_popup)
            m_Canvas->HideSplitPopup();
    }
    // The event is never consumed here, so it still reaches its widget.
    return QDialog::eventFilter(watched, event);
}

}  // namespace ovidra::ui
