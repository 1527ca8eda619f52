// The main window's bitmap buttons: the command row along the bottom (with
// the alternatives that share a place) and the caption buttons.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <array>
#include <map>
#include <vector>

#include "ui/main_geometry.h"

namespace ovidra::ui {

// Command and caption control ids.
enum ControlId : int {
    ID_PAGE_UP = 1003,
    ID_PAGE_DOWN = 1004,
    ID_LOCK = 1005,
    ID_SPLIT = 1006,
    ID_SNAPSHOT = 1007,
    ID_CLOSE_DEVICE = 1008,
    ID_AUDIO_ON = 1009,
    ID_AUDIO_OFF = 1193,
    ID_TALK_ON = 1010,
    ID_TALK_OFF = 1011,
    ID_RECORD_ON = 1136,
    ID_RECORD_OFF = 1194,
    ID_DEFINITION_SMOOTH = 1212,
    ID_DEFINITION_STANDARD = 1213,
    ID_DEFINITION_HD = 1214,
    ID_ROTATE = 1220,
    ID_ALARM = 1238,
    ID_MENU = 1117,
    ID_MINIMISE = 1089,
    ID_MAXIMISE = 1091,
    ID_RESTORE = 1207,
    ID_CLOSE = 1090,
    ID_CAPTION_TEXT = 1262,
    ID_ACCENT_TEXT = 1221,
    ID_TREE = 1013,
};

inline constexpr char kInactiveAudioFace[] = "button_audio_inactive.png";

// When a button wears its hot face: caption buttons light up under the
// pointer; command buttons, whose faces tell a state, only while pressed.
enum class HotFace { WhenHovered, WhenPressed };

// A bitmap button named by its id, with its normal and hot faces; a fixed
// face file can stand in for both. Without art it draws a plain face.
class CSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    CSkinButton(int id, const QString& tooltip, QWidget* parent);
    int Id() const { return m_Id; }
    // Empty: the button's own faces.
    void SetFixedFace(const QString& file_name);
    QString FixedFace() const { return m_FixedFace; }
    QSize sizeHint() const override { return QSize(50, 40); }
    void SetHotFace(HotFace when) { m_HotFace = when; }
    // What the next paint shows; the keyboard focus is a mark over the face.
    bool ShowsHotFace() const;
    bool ShowsFocusMark() const { return hasFocus(); }

signals:
    // Tab or Right (+1), Left (-1) while this button has the focus.
    void FocusStep(int delta);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    int m_Id;
    QString m_FixedFace;
    HotFace m_HotFace = HotFace::WhenHovered;
};

// The twelve command places and the buttons at each.
class CommandBar {
public:
    explicit CommandBar(QWidget* parent);

    CSkinButton* Button(int id) const;
    // Every command button, in place order (alternatives next to each other).
    const std::vector<CSkinButton*>& Buttons() const { return m_Buttons; }
    // Shows `id` and hides the other alternatives of its place.
    void ShowAlternative(int id);
    // The visible button of a place.
    CSkinButton* Visible(CommandPlace place) const;
    void Place(const MainLayout& layout);
    // Moves the focus to the next (+1) or previous (-1) visible command
    // button after `from`, wrapping at either end.
    void StepFocus(const CSkinButton* from, int delta);

private:
    std::vector<CSkinButton*> m_Buttons;
    std::map<int, CommandPlace> m_PlaceOf;
    std::array<std::vector<CSkinButton*>, COMMAND_PLACE_COUNT> m_AtPlace;
};

}  // namespace ovidra::ui
