/*
 * Builds the alarm dialog for one camera: a name label, an on and an off button of which only one
 * is visible, two hour sliders with their hour labels and a note, and set-time and close buttons.
 * Each click that reaches the device starts a request on the RequestWorkers. The worker calls the
 * device request, then inside run.Apply updates the camera's stored alarm state and posts a
 * message through the notifier. The dialog keeps the handle of its latest switch run and latest
 * period run, and done and the destructor abandon both.
 */
#include "ui/alarm_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "devices/alarm_commands.h"

namespace ovidra::ui {
namespace {

// The id becomes the object name as decimal text; id 0 marks a plain caption and leaves the name
// unset.
QLabel* Label(const QString& text, int id, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    if (id != 0) label->setObjectName(QString::number(id));
    return label;
}

// The range is set before the value because QSlider clamps setValue into the current range, so a
// stored hour is held to kAlarmFirstHour..kAlarmLastHour and not to the default range.
QSlider* HourSlider(int id, int value, QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::number(id));
    slider->setRange(devices::kAlarmFirstHour, devices::kAlarmLastHour);
    slider->setValue(value);
    return slider;
}

// A null handle, meaning no request was started yet, counts as not running, as does a finished
// run.
bool Running(const std::shared_ptr<platform::RequestRun>& run) {
    return run && !run->Finished();
}

}  // namespace

CAlarm::CAlarm(devices::Camera& camera, const devices::CommandContext& context,
               platform::Notifier& notifier, platform::RequestWorkers& workers, QWidget* parent)
    : QDialog(parent),
      m_Camera(camera),
      m_Context(context),
      m_Notifier(notifier),
      m_Workers(workers) {
    setObjectName("CAlarm");
    setWindowTitle("Alarm setting");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(
        Label(QString::fromStdU16String(camera.NameUtf16()), ID_ALARM_CAMERA_NAME, this));
    m_TurnOn = new QPushButton("Turn on alarm", this);
    m_TurnOn->setObjectName(QString::number(ID_ALARM_TURN_ON));
    m_TurnOff = new QPushButton("Turn off alarm", this);
    m_TurnOff->setObjectName(QString::number(ID_ALARM_TURN_OFF));
    top->addWidget(m_TurnOn);
    top->addWidget(m_TurnOff);
    layout->addLayout(top);

    auto* grid = new QGridLayout;
    // The sliders start at the camera's stored start and end hours; setValue fires before the
    // connections below, so the labels are filled by the explicit call at the end.
    m_Begin = HourSlider(ID_ALARM_BEGIN_SLIDER, camera.m_AlarmStartTime.load(), this);
    m_End = HourSlider(ID_ALARM_END_SLIDER, camera.m_AlarmEndTime.load(), this);
    m_BeginHour = Label(QString(), ID_ALARM_BEGIN_HOUR, this);
    m_EndHour = Label(QString(), ID_ALARM_END_HOUR, this);
    grid->addWidget(Label("time begin", 0, this), 0, 0);
    grid->addWidget(m_Begin, 0, 1);
    grid->addWidget(m_BeginHour, 0, 2);
    grid->addWidget(Label("hour", 0, this), 0, 3);
    grid->addWidget(Label("time end", 0, this), 1, 0);
    grid->addWidget(m_End, 1, 1);
    grid->addWidget(m_EndHour, 1, 2);
    grid->addWidget(Label("hour", 0, this), 1, 3);
    layout->addLayout(grid);
    m_Note = Label(QString(), ID_ALARM_NOTE, this);
    layout->addWidget(m_Note);

    auto* bottom = new QHBoxLayout;
    auto* set_time = new QPushButton("Set alarm time", this);
    set_time->setObjectName(QString::number(ID_ALARM_SET_TIME));
    auto* close = new QPushButton("Close", this);
    close->setObjectName(QString::number(ID_ALARM_CLOSE));
    bottom->addWidget(set_time);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    // With auto-default off, pressing Enter in the dialog does not click any of these buttons.
    for (QPushButton* button : {m_TurnOn, m_TurnOff, set_time, close})
        button->setAutoDefault(false);

    connect(m_TurnOn, &QPushButton::clicked, this,
            [this] { OnSwitch(devices::SwitchDirection::On); });
    connect(m_TurnOff, &QPushButton::clicked, this,
            [this] { OnSwitch(devices::SwitchDirection::Off); });
    connect(m_Begin, &QSlider::valueChanged, this, &CAlarm::OnSliderMoved);
    connect(m_End, &QSlider::valueChanged, this, &CAlarm::OnSliderMoved);
    connect(set_time, &QPushButton::clicked, this, &CAlarm::OnSetTime);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Both calls run once here so the visible button and the hour labels match the camera before
    // any signal arrives.
    ShowSwitchButton();
    OnSliderMoved();
}

CAlarm::~CAlarm() {
    Abandon();
}

// QDialog's accept and reject both end in done, so the Close button and the window's own close
// path abandon the runs too.
void CAlarm::done(int result) {
    Abandon();
    QDialog::done(result);
}

// Runs from done and again from the destructor on the same handles; a null handle is skipped.
void CAlarm::Abandon() {
    if (m_SwitchRun) m_SwitchRun->Abandon();
    if (m_PeriodRun) m_PeriodRun->Abandon();
}

bool CAlarm::SwitchRunning() const {
    return Running(m_SwitchRun);
}

bool CAlarm::PeriodRunning() const {
    return Running(m_PeriodRun);
}

void CAlarm::ShowSwitchButton() {
    // Only status 1 counts as on; any other value shows the turn-on button.
    const bool on = m_Camera.m_AlarmStatus.load() == 1;
    m_TurnOn->setVisible(!on);
    m_TurnOff->setVisible(on);
}

void CAlarm::OnSliderMoved() {
    m_BeginHour->setText(QString::fromStdString(devices::HourLabel(m_Begin->value())));
    m_EndHour->setText(QString::fromStdString(devices::HourLabel(m_End->value())));
    m_Note->setText(devices::AlarmNote(m_Begin->value(), m_End->value()));
}

// A click while a switch request is still running is ignored. The QPointer lets the queued
// ShowSwitchButton call be dropped if the dialog is gone by then.
void CAlarm::OnSwitch(devices::SwitchDirection direction) {
    if (SwitchRunning()) return;
    QPointer<CAlarm> self(this);
    m_SwitchRun = m_Workers.Start(
        "alarm-switch", [self, camera = &m_Camera, context = m_Context, notifier = &m_Notifier,
                         direction](platform::RequestRun& run) {
            const devices::AlarmOutcome outcome = devices::RequestAlarmSwitch(
                context, camera->m_Sid, direction, &run.AbortFlag());
            // The camera's state is changed first, then ShowSwitchButton is queued to the dialog's
            // thread. The message is posted for every outcome, Ok included.
            run.Apply([&] {
                if (outcome == devices::AlarmOutcome::Ok) {
                    devices::ApplyAlarmSwitch(*camera, direction);
                    QMetaObject::invokeMethod(
                        self, [self] { if (self) self->ShowSwitchButton(); },
                        Qt::QueuedConnection);
                }
                notifier->ShowMessage(devices::kCommandTitle,
                                      devices::AlarmSwitchMessage(direction, outcome),
                                      platform::MessageIcon::Information);
            });
        });
}

void CAlarm::OnSetTime() {
    // The on-status check comes before the running check, so a click with the alarm off always
    // warns, even while a period request runs.
    if (m_Camera.m_AlarmStatus.load() != 1) {
        m_Notifier.ShowMessage("", devices::kAlarmTurnOnFirst, platform::MessageIcon::Warning);
        return;
    }
    if (PeriodRunning()) return;
    // The hours are read here on the UI thread and captured by value: with sliders at 8 and 20,
    // RequestAlarmTime gets 8 and 20, and on Ok ApplyAlarmTime stores 8 and 20, whatever the
    // sliders show by then.
    const int start = m_Begin->value();
    const int end = m_End->value();
    m_PeriodRun = m_Workers.Start(
        "alarm-period", [camera = &m_Camera, context = m_Context, notifier = &m_Notifier, start,
                         end](platform::RequestRun& run) {
            const devices::AlarmTimeOutcome outcome =
                devices::RequestAlarmTime(context, camera->m_Sid, start, end, &run.AbortFlag());
            run.Apply([&] {
                if (outcome == devices::AlarmTimeOutcome::Ok)
                    devices::ApplyAlarmTime(*camera, start, end);
                notifier->ShowMessage(devices::kCommandTitle, devices::AlarmTimeMessage(outcome),
                                      platform::MessageIcon::Information);
            });
        });
}

}  // namespace ovidra::ui
