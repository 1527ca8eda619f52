// CPwdConf: asks for the signed-in account's password before a camera is
// deleted or its bound users are managed; closes with OK only after the
// right password.
#pragma once

#include <QDialog>

#include "cloud/session_identity.h"

class QLabel;
class QLineEdit;

namespace ovidra::ui {

class CPwdConf : public QDialog {
    Q_OBJECT
public:
    CPwdConf(const cloud::SessionIdentity& identity, QWidget* parent = nullptr);

    QLineEdit* Field() const { return m_Field; }
    QString MessageLine() const;

private:
    void OnOk();

    const cloud::SessionIdentity& m_Identity;
    QLineEdit* m_Field;
    QLabel* m_Message;
};

}  // namespace ovidra::ui
