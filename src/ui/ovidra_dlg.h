// COvidraDlg, first form: the signed-in account and its cameras with their
// online and LAN state. The canvas, the tree and the commands replace it.
#pragma once

#include <QDialog>

#include <atomic>
#include <thread>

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

class COvidraDlg : public QDialog {
    Q_OBJECT
public:
    COvidraDlg(cloud::SessionIdentity& identity, devices::CameraTable& table,
               std::string user_id, platform::Notifier& notifier, QWidget* parent = nullptr);
    ~COvidraDlg() override;

    // Starts the worker that loads the camera list.
    void StartLoading();
    // Rows currently shown (for tests and the screenshot).
    int CameraRows() const;

signals:
    void CamerasLoaded(bool ok);

private:
    void ShowCameras(bool ok);

    cloud::SessionIdentity& m_Identity;
    devices::CameraTable& m_Table;
    std::string m_UserId;
    platform::Notifier& m_Notifier;
    QLabel* m_Account;
    QLabel* m_State;
    QTableWidget* m_List;
    std::thread m_Loader;  // owned here; joined in the destructor
};

inline constexpr char kMainTitle[] = "Ovidra video client";

}  // namespace ovidra::ui
