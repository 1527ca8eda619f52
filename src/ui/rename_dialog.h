// CRename: the camera's new name, at most 30 characters; on OK the name is
// handed to the rename request.
#pragma once

#include <QDialog>
#include <QString>

#include "platform/notifier.h"

class QLineEdit;

namespace ovidra::ui {

class CRename : public QDialog {
    Q_OBJECT
public:
    // `notifier` shows the length refusal.
    CRename(const QString& current_name, platform::Notifier& notifier, QWidget* parent = nullptr);

    QLineEdit* Field() const { return m_Field; }
    // The accepted name (valid once the dialog returned OK).
    QString PendingName() const { return m_Pending; }

private:
    void OnOk();

    platform::Notifier& m_Notifier;
    QLineEdit* m_Field;
    QString m_Pending;
};

}  // namespace ovidra::ui
