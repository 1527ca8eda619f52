// CLogin: the first window; lists the saved accounts, validates the input and
// signs in on a worker thread while the status line animates.
#pragma once

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/login.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ovidra::app {
struct AppConfig;
}

namespace ovidra::ui {

class CLogin : public QDialog {
    Q_OBJECT
public:
    CLogin(cloud::SessionIdentity& identity, app::AppConfig& config, std::string config_dir,
           QWidget* parent = nullptr);
    ~CLogin() override;

    bool LoginSucceeded() const { return m_Succeeded; }
    // Workers not yet ended, cancelled ones included.
    int RunningWorkers() const { return m_RunningWorkers.load(); }
    // Fills the controls from the saved accounts and, when the newest one
    // logs in automatically, presses the login button.
    void Open();
    // Shows the window and waits until it is done (signed in, closed). Unlike
    // exec(), hiding it while the recovery window runs does not end the wait.
    int Run();

signals:
    void ForgotPasswordRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PressLoginFromKey();
    // Sizes the window so every control and status text fits the font.
    void FitToFont();
    // Opening the window logs in by itself only for AutoLogin "1"; choosing
    // an account checks the box for anything but "0".
    enum class AutoLoginRule { OnlyOne, AnyButZero };
    void LoadAccount(const QString& user, AutoLoginRule rule);
    void OnLoginClicked();
    void OnCancelClicked();
    void StartAttempt();
    void Finish(const QString& message);
    void OnAttemptDone(cloud::LoginOutcome outcome);
    void SetBusy(bool busy);
    void StepProgress();
    bool Refuse(const QString& text, QWidget* focus, bool clear_and_show);

    cloud::SessionIdentity& m_Identity;
    app::AppConfig& m_Config;
    std::string m_ConfigDir;

    QComboBox* m_User;
    QLineEdit* m_Password;
    QCheckBox* m_Remember;
    QCheckBox* m_AutoLogin;
    QPushButton* m_Login;
    QPushButton* m_CancelLogin;
    QLabel* m_Status;
    QPushButton* m_Forgot;
    QPushButton* m_Close;
    QPushButton* m_Minimise;

    QTimer m_Progress;
    int m_ProgressStep = 0;
    bool m_Succeeded = false;
    // The attempt in flight; shared with its worker, which can no longer
    // report once Cancel has returned.
    std::shared_ptr<cloud::LoginAttempt> m_Attempt;
    // Every worker started; a cancelled one ends within about a second and
    // is joined when the window goes.
    std::vector<std::thread> m_Workers;
    std::atomic<int> m_RunningWorkers{0};
};

inline constexpr char kLoginTitle[] = "Ovidra Users Login";

}  // namespace ovidra::ui
