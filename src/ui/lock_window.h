// CLock: a translucent cover over the main window that only the signed-in
// user's password lifts; the password is checked locally.
#pragma once

#include <QDialog>
#include <QRect>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ovidra::app {
struct AppConfig;
}

namespace ovidra::ui {

inline constexpr char kLockEmpty[] = "Please input login password";
inline constexpr char kLockWrong[] = "Password error, please input again";

class CLock : public QDialog {
    Q_OBJECT
public:
    // Covers `cover` (the main window's rectangle, screen coordinates).
    CLock(const app::AppConfig& config, const QRect& cover, QWidget* parent = nullptr);

    bool Unlocked() const { return m_Unlocked; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void OnUnlock();

    const app::AppConfig& m_Config;
    QLineEdit* m_Password;
    QLabel* m_Message;
    QPushButton* m_Unlock;
    bool m_Unlocked = false;
};

}  // namespace ovidra::ui
