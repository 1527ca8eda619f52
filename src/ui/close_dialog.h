// CClose: asks whether the close button hides the client to the tray or
// exits, and can switch the question off ("Never show again").
#pragma once

#include <QDialog>

class QCheckBox;
class QRadioButton;

namespace ovidra::app {
struct AppConfig;
}

namespace ovidra::ui {

enum class CloseChoice { Cancel, Tray, Exit };

class CClose : public QDialog {
    Q_OBJECT
public:
    // Reads ToTray and ShowClose from `config`; the confirm button writes
    // ShowClose into it and into the account's file.
    CClose(app::AppConfig& config, QWidget* parent = nullptr);

    CloseChoice Choice() const { return m_Choice; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnConfirm();

    app::AppConfig& m_Config;
    QRadioButton* m_Tray;
    QRadioButton* m_Exit;
    QCheckBox* m_Never;
    CloseChoice m_Choice = CloseChoice::Cancel;
};

}  // namespace ovidra::ui
