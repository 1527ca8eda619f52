// CPage1: close and start-up behaviour, storage folders, recording length.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/storage_drive.h"
#include "platform/autostart.h"
#include "ui/setting_dialog.h"

namespace ovidra::ui {
namespace {

// Shown by AutomaticSelect when no automatic folder can be found, one text for each storage kind.
constexpr char kAutoVideoFailed[] =
    "fail to acquire storage path automatically, please select manually！";
constexpr char kAutoImageFailed[] =
    "fail to acquire storage path of snapshot automatically,please select manually！";

// The folder picker m_Choose starts with. QFileDialog returns an empty string when the user
// cancels, which Browse reads as no choice.
QString DefaultChooser(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title, QString(), QFileDialog::ShowDirsOnly);
}

}  // namespace

// Every control is built with this page as its parent and passed through WithId with its own
// number.
CPage1::CPage1(SettingsContext& context, QWidget* parent)
    : QWidget(parent), m_Context(context), m_Choose(DefaultChooser) {
    m_Message = MessageBoxOver(this);
    m_ToTray = WithId(new QRadioButton("Minimum to tray", this), 1050);
    m_Exit = WithId(new QRadioButton("Exit", this), 1084);
    m_ShowClose = WithId(new QCheckBox("Pop-up prompt when closing", this), 1129);
    m_AutoLogin = WithId(new QCheckBox("automatic login", this), 1061);
    m_AutoStart = WithId(new QCheckBox("start automatically", this), 1126);
    m_AutoPlay = WithId(new QCheckBox("turn on all devices when start", this), 1127);
    m_VideoPath = WithId(new QLineEdit(this), 1051);
    m_ImagePath = WithId(new QLineEdit(this), 1119);
    m_BrowseVideo = WithId(new QPushButton(QString::fromUtf8("浏览..."), this), 1001);
    m_BrowseImage = WithId(new QPushButton(QString::fromUtf8("浏览..."), this), 1053);
    auto* go_video = WithId(new QPushButton(QString::fromUtf8("转到..."), this), 1055);
    auto* go_image = WithId(new QPushButton(QString::fromUtf8("转到..."), this), 1056);
    m_AutoVideo = WithId(new QCheckBox("Automatic select", this), 1057);
    m_AutoImage = WithId(new QCheckBox("Automatic select", this), 1054);
    m_FileLength = WithId(new QComboBox(this), 1160);
    // Both path edits share the app::kTextMaxChars limit.
    for (QLineEdit* edit : {m_VideoPath, m_ImagePath}) edit->setMaxLength(app::kTextMaxChars);
    // Without auto-default, a focused Browse or Go button does not become the default button, so
    // Enter in the dialog does not press it.
    for (QPushButton* b : {m_BrowseVideo, m_BrowseImage, go_video, go_image})
        b->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    // `row` is the next free grid row. It advances only after the last widget of a row is placed,
    // and a pair of widgets takes columns 0 and 2, each two columns wide. Traced through: close
    // row 0, close prompt and auto-login row 1, auto-start and auto-play row 2, video folder rows
    // 3 to 5, snapshot folder rows 6 to 8, length row 9, stretch row 10.
    int row = 0;
    auto* close_row = new QHBoxLayout;
    close_row->addWidget(new QLabel("click the close button", this));
    close_row->addWidget(m_ToTray);
    close_row->addWidget(m_Exit);
    close_row->addStretch();
    grid->addLayout(close_row, row++, 0, 1, 4);
    grid->addWidget(m_ShowClose, row, 0, 1, 2);
    grid->addWidget(m_AutoLogin, row++, 2, 1, 2);
    grid->addWidget(m_AutoStart, row, 0, 1, 2);
    grid->addWidget(m_AutoPlay, row++, 2, 1, 2);
    // Captures `row` by reference, so each call moves the shared counter on by three rows.
    const auto folder_rows = [&](const char* label, QLineEdit* edit, QPushButton* browse,
                                 QPushButton* go, QCheckBox* automatic) {
        grid->addWidget(new QLabel(label, this), row++, 0, 1, 4);
        grid->addWidget(edit, row++, 0, 1, 4);
        grid->addWidget(browse, row, 0);
        grid->addWidget(go, row, 1);
        grid->addWidget(automatic, row++, 2, 1, 2);
    };
    folder_rows("Video file path", m_VideoPath, m_BrowseVideo, go_video, m_AutoVideo);
    folder_rows("Snapshot file path", m_ImagePath, m_BrowseImage, go_image, m_AutoImage);
    auto* length_row = new QHBoxLayout;
    length_row->addWidget(new QLabel("Video file maximum length", this));
    length_row->addWidget(m_FileLength);
    length_row->addWidget(new QLabel("minutes", this));
    length_row->addStretch();
    grid->addLayout(length_row, row++, 0, 1, 4);
    // Stretching the empty row below the last one keeps the controls packed at the top when the
    // page grows.
    grid->setRowStretch(row, 1);

    connect(m_BrowseVideo, &QPushButton::clicked, this, [this] { Browse(m_VideoPath); });
    connect(m_BrowseImage, &QPushButton::clicked, this, [this] { Browse(m_ImagePath); });
    connect(go_video, &QPushButton::clicked, this, [this] { GoTo(m_VideoPath); });
    connect(go_image, &QPushButton::clicked, this, [this] { GoTo(m_ImagePath); });
    // `clicked` fires only on user clicks, not on setChecked, so the setChecked(false) inside
    // AutomaticSelect does not call it again.
    connect(m_AutoVideo, &QCheckBox::clicked, this,
            [this](bool on) { AutomaticSelect(app::StorageKind::Video, on); });
    connect(m_AutoImage, &QCheckBox::clicked, this,
            [this](bool on) { AutomaticSelect(app::StorageKind::Image, on); });
}

// Does nothing unless the settings were loaded. The length choices are cleared first so a repeated
// Init does not list them twice. If the saved length is not among the choices, findText gives -1
// and the box shows no selection.
void CPage1::Init(const app::SettingsTexts& texts, bool loaded) {
    if (!loaded) return;
    m_VideoPath->setText(QString::fromStdString(texts.video_path));
    m_ImagePath->setText(QString::fromStdString(texts.image_path));
    m_FileLength->clear();
    for (const std::string& choice : app::kFileLengthChoices)
        m_FileLength->addItem(QString::fromStdString(choice));
    m_FileLength->setCurrentIndex(m_FileLength->findText(QString::fromStdString(texts.file_length)));
    (texts.to_tray ? m_ToTray : m_Exit)->setChecked(true);
    m_ShowClose->setChecked(texts.show_close);
    m_AutoLogin->setChecked(texts.auto_login);
    m_AutoPlay->setChecked(texts.auto_play);
    // The auto-start box reflects the platform's current state rather than the stored texts.
    m_AutoStart->setChecked(platform::IsAutoStart());
}

// Mirrors Init. Auto-start is left out and read through AutoStartChecked instead, and the
// automatic-select boxes are not stored.
void CPage1::Collect(app::SettingsTexts& texts) const {
    texts.video_path = m_VideoPath->text().toStdString();
    texts.image_path = m_ImagePath->text().toStdString();
    texts.file_length = m_FileLength->currentText().toStdString();
    texts.to_tray = m_ToTray->isChecked();
    texts.show_close = m_ShowClose->isChecked();
    texts.auto_login = m_AutoLogin->isChecked();
    texts.auto_play = m_AutoPlay->isChecked();
}

bool CPage1::AutoStartChecked() const {
    return m_AutoStart->isChecked();
}

void CPage1::Browse(QLineEdit* edit) {
    const QString chosen = m_Choose(this, "Please select catalog");
    if (chosen.isEmpty()) return;
    // Any chosen folder gets a trailing slash before it is shown.
    edit->setText(QString::fromStdString(app::WithTrailingSlash(chosen.toStdString())));
}

void CPage1::GoTo(QLineEdit* edit) {
    const std::string path = edit->text().toStdString();
    // A folder that cannot be made ends the command without a word.
    if (!app::CreateFolderPath(path)) return;
    m_Context.launcher("xdg-open", {path});
}

// Unchecking only re-enables Browse and keeps the current path. Checking looks for a folder on the
// drive chosen by ChooseStorageDrive; on success, Browse is disabled while the automatic folder
// stands.
void CPage1::AutomaticSelect(app::StorageKind kind, bool on) {
    const bool video = kind == app::StorageKind::Video;
    QCheckBox* check = video ? m_AutoVideo : m_AutoImage;
    QPushButton* browse = video ? m_BrowseVideo : m_BrowseImage;
    if (!on) {
        browse->setEnabled(true);
        return;
    }
    const std::string path = app::AutomaticStoragePath(kind, app::ChooseStorageDrive());
    // An empty path means no folder was found: the box is unchecked again and the user is told,
    // leaving the edit and Browse as they were.
    if (path.empty()) {
        check->setChecked(false);
        m_Message(kReminderTitle, video ? kAutoVideoFailed : kAutoImageFailed);
        return;
    }
    (video ? m_VideoPath : m_ImagePath)->setText(QString::fromStdString(path));
    browse->setEnabled(false);
}

}  // namespace ovidra::ui
