// COvidraDlg, first form: the signed-in account and its cameras with their
// online and LAN state. The canvas, the tree and the commands replace it.
#pragma once

#include <QDialog>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "session/live_session.h"

class QLabel;
class QTableWidget;

namespace ovidra::cloud {
struct SessionIdentity;
}
namespace ovidra::devices {
class CameraTable;
}
namespace ovidra::platform {
class Notifier;
}

namespace ovidra::ui {

class VideoWall;

class COvidraDlg : public QDialog {
    Q_OBJECT
public:
    COvidraDlg(cloud::SessionIdentity& identity, devices::CameraTable& table, std::string user_id,
               platform::Notifier& notifier, bool auto_play, QWidget* parent = nullptr);
    ~COvidraDlg() override;

    // Starts the worker that loads the camera list.
    void StartLoading();
    // Rows currently shown (for tests and the screenshot).
    int CameraRows() const;
    // Starts the camera's live session in a free pane.
    void Play(devices::Camera& camera);

signals:
    void CamerasLoaded(bool ok);

private:
    void ShowCameras(bool ok);
    void CloseSessions();

    cloud::SessionIdentity& m_Identity;
    devices::CameraTable& m_Table;
    std::string m_UserId;
    platform::Notifier& m_Notifier;
    QLabel* m_Account;
    QLabel* m_State;
    QTableWidget* m_List;
    VideoWall* m_Wall;
    bool m_AutoPlay;
    session::SessionContext m_SessionContext;
    std::map<std::string, std::unique_ptr<session::LiveSession>> m_Sessions;  // by sid
    std::thread m_Loader;  // owned here; joined in the destructor
};

inline constexpr char kMainTitle[] = "Ovidra video client";

}  // namespace ovidra::ui
