/*
 * Turns the tree's camera commands into dialogs and background requests. Delete and binding ask
 * for the password first through CPwdConf; rename asks for the new name through CRename. Each
 * request runs in a lambda passed to m_Workers.Start, gets the run's abort flag, and hands its
 * result to run.Apply, which updates the Camera or the groups model, emits ModelChanged and shows
 * messages. The lambdas hold `this` and a raw Camera pointer, so both must stay alive until the
 * workers stop, which the destructor forces.
 */
#include "ui/camera_command_handler.h"

#include "devices/camera_commands.h"
#include "devices/device_groups.h"
#include "ui/alarm_dialog.h"
#include "ui/bind_user_dialog.h"
#include "ui/pwd_conf_dialog.h"
#include "ui/rename_dialog.h"
#include "ui/tree_ctrl.h"

namespace ovidra::ui {

CameraCommandHandler::CameraCommandHandler(cloud::SessionIdentity& identity, std::string user_id,
                                           platform::Notifier& notifier, CTreeCtrl1& tree,
                                           QWidget* window)
    : QObject(window),
      m_Identity(identity),
      m_UserId(std::move(user_id)),
      m_Notifier(notifier),
      m_Tree(tree),
      m_Window(window) {}

CameraCommandHandler::~CameraCommandHandler() {
    // Stopping the workers before the members are destroyed keeps any lambda that captured `this`
    // from reaching m_Identity, m_Tree or m_Notifier after they are gone.
    m_Workers.StopAll();
}

void CameraCommandHandler::Execute(int command_id, devices::Camera* camera) {
    // A null camera does nothing, and ids not listed below are ignored.
    if (camera == nullptr) return;
    switch (command_id) {
        case devices::kCmdDeleteCamera:
            DeleteCamera(*camera);
            return;
        case devices::kCmdChangeCameraName:
            RenameCamera(*camera);
            return;
        case devices::kCmdLed:
        case devices::kCmdVoicePrompt:
            SwitchCamera(*camera, command_id);
            return;
        case devices::kCmdBindingUsers:
            BindingUsers(*camera);
            return;
        case devices::kCmdAlarmSetting:
            OpenAlarm(*camera);
            return;
        default:
            return;
    }
}

void CameraCommandHandler::DeleteCamera(devices::Camera& camera) {
    CPwdConf confirm(m_Identity, m_Window);
    if (confirm.exec() != QDialog::Accepted) return;
    // The camera is captured by pointer, not copied, so the Camera object must outlive the
    // request.
    m_Workers.Start("delete-camera", [this, camera = &camera](platform::RequestRun& run) {
        const devices::DeleteOutcome outcome = devices::RequestDeleteCamera(
            {m_Identity, m_UserId}, camera->m_Sid, &run.AbortFlag());
        run.Apply([&] {
            if (outcome == devices::DeleteOutcome::Ok) {
                // The Camera stays in the table; the next refresh drops it.
                if (m_Tree.Groups().RemoveCamera(camera)) emit m_Tree.ModelChanged();
                return;
            }
            // An empty message from DeleteMessage means the outcome shows no box.
            const char* message = devices::DeleteMessage(outcome);
            if (*message != '\0')
                m_Notifier.ShowMessage(devices::kCommandTitle, message,
                                       platform::MessageIcon::Warning);
        });
    });
}

void CameraCommandHandler::RenameCamera(devices::Camera& camera) {
    CRename rename(QString::fromStdU16String(camera.NameUtf16()), m_Notifier, m_Window);
    if (rename.exec() != QDialog::Accepted) return;
    // The name is copied into a std::string built from the byte count before the worker starts,
    // because `rename` is destroyed when this method returns.
    const QByteArray pending = rename.PendingName().toUtf8();
    m_Workers.Start("rename-camera", [this, camera = &camera,
                                      name = std::string(pending.constData(),
                                                         static_cast<std::size_t>(
                                                             pending.size()))](
                                         platform::RequestRun& run) {
        const devices::RenameOutcome outcome = devices::RequestRename(
            {m_Identity, m_UserId}, camera->m_Sid, name, &run.AbortFlag());
        run.Apply([&] {
            if (outcome == devices::RenameOutcome::Ok) {
                // The local name changes only after the server accepted it; on failure the Camera
                // keeps its old name.
                camera->SetName(name);
                emit m_Tree.ModelChanged();
                return;
            }
            const char* message = devices::RenameMessage(outcome);
            if (*message != '\0')
                m_Notifier.ShowMessage(devices::kCommandTitle, message,
                                       platform::MessageIcon::Warning);
        });
    });
}

void CameraCommandHandler::SwitchCamera(devices::Camera& camera, int command_id) {
    // Any id other than kCmdLed is taken as the voice prompt; Execute only routes these two ids
    // here.
    const devices::CameraSwitch which = command_id == devices::kCmdLed
                                            ? devices::CameraSwitch::Led
                                            : devices::CameraSwitch::VoicePrompt;
    // The direction is taken from the camera's state on this thread before the request, so the
    // worker and ApplySwitch both use that one snapshot.
    const devices::SwitchDirection direction =
        devices::RequestedDirection(devices::SwitchState(camera, which));
    m_Workers.Start(which == devices::CameraSwitch::Led ? "switch-led" : "switch-voice",
                    [this, camera = &camera, which, direction](platform::RequestRun& run) {
                        const devices::SwitchOutcome outcome =
                            devices::RequestSwitch({m_Identity, m_UserId}, camera->m_Sid, which,
                                                   direction, &run.AbortFlag());
                        run.Apply([&] {
                            if (outcome == devices::SwitchOutcome::Ok)
                                devices::ApplySwitch(*camera, which, direction);
                            // Unlike delete and rename, a message shows for every outcome, success
                            // included.
                            m_Notifier.ShowMessage(
                                devices::kCommandTitle,
                                devices::SwitchMessage(which, direction, outcome),
                                platform::MessageIcon::Information);
                        });
                    });
}

void CameraCommandHandler::BindingUsers(devices::Camera& camera) {
    CPwdConf confirm(m_Identity, m_Window);
    if (confirm.exec() != QDialog::Accepted) return;
    // The dialog runs its list, add and delete requests on this handler's workers, so they are
    // also stopped by the destructor.
    CBindUser window(camera.m_Sid, {m_Identity, m_UserId}, m_Notifier, m_Workers, m_Window);
    window.exec();
}

void CameraCommandHandler::OpenAlarm(devices::Camera& camera) {
    CAlarm alarm(camera, {m_Identity, m_UserId}, m_Notifier, m_Workers, m_Window);
    alarm.exec();
}

}  // namespace ovidra::ui
