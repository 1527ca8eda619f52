/*
 * Settings window with two pages drawn at the same place below a pair of tabs. Each tab has a
 * selected and an unselected face in one spot, and ShowPage shows exactly one face of each tab
 * along with the matching page. Both pages share m_Context and are filled once from the settings
 * file. Save gathers both pages into one set of texts, writes it, and then applies the auto-start
 * choice.
 */
#include "ui/setting_dialog.h"

#include <QPushButton>

#include "platform/autostart.h"

namespace ovidra::ui {
namespace {
constexpr QPoint kPagePlace(8, 47);
}

CSetting::CSetting(SettingsContext context, QWidget* parent)
    : QDialog(parent), m_Context(std::move(context)) {
    setObjectName("132");
    setWindowTitle("System setting");
    // The extra rule styles the two unselected tab faces by their numeric object names.
    setStyleSheet(DialogStyleSheet() +
                  "QPushButton#1257, QPushButton#1256 { background: #e6eef7; color: #2f7fd1; }");
    setFixedSize(560, 520);

    // Each tab is a pair: its selected face and its unselected face.
    m_BasicOn = WithId(new QPushButton(QString::fromUtf8("基本设置"), this), 1140);
    m_BasicOff = WithId(new QPushButton(QString::fromUtf8("基本设置"), this), 1257);
    m_OtherOn = WithId(new QPushButton(QString::fromUtf8("其他设置"), this), 1144);
    m_OtherOff = WithId(new QPushButton(QString::fromUtf8("其他设置"), this), 1256);
    for (QPushButton* tab : {m_BasicOn, m_BasicOff}) tab->setGeometry(8, 10, 110, 30);
    for (QPushButton* tab : {m_OtherOn, m_OtherOff}) tab->setGeometry(122, 10, 110, 30);
    auto* save = WithId(new QPushButton(QString::fromUtf8("保存设置"), this), 1);
    auto* cancel = WithId(new QPushButton(QString::fromUtf8("取消"), this), 2);
    // With the fixed 560 × 520 size, Save sits at (330, 476) and Cancel at (442, 476).
    save->setGeometry(width() - 230, height() - 44, 100, 30);
    cancel->setGeometry(width() - 118, height() - 44, 100, 30);
    // With auto-default off, pressing Enter in a page field triggers none of these buttons.
    for (QPushButton* b : {m_BasicOn, m_BasicOff, m_OtherOn, m_OtherOff, save, cancel})
        b->setAutoDefault(false);

    m_Basic = new CPage1(m_Context, this);
    m_Other = new CPage5(m_Context, this);
    m_Basic->setObjectName("133");
    m_Other->setObjectName("193");
    for (QWidget* page : {static_cast<QWidget*>(m_Basic), static_cast<QWidget*>(m_Other)}) {
        page->move(kPagePlace);
        // Each page is 544 × 421: the width minus 8 px on each side, and the height below the tabs
        // minus 52 px for the buttons.
        page->resize(width() - 16, height() - 47 - 52);
    }
    app::SettingsTexts texts;
    const bool loaded = app::LoadSettingsTexts(m_Context.config.config_path, texts);
    // When loading fails, the basic page gets the empty texts together with `loaded` false; the
    // other page is given the texts either way.
    m_Basic->Init(texts, loaded);
    m_Other->Init(texts);

    // Only the unselected faces are connected; a selected face, when clicked, does nothing.
    connect(m_BasicOff, &QPushButton::clicked, this, [this] { ShowPage(0); });
    connect(m_OtherOff, &QPushButton::clicked, this, [this] { ShowPage(1); });
    connect(save, &QPushButton::clicked, this, &CSetting::Save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    ShowPage(0);
}

void CSetting::ShowPage(int page) {
    m_Basic->setVisible(page == 0);
    m_Other->setVisible(page == 1);
    m_BasicOn->setVisible(page == 0);
    m_BasicOff->setVisible(page != 0);
    m_OtherOn->setVisible(page == 1);
    m_OtherOff->setVisible(page != 1);
}

bool CSetting::Save() {
    app::SettingsTexts texts;
    // Both pages write into one fresh struct, so the file is written once with both pages.
    m_Basic->Collect(texts);
    m_Other->Collect(texts);
    // A file that cannot be loaded keeps the window open; nothing is said.
    if (!app::SaveSettingsTexts(m_Context.config.config_path, texts, m_Context.config))
        return false;
    // The entry's own failures are not the save's.
    platform::SetAutoStart(
        m_Basic->AutoStartChecked() ? platform::AutoStart::On : platform::AutoStart::Off,
        m_Context.executable);
    // Reached only after the file was written, so a failed write keeps both the window and the
    // user's edits.
    accept();
    return true;
}

}  // namespace ovidra::ui
