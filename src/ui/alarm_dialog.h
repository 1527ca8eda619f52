// CAlarm: switches one camera's alarm on or off and sets its daily period in
// whole hours. Each request runs on a request worker; closing the dialog
// abandons them, so a late answer neither reaches the closed dialog nor
// changes the camera.
#pragma once

#include <QDialog>
#include <memory>

#include "devices/camera.h"
#include "devices/camera_commands.h"
#include "platform/notifier.h"
#include "platform/request_workers.h"

class QLabel;
class QPushButton;
class QSlider;

namespace ovidra::ui {

enum AlarmControl : int {
    ID_ALARM_BEGIN_SLIDER = 1240,
    ID_ALARM_END_SLIDER = 1241,
    ID_ALARM_SET_TIME = 1242,
    ID_ALARM_CLOSE = 1243,
    ID_ALARM_BEGIN_HOUR = 1244,
    ID_ALARM_END_HOUR = 1245,
    ID_ALARM_TURN_ON = 1246,
    ID_ALARM_TURN_OFF = 1247,
    ID_ALARM_CAMERA_NAME = 1248,
    ID_ALARM_NOTE = 1251,
};

class CAlarm : public QDialog {
    Q_OBJECT
public:
    // `workers` outlives the dialog and owns its request threads.
    CAlarm(devices::Camera& camera, const devices::CommandContext& context,
           platform::Notifier& notifier, platform::RequestWorkers& workers,
           QWidget* parent = nullptr);
    ~CAlarm() override;  // abandons its requests

    void done(int result) override;

    // True while the switch or period request of this dialog runs.
    bool SwitchRunning() const;
    bool PeriodRunning() const;

private:
    void ShowSwitchButton();
    void OnSliderMoved();
    void OnSwitch(devices::SwitchDirection direction);
    void OnSetTime();
    void Abandon();

    devices::Camera& m_Camera;
    devices::CommandContext m_Context;
    platform::Notifier& m_Notifier;
    platform::RequestWorkers& m_Workers;
    std::shared_ptr<platform::RequestRun> m_SwitchRun;
    std::shared_ptr<platform::RequestRun> m_PeriodRun;

    QPushButton* m_TurnOn;
    QPushButton* m_TurnOff;
    QSlider* m_Begin;
    QSlider* m_End;
    QLabel* m_BeginHour;
    QLabel* m_EndHour;
    QLabel* m_Note;
};

}  // namespace ovidra::ui
