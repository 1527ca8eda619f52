// The main window's commands: the command row, the caption buttons and the
// menus, acting on the selected camera's session.
#include <QMenu>
#include <QMessageBox>

#include "media/audio/session_audio.h"
#include "devices/camera.h"
#include "media/session_media.h"
#include "ui/camera_command_handler.h"
#include "ui/canvas.h"
#include "ui/live_sessions.h"
#include "ui/ovidra_dlg.h"
#include "ui/tip_window.h"
#include "ui/tree_ctrl.h"

namespace ovidra::ui {
namespace {

constexpr char kSelectDevice[] = "Please select device";
constexpr char kSelectScreen[] = "Please select screen";
constexpr char kSelectPlayScreen[] = "Please select video play screen";
constexpr char kSelectRecordDevice[] = "Please select device for video recording";
constexpr char kSnapshotPath[] = "Please select storage path for snapshot";
constexpr char kVideoPath[] = "Please select storage path for video";
constexpr char kNotPlayed[] = "Device has not been played";
constexpr char kNoAlarm[] = "Current device does not support alarm";
constexpr char kNotSupported[] = "Does not support this feature";

// Maps a bit rate to the command row's definition face; a rate matching neither the standard nor
// the HD rate, zero included, shows the smooth face.
int DefinitionButtonFor(int bit_rate) {
    switch (bit_rate) {
        case kStandardBitRate:
            return ID_DEFINITION_STANDARD;
        case kHdBitRate:
            return ID_DEFINITION_HD;
        default:
            return ID_DEFINITION_SMOOTH;
    }
}

// Maps a menu command to a bit rate; any other id gives 0, which callers treat as no rate.
int BitRateForCommand(int command_id) {
    switch (command_id) {
        case CMD_SMOOTH:
            return kSmoothBitRate;
        case CMD_STANDARD:
            return kStandardBitRate;
        case CMD_HD:
            return kHdBitRate;
        default:
            return 0;
    }
}

// Cameras of type "z…" other than "z3…" have no audio either way.
bool AudioInactive(const std::string& type) {
    // Examples: "z3x" gives false, "zq" and "z" give true, and an empty type or one not starting
    // with 'z' gives false.
    return !type.empty() && type[0] == 'z' && (type.size() < 2 || type[1] != '3');
}

}  // namespace

void COvidraDlg::Message(const QString& text) {
    // m_Message is a callable; when none is set, the message is dropped.
    if (m_Message) m_Message(kReminder, text);
}

void COvidraDlg::Tip(const QString& text, int duration_ms) {
    ShowTip(this, text, duration_ms);
}

session::LiveSession* COvidraDlg::DeviceAudioSession() const {
    audio::SessionAudio* heard = audio::TheAudioHolders().CameraAudio();
    // The session whose audio the device audio holder currently holds, or null when none is heard.
    return heard != nullptr ? &heard->Live() : nullptr;
}

session::LiveSession* COvidraDlg::TalkBackSession() const {
    audio::SessionAudio* talking = audio::TheAudioHolders().LocalAudio();
    return talking != nullptr ? &talking->Live() : nullptr;
}

void COvidraDlg::ExecuteCommand(int id) {
    // The selected session is read once here; the handlers below receive it and deal with a null
    // one themselves.
    session::LiveSession* live = m_Canvas->SelectedSession();
    switch (id) {
        case ID_PAGE_UP:
            m_Canvas->PageUp();
            break;
        case ID_PAGE_DOWN:
            m_Canvas->PageDown();
            break;
        case ID_LOCK:
            OnLock();
            break;
        case ID_SPLIT:
            OnSplit();
            break;
        case ID_SNAPSHOT:
            OnSnapshot(live);
            break;
        case ID_CLOSE_DEVICE:
            OnCloseDevice(live);
            break;
        case ID_AUDIO_ON:
        case ID_AUDIO_OFF:
            OnAudioCommand(live, AudioCommand::DeviceAudio, id == ID_AUDIO_ON);
            break;
        case ID_TALK_ON:
        case ID_TALK_OFF:
            OnAudioCommand(live, AudioCommand::TalkBack, id == ID_TALK_ON);
            break;
        case ID_RECORD_ON:
        case ID_RECORD_OFF:
            OnRecord(live, id == ID_RECORD_ON);
            break;
        case ID_DEFINITION_SMOOTH:
        case ID_DEFINITION_STANDARD:
        case ID_DEFINITION_HD:
            OnDefinition(live);
            break;
        case ID_ROTATE:
            OnRotate(live);
            break;
        case ID_ALARM:
            OnAlarm(live);
            break;
        case CMD_SMOOTH:
        case CMD_STANDARD:
        case CMD_HD:
            ChooseDefinition(id);
            break;
        case ID_MENU:
            m_SystemMenu->popup(m_MenuButton->mapToGlobal(QPoint(0, m_MenuButton->height())));
            break;
        case ID_MINIMISE:
            showMinimized();
            break;
        case ID_MAXIMISE:
        case ID_RESTORE:
            ToggleMaximise();
            break;
        case ID_CLOSE:
            RequestClose();
            break;
        case CMD_SYSTEM_SETTING:
            OnSettings();
            break;
        case CMD_ABOUT:
            OnAbout();
            break;
        case CMD_FEEDBACK:
            OnFeedback();
            break;
        case CMD_SHOW_HIDE:
            // A visible, non-minimised window goes to the tray; a hidden or minimised one is
            // shown.
            if (isVisible() && !isMinimized())
                HideToTray();
            else
                ShowMainWindow();
            break;
        case CMD_EXIT:
            Exit();
            break;
        // Unknown ids are ignored.
        default:
            break;
    }
}

void COvidraDlg::OnSplit() {
    // The split button toggles its popup: a second press hides it.
    if (m_Canvas->SplitPopupVisible()) {
        m_Canvas->HideSplitPopup();
        return;
    }
    const CSkinButton* split = m_Commands->Button(ID_SPLIT);
    // The popup is anchored at the split button's top-left corner in screen coordinates.
    m_Canvas->ShowSplitPopup(split->mapToGlobal(QPoint(0, 0)));
}

void COvidraDlg::OnAbout() {
    // With version_major 3 and version_minor 12, the text reads "Ovidra client v3.12".
    if (m_Message)
        m_Message("About Ovidra video client", QString("Ovidra client v%1.%2")
                                                   .arg(m_Config.version_major)
                                                   .arg(m_Config.version_minor));
}

void COvidraDlg::SyncStorageSettings() {
    media::StorageValues values;
    values.video_path = m_Config.video_path;
    values.image_path = m_Config.image_path;
    values.user_id = m_Config.user_id;
    values.file_length_min = m_Config.file_length;
    // Copies the config's storage paths, user id and file length into m_Storage, so a snapshot or
    // recording started next uses the current values.
    m_Storage.Set(std::move(values));
}

void COvidraDlg::OnSnapshot(session::LiveSession* live) {
    // The storage folder first: without one no pane choice can help.
    if (m_Config.image_path.empty()) {
        Tip(kSnapshotPath, kTipStoragePathMs);
        return;
    }
    // Media returns null both for no selection and for a session not kept by m_Sessions, so one
    // check covers both cases.
    media::SessionMedia* media = live != nullptr ? m_Sessions->Media(*live) : nullptr;
    if (media == nullptr) {
        Tip(kSelectPlayScreen, kTipSelectMs);
        return;
    }
    SyncStorageSettings();
    // The writer tells the outcome once the file is written (or not).
    media->RequestSnapshot();
}

void COvidraDlg::OnCloseDevice(session::LiveSession* live) {
    if (live == nullptr) {
        Tip(kSelectScreen, kTipSelectMs);
        return;
    }
    // The close stops the camera's sound and talk-back; the holders let go now.
    audio::AudioHolders& holders = audio::TheAudioHolders();
    // Each holder is turned off only when it holds this session; another camera's audio keeps
    // playing.
    if (DeviceAudioSession() == live) holders.TurnOffDeviceAudio();
    if (TalkBackSession() == live) holders.TurnOffLocalAudio();
    if (media::SessionMedia* media = m_Sessions->Media(*live)) {
        media->SetRecording(false);
        media->CancelSnapshot();
    }
    m_Sessions->Close(*live);
    // Clearing the fixed face undoes the inactive-audio face that UpdateButtonsForCamera may have
    // set.
    for (int id : {ID_AUDIO_ON, ID_TALK_ON}) m_Commands->Button(id)->SetFixedFace(QString());
    // The command row returns to the audio-on, talk-on, record-on and smooth definition faces.
    for (int id : {ID_AUDIO_ON, ID_TALK_ON, ID_RECORD_ON, ID_DEFINITION_SMOOTH})
        m_Commands->ShowAlternative(id);
}

// Device audio commands: one camera is heard at a time; turning on another
// stops the one heard and starts the new one when that stop has ended.
// Device audio and talk-back follow the same rules, each with its holder.
void COvidraDlg::OnAudioCommand(session::LiveSession* live, AudioCommand command, bool on) {
    audio::AudioHolders& holders = audio::TheAudioHolders();
    const bool device = command == AudioCommand::DeviceAudio;
    // Turning off needs no selection: it acts on whatever the holder has.
    if (!on) {
        if (device)
            holders.TurnOffDeviceAudio();
        else
            holders.TurnOffLocalAudio();
        m_Commands->ShowAlternative(device ? ID_AUDIO_ON : ID_TALK_ON);
        return;
    }
    if (live == nullptr) {
        Tip(kSelectScreen, kTipSelectMs);
        return;
    }
    // selected is null when the session is not one kept by m_Sessions; the holder's outcome
    // decides what follows.
    audio::SessionAudio* selected = m_Sessions->Audio(*live);
    // NotSupported shows a message, and AlreadyOn and NoSelection leave the buttons as they are;
    // every other outcome switches to the turn-off face.
    switch (device ? holders.TurnOnDeviceAudio(selected) : holders.TurnOnLocalAudio(selected)) {
        case audio::AudioHolders::Outcome::NotSupported:
            Message(kNotSupported);
            return;
        case audio::AudioHolders::Outcome::AlreadyOn:
        case audio::AudioHolders::Outcome::NoSelection:
            return;
        default:
            // A start that fails later ends silently; the turn-off face
            // still cleans up.
            m_Commands->ShowAlternative(device ? ID_AUDIO_OFF : ID_TALK_OFF);
    }
}

void COvidraDlg::OnRecord(session::LiveSession* live, bool on) {
    media::SessionMedia* media = live != nullptr ? m_Sessions->Media(*live) : nullptr;
    // Turning off needs a selected pane but no media object; a session with none only gets its
    // button reset.
    if (!on) {
        if (live == nullptr) {
            Tip(kSelectRecordDevice, kTipSelectMs);
            return;
        }
        if (media != nullptr) media->SetRecording(false);
        m_Commands->ShowAlternative(ID_RECORD_ON);
        return;
    }
    // The storage folder first: without one no pane choice can help.
    if (m_Config.video_path.empty()) {
        Tip(kVideoPath, kTipStoragePathMs);
        return;
    }
    if (media == nullptr) {
        Tip(kSelectRecordDevice, kTipSelectMs);
        return;
    }
    // Storage settings are pushed just before recording starts, so the file goes to the current
    // video path.
    SyncStorageSettings();
    media->SetRecording(true);
    m_Commands->ShowAlternative(ID_RECORD_OFF);
}

void COvidraDlg::OnDefinition(session::LiveSession* live) {
    if (live == nullptr) {
        Tip(kSelectDevice, kTipSelectMs);
        return;
    }
    // The camera's own m_Status must be 1 and the session must be playing; connecting is not
    // enough.
    if (live->Camera().m_Status != 1 || live->Status() != session::STATUS_VIDEO_PLAYING) {
        Tip(kNotPlayed, kTipSelectMs);
        return;
    }
    // A rate the menu does not offer checks no entry.
    const int current = live->BitRate();
    for (QAction* action : m_DefinitionMenu->actions())
        action->setChecked(BitRateForCommand(action->data().toInt()) == current);
    const CSkinButton* button = m_Commands->Visible(PLACE_DEFINITION);
    const QSize menu_size = m_DefinitionMenu->sizeHint();
    // The menu opens above the button: its top is placed one menu height above the button's
    // top-left corner.
    m_DefinitionMenu->popup(button->mapToGlobal(QPoint(0, -menu_size.height())));
}

void COvidraDlg::ChooseDefinition(int command_id) {
    // The selection is read again at the time of the choice, and an id with no bit rate does
    // nothing.
    session::LiveSession* live = m_Canvas->SelectedSession();
    if (live == nullptr) return;
    const int bit_rate = BitRateForCommand(command_id);
    if (bit_rate == 0) return;
    live->ResetBitRate(bit_rate);
    ShowDefinition(bit_rate);
}

void COvidraDlg::ShowDefinition(int bit_rate) {
    m_Commands->ShowAlternative(DefinitionButtonFor(bit_rate));
}

void COvidraDlg::OnRotate(session::LiveSession* live) {
    if (live == nullptr) {
        Tip(kSelectDevice, kTipSelectMs);
        return;
    }
    // Rotation cycles through four values: 3 wraps to 0.
    live->m_Rotation = (live->m_Rotation.load() + 1) % 4;
    m_Canvas->Refresh(*live);
}

void COvidraDlg::OnAlarm(session::LiveSession* live) {
    if (live == nullptr) {
        Tip(kSelectDevice, kTipSelectMs);
        return;
    }
    // Only a camera whose m_ShowAlarm equals 1 opens the alarm window; any other value shows a
    // tip.
    if (live->Camera().m_ShowAlarm == 1)
        m_CameraCommands->OpenAlarm(live->Camera());
    else
        Tip(kNoAlarm, kTipSelectMs);
}

void COvidraDlg::UpdateButtonsForCamera(session::LiveSession* live) {
    // With no selection, the buttons keep their current faces.
    if (live == nullptr) return;
    CSkinButton* audio = m_Commands->Button(ID_AUDIO_ON);
    CSkinButton* talk = m_Commands->Button(ID_TALK_ON);
    // Cameras that AudioInactive matches always show the on faces with a fixed inactive face,
    // whatever the holders hold.
    if (AudioInactive(live->Camera().Type())) {
        m_Commands->ShowAlternative(ID_AUDIO_ON);
        m_Commands->ShowAlternative(ID_TALK_ON);
        audio->SetFixedFace(kInactiveAudioFace);
        talk->SetFixedFace(kInactiveAudioFace);
    } else {
        audio->SetFixedFace(QString());
        talk->SetFixedFace(QString());
        // The off face shows only when this session is the one being heard, or the one being
        // talked to.
        m_Commands->ShowAlternative(DeviceAudioSession() == live ? ID_AUDIO_OFF : ID_AUDIO_ON);
        m_Commands->ShowAlternative(TalkBackSession() == live ? ID_TALK_OFF : ID_TALK_ON);
    }
    m_Commands->ShowAlternative(live->Recording() ? ID_RECORD_OFF : ID_RECORD_ON);
    // The definition face follows the session's current bit rate through DefinitionButtonFor.
    ShowDefinition(live->BitRate());
}

void COvidraDlg::OnPaneSelected(session::LiveSession* live) {
    UpdateButtonsForCamera(live);
    // The tree highlight is skipped when there is no tree.
    if (live != nullptr && m_Tree != nullptr) m_Tree->HighlightCamera(&live->Camera());
}

void COvidraDlg::OnDroppedOutside(devices::Camera* camera, QPoint global_pos) {
    if (camera == nullptr) return;
    CSubCanvas* pane = m_Canvas->PaneAt(global_pos);
    // A drop over no pane is ignored.
    if (pane == nullptr) return;
    session::LiveSession* running = m_Sessions->Find(camera->m_Sid);
    // A camera already connecting or playing is not started again by a drop.
    if (running != nullptr && (running->Status() == session::STATUS_VIDEO_CONNECTING ||
                               running->Status() == session::STATUS_VIDEO_PLAYING))
        return;
    // A drop is one more way to start live video: the same checks as a
    // double-click, so a locked camera still asks for its pattern.
    if (!m_Tree->PassesPlayChecks(camera)) return;
    // The pane under the drop point is handed to the canvas before Play is called.
    m_Canvas->SetNextPlacement(pane);
    Play(*camera);
}

}  // namespace ovidra::ui
