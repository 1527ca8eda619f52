// The camera commands of the tree's menu and the main window's alarm button:
// opens their dialogs and runs each request on a request worker of its own.
// Owned by the main window and destroyed before the tree, so no worker
// outlives the groups model it edits.
#pragma once

#include <QObject>
#include <QWidget>
#include <string>

#include "cloud/session_identity.h"
#include "devices/camera.h"
#include "platform/notifier.h"
#include "platform/request_workers.h"

namespace ovidra::ui {

class CTreeCtrl1;

class CameraCommandHandler : public QObject {
    Q_OBJECT
public:
    CameraCommandHandler(cloud::SessionIdentity& identity, std::string user_id,
                         platform::Notifier& notifier, CTreeCtrl1& tree, QWidget* window);
    ~CameraCommandHandler() override;  // abandons and joins every request

    // 1036 1038 1039 1041 1042 1043 on `camera` (GUI thread).
    void Execute(int command_id, devices::Camera* camera);
    // The alarm dialog (modal) for a camera whose showAlarm is 1.
    void OpenAlarm(devices::Camera& camera);

    platform::RequestWorkers& Workers() { return m_Workers; }

private:
    void DeleteCamera(devices::Camera& camera);
    void RenameCamera(devices::Camera& camera);
    void SwitchCamera(devices::Camera& camera, int command_id);
    void BindingUsers(devices::Camera& camera);

    cloud::SessionIdentity& m_Identity;
    const std::string m_UserId;
    platform::Notifier& m_Notifier;
    CTreeCtrl1& m_Tree;
    QWidget* m_Window;
    platform::RequestWorkers m_Workers;
};

}  // namespace ovidra::ui
