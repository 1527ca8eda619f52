/*
 * Builds the bottom command row from one table: each entry becomes a CSkinButton owned by the
 * parent widget, grouped by the place it occupies, and only the first button of each place starts
 * visible. Alternatives at a place share one rectangle and are swapped with ShowAlternative. Tab,
 * Right and Left on a button come back as FocusStep and become a wrapping walk over the visible
 * buttons in table order. Buttons paint a skin face chosen by id and hot state, a plain face when
 * no art loads, and a dotted mark while focused.
 */
#include "ui/command_bar.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/skin.h"

namespace ovidra::ui {
namespace {

const QColor kFocusMark(50, 136, 205);

struct CommandEntry {
    int id;
    const char* tooltip;
    CommandPlace place;
};

// Table order fixes the order of Buttons(), the focus ring, and which alternative of a place shows
// first, e.g. "Turn on device audio" before its turned-on twin.
constexpr CommandEntry kCommands[] = {
    {ID_PAGE_UP, "Page up", PLACE_PAGE_UP},
    {ID_PAGE_DOWN, "Page down", PLACE_PAGE_DOWN},
    {ID_LOCK, "Lock", PLACE_LOCK},
    {ID_SPLIT, "split canvas", PLACE_SPLIT},
    {ID_SNAPSHOT, "Video snapshot", PLACE_SNAPSHOT},
    {ID_CLOSE_DEVICE, "Close device", PLACE_CLOSE_DEVICE},
    {ID_AUDIO_ON, "Turn on device audio", PLACE_DEVICE_AUDIO},
    {ID_AUDIO_OFF, "Audio has been turn on", PLACE_DEVICE_AUDIO},
    {ID_TALK_ON, "Turn on local audio", PLACE_LOCAL_AUDIO},
    {ID_TALK_OFF, "Local audio has been turn on", PLACE_LOCAL_AUDIO},
    {ID_RECORD_ON, "Turn on video recording", PLACE_RECORD},
    {ID_RECORD_OFF, "Video recording has been turn on", PLACE_RECORD},
    {ID_DEFINITION_SMOOTH, "Video Definition mode", PLACE_DEFINITION},
    {ID_DEFINITION_STANDARD, "Video Definition mode", PLACE_DEFINITION},
    {ID_DEFINITION_HD, "Video Definition mode", PLACE_DEFINITION},
    {ID_ROTATE, "Screen rotate", PLACE_ROTATE},
    {ID_ALARM, "Alarm setting", PLACE_ALARM},
};

}  // namespace

CSkinButton::CSkinButton(int id, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), m_Id(id) {
    setObjectName(QString::number(id));
    setToolTip(tooltip);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void CSkinButton::SetFixedFace(const QString& file_name) {
    if (m_FixedFace == file_name) return;
    m_FixedFace = file_name;
    update();
}

bool CSkinButton::event(QEvent* event) {
    // Caught before the base class, which would otherwise move the focus on Tab itself; the bar's
    // own ring decides instead.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Tab:
            case Qt::Key_Right:
                emit FocusStep(1);
                return true;
            case Qt::Key_Left:
                emit FocusStep(-1);
                return true;
            // Swallowed, so these keys neither act on the button nor travel on to the window.
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
                return true;
            default:
                break;
        }
    }
    return QAbstractButton::event(event);
}

void CSkinButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Hovering hands the button the keyboard focus, so the focus mark follows the pointer.
    setFocus(Qt::MouseFocusReason);
}

bool CSkinButton::ShowsHotFace() const {
    return isDown() || (m_HotFace == HotFace::WhenHovered && underMouse());
}

void CSkinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool hot = ShowsHotFace();
    const QPixmap face = m_FixedFace.isEmpty() ? ButtonFace(m_Id, hot) : SkinPixmap(m_FixedFace);
    if (!face.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), face);
    } else {
        // No art: a plain face that still shows state.
        painter.fillRect(rect(), hot ? QColor(110, 170, 230) : QColor(150, 154, 158));
        painter.setPen(Qt::white);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        // objectName() is the id, so the plain face is labelled with its number.
        painter.drawText(rect(), Qt::AlignCenter, objectName());
    }
    if (ShowsFocusMark()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(kFocusMark, 1, Qt::DotLine));
        // The half-pixel inset lays the one-pixel antialiased pen on whole pixels, 2 px inside the
        // edge, so the line stays sharp.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 4, 4);
    }
}

CommandBar::CommandBar(QWidget* parent) {
    for (const CommandEntry& entry : kCommands) {
        // CommandBar is no QObject; the parent widget owns the buttons.
        auto* button = new CSkinButton(entry.id, QString::fromUtf8(entry.tooltip), parent);
        button->SetHotFace(HotFace::WhenPressed);
        m_Buttons.push_back(button);
        m_PlaceOf[entry.id] = entry.place;
        m_AtPlace[entry.place].push_back(button);
        // The first of a place shows at start.
        button->setVisible(m_AtPlace[entry.place].size() == 1);
        QObject::connect(button, &CSkinButton::FocusStep, button,
                         [this, button](int delta) { StepFocus(button, delta); });
    }
}

CSkinButton* CommandBar::Button(int id) const {
    for (CSkinButton* b : m_Buttons)
        if (b->Id() == id) return b;
    return nullptr;
}

void CommandBar::ShowAlternative(int id) {
    const auto found = m_PlaceOf.find(id);
    if (found == m_PlaceOf.end()) return;
    // Show first, so the focus does not fall out of the row when the hidden
    // alternative had it.
    CSkinButton* shown = Button(id);
    // Button(id) cannot be null here, since every id in m_PlaceOf came from the same table as the
    // buttons.
    shown->setVisible(true);
    for (CSkinButton* b : m_AtPlace[found->second]) {
        if (b == shown) continue;
        if (b->hasFocus()) shown->setFocus(Qt::OtherFocusReason);
        b->setVisible(false);
    }
}

CSkinButton* CommandBar::Visible(CommandPlace place) const {
    // isHidden reflects only explicit hiding, so the answer holds even before the window is first
    // shown.
    for (CSkinButton* b : m_AtPlace[place])
        if (!b->isHidden()) return b;
    return nullptr;
}

void CommandBar::Place(const MainLayout& layout) {
    // Alternatives get the same rectangle; at() cannot throw, since every button's id was entered
    // in m_PlaceOf.
    for (CSkinButton* b : m_Buttons) b->setGeometry(layout.commands[m_PlaceOf.at(b->Id())]);
}

void CommandBar::StepFocus(const CSkinButton* from, int delta) {
    std::vector<CSkinButton*> ring;
    int at = -1;
    for (CSkinButton* b : m_Buttons) {
        // Hidden alternatives stay out of the ring, so the focus only lands on buttons that can be
        // seen.
        if (b->isHidden()) continue;
        if (b == from) at = static_cast<int>(ring.size());
        ring.push_back(b);
    }
    if (ring.empty()) return;
    const int n = static_cast<int>(ring.size());
    // A sender outside the ring restarts at the first button. Otherwise the double modulo wraps
    // negatives: at 0, delta -1, n 12 gives ((-1 % 12) + 12) % 12 = 11, the last button.
    const int next = at < 0 ? 0 : ((at + delta) % n + n) % n;
    ring[next]->setFocus(Qt::TabFocusReason);
}

}  // namespace ovidra::ui
