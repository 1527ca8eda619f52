// CPlayback: plays back what one camera recorded on its Micro-SD card. On
// opening it asks the service for the recording index (on a request worker)
// and shows it as four cascading lists; the play button starts the play
// worker, which runs the playback session into the dialog's pane. The
// session reports to the dialog from its threads; everything shown is
// changed on the GUI thread. Closing abandons the index request, shuts the
// session down (which ends the play worker's start at once) and joins the
// play worker.
#pragma once

#include <QDialog>
#include <QRect>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "cloud/session_identity.h"
#include "devices/camera.h"
#include "playback/playback_list.h"
#include "playback/playback_session.h"
#include "playback/recording_index.h"
#include "platform/notifier.h"
#include "ui/dialog_support.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace ovidra::ui {

class CPlaybkCanvas;

enum PlaybackControl : int {
    ID_PLAYBACK_YEAR = 1229,
    ID_PLAYBACK_MONTH = 1230,
    ID_PLAYBACK_DAY = 1231,
    ID_PLAYBACK_HOUR = 1232,
    ID_PLAYBACK_PLAY = 1233,
    ID_PLAYBACK_CLOSE = 1090,
    ID_PLAYBACK_BACKWARD = 1235,
    ID_PLAYBACK_FORWARD = 1138,
    ID_PLAYBACK_PAUSE = 1137,
    ID_PLAYBACK_RESUME = 1237,
    ID_PLAYBACK_SLIDER = 1234,
    ID_PLAYBACK_TITLE = 1255,
    ID_PLAYBACK_TIME = 1253,
    ID_PLAYBACK_END_TIME = 1254,
    ID_PLAYBACK_RESTORE = 1256,
    ID_PLAYBACK_MAXIMIZE = 1264,
};

// Where the dialog's parts go in a w × h dialog: the pane keeps 16:9.
struct PlaybackLayout {
    QRect pane, title, lists, slider, time, end_time, transport, captions;
};
PlaybackLayout PlaybackLayoutFor(int w, int h);

class CPlayback : public QDialog, private playback::PlaybackView {
    Q_OBJECT
public:
    CPlayback(devices::Camera& camera, cloud::SessionIdentity& identity, std::string user_id,
              platform::Notifier& notifier, QWidget* parent = nullptr);
    ~CPlayback() override;

    void done(int result) override;

    playback::PlaybackSession& Session() { return *m_Session; }
    CPlaybkCanvas* Canvas() const { return m_Canvas; }
    bool IndexPending() const { return m_IndexFetch.Running(); }
    bool PlayWorkerRunning() const { return m_PlayWorkerRunning.load(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyIndex(const playback::PlaybackListReply& reply);
    void ShowLists();
    void OnYearChosen();
    void OnMonthChosen();
    void OnDayChosen();
    void OnHourChosen();
    void OnPlay();
    void OnSliderAction(int action);
    // Shows the play time of `position_s`, moves the slider there and jumps.
    void JumpTo(int position_s);
    void ShowPlayTime(int position_s);
    void ShowPaused(bool paused);
    void Message(const char* text);

    // PlaybackView, from the session's threads.
    void OnRecordingOpened(const playback::RecordingParams& recording) override;
    void OnPosition(int position_s) override;
    void OnPicture(const session::Picture& picture) override;
    void OnStateChanged(int state) override;

    devices::Camera& m_Camera;
    cloud::SessionIdentity& m_Identity;
    const std::string m_UserId;
    platform::Notifier& m_Notifier;
    playback::RecordingLists m_Lists;
    playback::StartTime m_Start;  // of the stream shown; GUI thread
    bool m_Closing = false;
    RequestThread m_IndexFetch{this};

    QLabel* m_Title;
    QLabel* m_Time;
    QLabel* m_EndTime;
    QComboBox* m_Years;
    QComboBox* m_Months;
    QComboBox* m_Days;
    QComboBox* m_Hours;
    QWidget* m_ListPanel;
    QWidget* m_Transport;
    QWidget* m_Captions;
    QPushButton* m_Pause;
    QPushButton* m_Resume;
    QPushButton* m_Restore;
    QPushButton* m_Maximize;
    QSlider* m_Slider;
    CPlaybkCanvas* m_Canvas;

    std::thread m_PlayWorker;
    std::atomic<bool> m_PlayWorkerRunning{false};
    // Last: it goes first, before anything its threads report to.
    std::unique_ptr<playback::PlaybackSession> m_Session;
};

}  // namespace ovidra::ui
