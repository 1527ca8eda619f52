// CSetting: the settings window with its two pages, the basic page CPage1
// and the other page CPage5; the save button writes both or neither.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>

#include "app/settings_pages.h"
#include "ui/dialog_support.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ovidra::cloud {
struct SessionIdentity;
}

namespace ovidra::ui {

struct SettingsContext {
    const cloud::SessionIdentity& identity;
    app::AppConfig& config;
    Launcher launcher;       // "xdg-open" for go-to, the updater after a version check
    std::string executable;  // what the auto-start entry starts
    std::string updater;     // the updater beside the executable
};

// The folder chooser of the browse buttons (title) → chosen folder or "".
using FolderChooser = std::function<QString(QWidget* parent, const QString& title)>;

class CPage1 : public QWidget {
    Q_OBJECT
public:
    CPage1(SettingsContext& context, QWidget* parent);
    // Fills the controls from the file (they stay empty when it cannot load).
    void Init(const app::SettingsTexts& texts, bool loaded);
    void Collect(app::SettingsTexts& texts) const;
    bool AutoStartChecked() const;
    void SetFolderChooser(FolderChooser choose) { m_Choose = std::move(choose); }
    void SetMessageFunction(MessageFunction show) { m_Message = std::move(show); }

private:
    void Browse(QLineEdit* edit);
    void GoTo(QLineEdit* edit);
    void AutomaticSelect(app::StorageKind kind, bool on);

    SettingsContext& m_Context;
    QRadioButton* m_ToTray;
    QRadioButton* m_Exit;
    QCheckBox* m_ShowClose;
    QCheckBox* m_AutoLogin;
    QCheckBox* m_AutoStart;
    QCheckBox* m_AutoPlay;
    QLineEdit* m_VideoPath;
    QLineEdit* m_ImagePath;
    QPushButton* m_BrowseVideo;
    QPushButton* m_BrowseImage;
    QCheckBox* m_AutoVideo;
    QCheckBox* m_AutoImage;
    QComboBox* m_FileLength;
    FolderChooser m_Choose;
    MessageFunction m_Message;
};

class CPage5 : public QWidget {
    Q_OBJECT
public:
    CPage5(SettingsContext& context, QWidget* parent);
    void Init(const app::SettingsTexts& texts);
    void Collect(app::SettingsTexts& texts) const;
    void SetMessageFunction(MessageFunction show) { m_Message = std::move(show); }
    void SetConfirmFunction(ConfirmFunction confirm) { m_Confirm = std::move(confirm); }
    bool Busy() const { return m_ChangeThread.Running() || m_CheckThread.Running(); }

private:
    void OnChangePassword();
    void OnCheckVersion();

    SettingsContext& m_Context;
    QLineEdit* m_Old;
    QLineEdit* m_New;
    QLineEdit* m_ConfirmBox;
    QLabel* m_OldMessage;
    QLabel* m_NewMessage;
    QLabel* m_ConfirmMessage;
    QPushButton* m_ChangeButton;
    QRadioButton* m_UpdateAuto;
    QRadioButton* m_UpdateRemind;
    QRadioButton* m_UpdateNever;
    QPushButton* m_CheckButton;
    MessageFunction m_Message;
    ConfirmFunction m_Confirm;
    RequestThread m_ChangeThread{this};
    RequestThread m_CheckThread{this};
};

class CSetting : public QDialog {
    Q_OBJECT
public:
    explicit CSetting(SettingsContext context, QWidget* parent = nullptr);

    CPage1* BasicPage() const { return m_Basic; }
    CPage5* OtherPage() const { return m_Other; }
    void ShowPage(int page);  // 0 basic, 1 other
    // Writes both pages; closes the window only when the file took them.
    bool Save();

private:
    SettingsContext m_Context;
    CPage1* m_Basic;
    CPage5* m_Other;
    QPushButton* m_BasicOn;
    QPushButton* m_BasicOff;
    QPushButton* m_OtherOn;
    QPushButton* m_OtherOff;
};

}  // namespace ovidra::ui
