/*
 * Implements the playback dialog. PlaybackLayoutFor places every part from the dialog size, and
 * the constructor builds the widgets, wires them and starts the index request. The reply reaches
 * ApplyIndex, which fills the lists model m_Lists and the four combo boxes; each choice goes to
 * the model first and refills only the lists below it. OnPlay hands the model's selected date to a
 * std::thread running the session's Play, while the slider and transport buttons call the
 * session's Jump, Pause and Resume. Reports of an opened recording, a position and a state change
 * are queued onto the GUI thread, while pictures go straight to the canvas.
 */
#include "ui/playback_dialog.h"

#include <pthread.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "playback/play_time.h"
#include "ui/playbk_canvas.h"

namespace ovidra::ui {
namespace {

// With these the constructor's starting size is 640 + 30 + 200 = 870 by 55 + 360 + 90 = 505, which
// gives a pane of exactly 640 × 360.
constexpr int kMargin = 10;
constexpr int kPaneTop = 55;
constexpr int kPaneWidth = 640, kPaneHeight = 360;
constexpr int kListsWidth = 200;
constexpr int kBelowPane = 90;  // slider, times and the transport row

// Signals are blocked so refilling does not run the choice handlers; the first line is selected,
// or none (-1) when the list is empty.
void FillList(QComboBox* list, const std::vector<std::string>& lines) {
    const QSignalBlocker block(list);
    list->clear();
    for (const std::string& line : lines) list->addItem(QString::fromStdString(line));
    list->setCurrentIndex(lines.empty() ? -1 : 0);
}

// -1 when nothing is selected, else the line's text read as an integer.
int ChosenValue(const QComboBox* list) {
    return list->currentIndex() < 0 ? -1 : list->currentText().toInt();
}

// These buttons neither become a default nor take keyboard focus, so Enter and Space never press
// them from the keyboard.
QPushButton* Button(QWidget* parent, int id, const QString& text, const QString& tip = {}) {
    auto* button = WithId(new QPushButton(text, parent), id);
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    if (!tip.isEmpty()) button->setToolTip(tip);
    return button;
}

}  // namespace

// At 870 × 505 the room is 640 × 360, and 360 × 16 / 9 is 640, so the pane is 640 × 360. The
// floors of 160 and 90 keep a pane of at least 160 × 90 in a very small dialog.
PlaybackLayout PlaybackLayoutFor(int w, int h) {
    PlaybackLayout l;
    const int room_w = std::max(w - 3 * kMargin - kListsWidth, 160);
    const int room_h = std::max(h - kPaneTop - kBelowPane, 90);
    int pane_w = std::min(room_w, room_h * 16 / 9);
    // A multiple of 16 makes the height exact: 700 becomes 688, and 688 × 9 / 16 = 387.
    pane_w -= pane_w % 16;
    const int pane_h = pane_w * 9 / 16;
    l.pane = QRect(kMargin, kPaneTop, pane_w, pane_h);
    l.title = QRect(kMargin, kMargin, std::max(w - 2 * kMargin - 210, 100), 30);
    l.captions = QRect(w - kMargin - 200, kMargin, 200, 30);
    // QRect::right() is left + width − 1, hence the + 1 before each margin.
    l.lists = QRect(l.pane.right() + 1 + 2 * kMargin, kPaneTop, kListsWidth, 260);
    l.slider = QRect(kMargin, l.pane.bottom() + 1 + kMargin, pane_w, 22);
    l.time = QRect(kMargin, l.slider.bottom() + 1 + 4, 90, 24);
    l.end_time = QRect(l.pane.right() + 1 - 90, l.time.top(), 90, 24);
    // 240 px wide, centred under the pane on the time row, between the start and end times.
    l.transport = QRect(l.pane.center().x() - 120, l.time.top(), 240, 40);
    return l;
}

CPlayback::CPlayback(devices::Camera& camera, cloud::SessionIdentity& identity,
                     std::string user_id, platform::Notifier& notifier, QWidget* parent)
    : QDialog(parent),
      m_Camera(camera),
      m_Identity(identity),
      m_UserId(std::move(user_id)),
      m_Notifier(notifier) {
    setObjectName("CPlayback");
    setWindowTitle("Video playback");
    m_Title = WithId(new QLabel(this), ID_PLAYBACK_TITLE);
    m_Canvas = new CPlaybkCanvas(this);

    m_Captions = new QWidget(this);
    auto* captions = new QHBoxLayout(m_Captions);
    captions->setContentsMargins(0, 0, 0, 0);
    captions->addStretch();
    m_Maximize = Button(m_Captions, ID_PLAYBACK_MAXIMIZE, "Maximize");
    m_Restore = Button(m_Captions, ID_PLAYBACK_RESTORE, "Restore");
    auto* close = Button(m_Captions, ID_PLAYBACK_CLOSE, "Close");
    for (QPushButton* b : {m_Maximize, m_Restore, close}) captions->addWidget(b);
    m_Restore->hide();

    m_ListPanel = new QWidget(this);
    auto* lists = new QVBoxLayout(m_ListPanel);
    lists->setContentsMargins(0, 0, 0, 0);
    auto add_list = [&](int id, const char* label) {
        lists->addWidget(new QLabel(label, m_ListPanel));
        auto* list = WithId(new QComboBox(m_ListPanel), id);
        lists->addWidget(list);
        return list;
    };
    m_Years = add_list(ID_PLAYBACK_YEAR, "Year");
    m_Months = add_list(ID_PLAYBACK_MONTH, "Month");
    m_Days = add_list(ID_PLAYBACK_DAY, "Day");
    m_Hours = add_list(ID_PLAYBACK_HOUR, "Hour");
    auto* play = Button(m_ListPanel, ID_PLAYBACK_PLAY, "Play");
    lists->addWidget(play);
    lists->addStretch();

    m_Slider = WithId(new QSlider(Qt::Horizontal, this), ID_PLAYBACK_SLIDER);
    // The range stays 0 to 0 until a recording opens and sets it to 0 to its gap in seconds.
    m_Slider->setRange(0, 0);
    m_Slider->setSingleStep(1);
    m_Slider->setPageStep(playback::kSliderPageSeconds);
    m_Time = WithId(new QLabel(this), ID_PLAYBACK_TIME);
    m_EndTime = WithId(new QLabel(this), ID_PLAYBACK_END_TIME);
    m_EndTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_Transport = new QWidget(this);
    auto* transport = new QHBoxLayout(m_Transport);
    transport->setContentsMargins(0, 0, 0, 0);
    QStyle* look = style();
    auto* backward = Button(m_Transport, ID_PLAYBACK_BACKWARD, "", "Fast backward 10 seconds");
    backward->setIcon(look->standardIcon(QStyle::SP_MediaSeekBackward));
    m_Pause = Button(m_Transport, ID_PLAYBACK_PAUSE, "", "Pause");
    m_Pause->setIcon(look->standardIcon(QStyle::SP_MediaPause));
    m_Resume = Button(m_Transport, ID_PLAYBACK_RESUME, "", "Recover to play");
    m_Resume->setIcon(look->standardIcon(QStyle::SP_MediaPlay));
    auto* forward = Button(m_Transport, ID_PLAYBACK_FORWARD, "", "Fast forward 10 seconds");
    forward->setIcon(look->standardIcon(QStyle::SP_MediaSeekForward));
    for (QPushButton* b : {backward, m_Pause, m_Resume, forward}) transport->addWidget(b);
    m_Resume->hide();

    // The session gets the dialog through its private PlaybackView base; the On overrides below
    // are what its threads call.
    m_Session = std::make_unique<playback::PlaybackSession>(
        identity, m_UserId, camera.m_Sid, static_cast<playback::PlaybackView*>(this));
    resize(kPaneWidth + 3 * kMargin + kListsWidth, kPaneTop + kPaneHeight + kBelowPane);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_Maximize, &QPushButton::clicked, this, [this] {
        showMaximized();
        m_Maximize->hide();
        m_Restore->show();
    });
    connect(m_Restore, &QPushButton::clicked, this, [this] {
        showNormal();
        m_Restore->hide();
        m_Maximize->show();
    });
    // Only user choices reach these handlers, since FillList blocks the signals during
    // programmatic fills.
    connect(m_Years, &QComboBox::currentIndexChanged, this, [this] { OnYearChosen(); });
    connect(m_Months, &QComboBox::currentIndexChanged, this, [this] { OnMonthChosen(); });
    connect(m_Days, &QComboBox::currentIndexChanged, this, [this] { OnDayChosen(); });
    connect(m_Hours, &QComboBox::currentIndexChanged, this, [this] { OnHourChosen(); });
    connect(play, &QPushButton::clicked, this, &CPlayback::OnPlay);
    connect(forward, &QPushButton::clicked, this, [this] {
        JumpTo(playback::ForwardPosition(m_Slider->value(), m_Slider->maximum()));
    });
    connect(backward, &QPushButton::clicked, this,
            [this] { JumpTo(playback::BackwardPosition(m_Slider->value())); });
    connect(m_Pause, &QPushButton::clicked, this, [this] {
        m_Session->Pause();
        ShowPaused(true);
    });
    connect(m_Resume, &QPushButton::clicked, this, [this] {
        m_Session->Resume();
        ShowPaused(false);
    });
    // A drag jumps once, on release, to where the handle was let go; OnSliderAction ignores the
    // moves in between.
    connect(m_Slider, &QSlider::sliderReleased, this,
            [this] { JumpTo(m_Slider->sliderPosition()); });
    connect(m_Slider, &QSlider::actionTriggered, this, &CPlayback::OnSliderAction);

    // An unusable canvas only raises a warning; the dialog stays open and the index is still
    // requested.
    if (!m_Canvas->Usable()) Message("Fail to initialize play");
    // User and sid are copied into the worker and identity is referenced; the reply is handed back
    // through RequestThread::Apply so that ApplyIndex receives it.
    m_IndexFetch.Start("playback-index", [this, &identity, user = m_UserId,
                                          sid = camera.m_Sid](const std::atomic<bool>& abort) {
        const playback::PlaybackListReply reply =
            playback::RequestPlaybackList(identity, user, sid, &abort);
        return RequestThread::Apply([this, reply] { ApplyIndex(reply); });
    });
}

// Repeats done's teardown for a dialog destroyed without closing; the joinable check skips a
// worker that done already joined.
CPlayback::~CPlayback() {
    // From here on, late index replies and play clicks are ignored.
    m_Closing = true;
    m_IndexFetch.Abandon();
    // Shutdown comes before the join so the join does not wait on a running Play.
    m_Session->Shutdown();
    if (m_PlayWorker.joinable()) m_PlayWorker.join();
}

void CPlayback::done(int result) {
    m_Closing = true;
    // A request to the service in flight does not hold the close up.
    m_IndexFetch.Abandon();
    m_Session->Shutdown();
    if (m_PlayWorker.joinable()) m_PlayWorker.join();
    // The canvas returns to idle only after the play worker is gone.
    m_Canvas->SetState(playback::STATUS_VIDEO_IDLE);
    QDialog::done(result);
}

void CPlayback::keyPressEvent(QKeyEvent* event) {
    // Enter is swallowed; Escape closes as the close button does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CPlayback::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const PlaybackLayout l = PlaybackLayoutFor(width(), height());
    m_Canvas->setGeometry(l.pane);
    // The session is told the pane's new size on every resize.
    m_Session->SetPictureSize(l.pane.width(), l.pane.height());
    m_Title->setGeometry(l.title);
    m_Captions->setGeometry(l.captions);
    m_ListPanel->setGeometry(l.lists);
    m_Slider->setGeometry(l.slider);
    m_Time->setGeometry(l.time);
    m_EndTime->setGeometry(l.end_time);
    m_Transport->setGeometry(l.transport);
}

void CPlayback::Message(const char* text) {
    m_Notifier.ShowMessage(playback::kPlaybackTitle, text, platform::MessageIcon::Warning);
}

// A failed reply sets the title and a warning chosen by its outcome and, for outcomes that close,
// rejects the dialog. A good reply is parsed into the index, loaded into the model and shown:
// years first, then the lists below from the model's selection.
void CPlayback::ApplyIndex(const playback::PlaybackListReply& reply) {
    // The reply can arrive after closing has begun.
    if (m_Closing) return;
    if (reply.outcome != playback::PlaybackListOutcome::Ok) {
        m_Title->setText(QString::fromUtf8(playback::PlaybackListTitle(reply.outcome)));
        Message(playback::PlaybackListMessage(reply.outcome));
        if (playback::PlaybackListCloses(reply.outcome)) reject();
        return;
    }
    playback::RecordingIndex index;
    playback::ParseVideoDaylist(reply.day_list, index);
    m_Lists.Fill(index);
    FillList(m_Years, m_Lists.YearLines());
    ShowLists();
    m_Title->setText(QString::fromStdString(m_Camera.Name()));
}

// The lists below the year, from the selection the lists model holds.
void CPlayback::ShowLists() {
    FillList(m_Months, m_Lists.MonthLines());
    FillList(m_Days, m_Lists.DayLines());
    FillList(m_Hours, m_Lists.HourLines());
}

void CPlayback::OnYearChosen() {
    // The lower lists are refilled only when the model accepts the choice.
    if (m_Lists.ChooseYear(ChosenValue(m_Years))) ShowLists();
}

void CPlayback::OnMonthChosen() {
    // A new month refills days and hours; the year list stays as it is.
    if (!m_Lists.ChooseMonth(ChosenValue(m_Months))) return;
    FillList(m_Days, m_Lists.DayLines());
    FillList(m_Hours, m_Lists.HourLines());
}

void CPlayback::OnDayChosen() {
    if (m_Lists.ChooseDay(ChosenValue(m_Days))) FillList(m_Hours, m_Lists.HourLines());
}

void CPlayback::OnHourChosen() {
    // The hour list has nothing below it, so only the model is told.
    m_Lists.ChooseHour(ChosenValue(m_Hours));
}

void CPlayback::OnPlay() {
    // Ignores clicks while closing or while a play worker is still running.
    if (m_Closing || m_PlayWorkerRunning) return;
    const struct {
        QComboBox* list;
        const char* message;
    } required[] = {{m_Years, "Please select year"},
                    {m_Months, "Please select month"},
                    {m_Days, "Please select date"},
                    {m_Hours, "Please select time"}};
    // Lists are checked in the order year, month, day, hour; the first with no selection gets its
    // message and nothing starts.
    for (const auto& r : required) {
        if (r.list->currentIndex() < 0) {
            Message(r.message);
            return;
        }
    }
    // The date comes from the model's selection, not from the combo boxes' text.
    const std::string date =
        playback::RequestDate(m_Lists.Year(), m_Lists.Month(), m_Lists.Day(), m_Lists.Hour());
    // Assigning to a std::thread that is still joinable calls std::terminate, so the previous
    // worker's thread is joined first.
    if (m_PlayWorker.joinable()) m_PlayWorker.join();  // it has ended
    // Set before the thread starts, so a second click is refused at once; the worker clears it
    // when Play returns.
    m_PlayWorkerRunning = true;
    m_PlayWorker = std::thread([this, date] {
        pthread_setname_np(pthread_self(), "PlayWorker");
        m_Session->Play(date);
        m_PlayWorkerRunning = false;
    });
}

void CPlayback::ShowPlayTime(int position_s) {
    m_Time->setText(QString::fromStdString(playback::PlayTimeText(m_Start, position_s)));
}

void CPlayback::JumpTo(int position_s) {
    {
        const QSignalBlocker block(m_Slider);
        // Blocked so that setting the value fires none of the slider's signals.
        m_Slider->setValue(position_s);
    }
    // The value is read back because setValue clamps to the range: with a range of 0 to 600, a
    // jump to 650 is shown and sent as 600.
    ShowPlayTime(m_Slider->value());
    m_Session->Jump(m_Slider->value());
}

void CPlayback::OnSliderAction(int action) {
    // Single steps go to the position LineStepPosition computes from here, while page steps and
    // the two ends jump to the position the slider reports.
    const int at = m_Slider->sliderPosition();
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
        case QAbstractSlider::SliderSingleStepSub: {
            const bool forward = action == QAbstractSlider::SliderSingleStepAdd;
            const int position = playback::LineStepPosition(at, forward, m_Slider->maximum());
            m_Slider->setSliderPosition(position);
            ShowPlayTime(position);
            m_Session->Jump(position);
            return;
        }
        case QAbstractSlider::SliderPageStepAdd:
        case QAbstractSlider::SliderPageStepSub:
        case QAbstractSlider::SliderToMinimum:
        case QAbstractSlider::SliderToMaximum:
            ShowPlayTime(at);
            m_Session->Jump(at);
            return;
        default:
            return;  // dragging: the release jumps
    }
}

// Exactly one of the pause and resume buttons is visible.
void CPlayback::ShowPaused(bool paused) {
    m_Pause->setVisible(!paused);
    m_Resume->setVisible(paused);
}

void CPlayback::OnRecordingOpened(const playback::RecordingParams& recording) {
    // Called on a session thread: the recording is copied into a lambda queued to the GUI thread,
    // which sets the start time, both time labels and a slider range of 0 to the recording's gap
    // in seconds.
    QMetaObject::invokeMethod(
        this,
        [this, recording] {
            m_Start = recording.start;
            m_Time->setText(QString::fromStdString(playback::PlayTimeText(recording.start, 0)));
            m_EndTime->setText(QString::fromStdString(
                playback::PlayTimeText(recording.start, recording.gap_s)));
            const QSignalBlocker block(m_Slider);
            m_Slider->setRange(0, recording.gap_s);
            m_Slider->setPageStep(playback::kSliderPageSeconds);
            m_Slider->setValue(0);
            ShowPaused(false);
        },
        Qt::QueuedConnection);
}

void CPlayback::OnPosition(int position_s) {
    // Queued like the other reports; while the user holds the slider, the reported position is
    // dropped.
    QMetaObject::invokeMethod(
        this,
        [this, position_s] {
            if (m_Slider->isSliderDown()) return;  // the user's drag wins
            {
                const QSignalBlocker block(m_Slider);
                m_Slider->setValue(position_s);
            }
            // Shows the value the slider kept after clamping, not the raw report.
            ShowPlayTime(m_Slider->value());
        },
        Qt::QueuedConnection);
}

void CPlayback::OnPicture(const session::Picture& picture) {
    // Unlike the other reports this one is not queued; the picture goes to the canvas from the
    // reporting thread.
    m_Canvas->TakePicture(picture);
}

void CPlayback::OnStateChanged(int) {
    // The reported state is ignored; the lambda reads the session's State() when it runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reports of several threads may arrive out of order: the
            // session's state now is what counts.
            m_Canvas->SetState(m_Session->State());
        },
        Qt::QueuedConnection);
}

}  // namespace ovidra::ui
