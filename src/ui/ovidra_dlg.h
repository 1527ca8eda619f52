// COvidraDlg: the main window. A borderless window with the split canvas on
// the left, the device tree on the right, the command row along the bottom
// and its own caption buttons; it owns the live sessions, the tray icon and
// the start-up worker, and saves its rectangle for the next start.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app_config.h"
#include "media/storage_settings.h"
#include "platform/notifier.h"
#include "session/live_session.h"
#include "ui/command_bar.h"
#include "ui/main_geometry.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace ovidra::cloud {
struct SessionIdentity;
}
namespace ovidra::devices {
class Camera;
class CameraTable;
}  // namespace ovidra::devices

namespace ovidra::ui {

class CCanvas;
class CTreeCtrl1;
class CameraCommandHandler;
class LiveSessions;
class COvidraDlg;

// The notifier the window hands to its tree and sessions: messages go to
// the application's notifier, tips to this window's tip window (posted to
// the GUI thread, so any thread may call it).
class WindowNotifier final : public platform::Notifier {
public:
    WindowNotifier(platform::Notifier& inner, COvidraDlg& window)
        : m_Inner(inner), m_Window(window) {}
    void ShowMessage(const std::string& title, const std::string& text,
                     platform::MessageIcon icon) override;
    void ShowTip(const std::string& text, int duration_ms) override;

private:
    platform::Notifier& m_Inner;
    COvidraDlg& m_Window;
};

inline constexpr char kMainTitle[] = "Ovidra video client";
inline constexpr char kReminder[] = "reminder";

// Menu commands.
enum MenuCommand : int {
    CMD_SYSTEM_SETTING = 2000,
    CMD_ABOUT = 2003,
    CMD_FEEDBACK = 2004,
    CMD_SHOW_HIDE = 2008,
    CMD_EXIT = 2009,
    CMD_SMOOTH = 3903,
    CMD_STANDARD = 3904,
    CMD_HD = 3905,
};

// The definitions' bit rates.
inline constexpr int kSmoothBitRate = 88000;
inline constexpr int kStandardBitRate = 480000;
inline constexpr int kHdBitRate = 1200000;

class COvidraDlg : public QDialog {
    Q_OBJECT
public:
    // `config` is the process's settings record: the window reads its
    // geometry and flags and writes MainX..MainY1 and IsMax back at Exit.
    // `layout` is the saved split layout handed to the canvas.
    COvidraDlg(cloud::SessionIdentity& identity, devices::CameraTable& table,
               app::AppConfig& config, const app::SplitLayout& layout, platform::Notifier& notifier,
               QWidget* parent = nullptr);
    ~COvidraDlg() override;  // joins the start-up worker, closes every session

    // Starts the start-up worker: device list, tree, auto-play.
    void StartLoading();
    bool StartupFinished() const { return m_StartupFinished.load(); }
    void SetAutoPlayStepMs(int step_ms) { m_AutoPlayStepMs = step_ms; }

    // Runs a command, caption or menu id as if its control was used.
    void ExecuteCommand(int id);
    // Sets the command buttons to the session's state.
    void UpdateButtonsForCamera(session::LiveSession* live);
    // Starts the camera's session (nothing after Exit).
    session::LiveSession* Play(devices::Camera& camera);

    // The close button and the window's close request.
    void RequestClose();
    // Hides the window, closes every session, stores the rectangle and ends
    // the dialog. Runs once; later calls do nothing.
    void Exit();
    bool Exited() const { return m_Exited; }
    // Hides to the tray, or minimises where the desktop has no tray.
    void HideToTray();
    void ShowMainWindow();
    void ToggleMaximise();

    app::SplitLayout Layout() const;
    CCanvas* Canvas() const { return m_Canvas; }
    CTreeCtrl1* Tree() const { return m_Tree; }
    CameraCommandHandler* CameraCommands() const { return m_CameraCommands; }
    const CommandBar& Commands() const { return *m_Commands; }
    LiveSessions& Sessions() { return *m_Sessions; }
    QMenu* DefinitionMenu() const { return m_DefinitionMenu; }
    QMenu* SystemMenu() const { return m_SystemMenu; }
    QSystemTrayIcon* TrayIcon() const { return m_Tray; }
    MainLayout CurrentLayout() const { return ComputeMainLayout(size()); }
    // The sessions whose camera is heard / holds talk-back (null: none).
    session::LiveSession* DeviceAudioSession() const;
    session::LiveSession* TalkBackSession() const;
    // What the tree and the sessions report through (tips to this window).
    platform::Notifier& WorkerNotifier() { return m_Notifier; }

    // Message boxes (title, text). Defaults to a modal QMessageBox; tests
    // replace it to see what the user would be told.
    using MessageFunction = std::function<void(const QString& title, const QString& text)>;
    void SetMessageFunction(MessageFunction show) { m_Message = std::move(show); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    // Set-up steps.
    void CreateMenus();
    void CreateButtons();
    void PlaceWindow();
    void CreateTray();
    void LayoutChildren();

    // Start-up worker.
    void StartupWorker();
    bool WaitOrStop(int period_ms);
    void StopStartupWorker();

    // Frame.
    Qt::Edges EdgesAt(QPoint pos) const;
    void UpdateMaxButtons();

    // Commands (main_commands.cpp).
    void Message(const QString& text);
    void Tip(const QString& text, int duration_ms);
    void OnSnapshot(session::LiveSession* live);
    void OnCloseDevice(session::LiveSession* live);
    enum class AudioCommand { DeviceAudio, TalkBack };
    void OnAudioCommand(session::LiveSession* live, AudioCommand command, bool on);
    void OnRecord(session::LiveSession* live, bool on);
    // The storage settings the sessions' recordings and snapshots read, from
    // the window's configuration.
    void SyncStorageSettings();
    void OnDefinition(session::LiveSession* live);
    void ChooseDefinition(int command_id);
    void OnRotate(session::LiveSession* live);
    void OnAlarm(session::LiveSession* live);
    void OnSplit();
    void OnAbout();
    // Account and shell windows (main_account_commands.cpp).
    void OnLock();
    void OnSettings();
    void OnFeedback();
    void AskBeforeClose();
    void ShowDefinition(int bit_rate);
    void OnPaneSelected(session::LiveSession* live);
    void OnDroppedOutside(devices::Camera* camera, QPoint global_pos);

    cloud::SessionIdentity& m_Identity;
    devices::CameraTable& m_Table;
    app::AppConfig& m_Config;
    WindowNotifier m_Notifier;
    const bool m_AutoPlay;
    MessageFunction m_Message;

    CCanvas* m_Canvas = nullptr;
    bool m_HiddenToTray = false;  // hidden after being shown (the tray); GUI thread
    void UpdateCanvasShown();
    CTreeCtrl1* m_Tree = nullptr;
    CameraCommandHandler* m_CameraCommands = nullptr;  // goes before the tree
    std::unique_ptr<CommandBar> m_Commands;
    CSkinButton* m_MenuButton = nullptr;
    CSkinButton* m_MinButton = nullptr;
    CSkinButton* m_MaxButton = nullptr;
    CSkinButton* m_RestoreButton = nullptr;
    CSkinButton* m_CloseButton = nullptr;
    QLabel* m_CaptionText = nullptr;
    QLabel* m_AccentText = nullptr;
    QMenu* m_SystemMenu = nullptr;
    QAction* m_SystemShowHide = nullptr;
    QMenu* m_DefinitionMenu = nullptr;
    QMenu* m_TrayMenu = nullptr;
    QAction* m_TrayShowHide = nullptr;
    QSystemTrayIcon* m_Tray = nullptr;

    // The sessions' shared context and settings and the sessions
    // themselves, in this order, so every session goes before what it uses;
    // all go before the canvas (a child widget) they present to.
    session::SessionContext m_SessionContext;
    media::StorageSettings m_Storage;
    std::unique_ptr<LiveSessions> m_Sessions;

    // Dragging and resizing by the background.
    enum class FrameDrag { None, Pending, Move, Resize };
    FrameDrag m_Drag = FrameDrag::None;
    Qt::Edges m_DragEdges;
    QPoint m_PressGlobal;
    QRect m_PressGeometry;

    bool m_Exited = false;

    // Start-up worker; joined before the window goes.
    std::thread m_Startup;
    std::mutex m_StopLock;
    std::condition_variable m_StopWake;
    bool m_StopStartup = false;  // guarded by m_StopLock
    std::atomic<bool> m_StartupFinished{false};
    int m_AutoPlayStepMs = 150;
};

}  // namespace ovidra::ui
