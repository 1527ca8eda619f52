// The inline editor of a group's name: a borderless white box with one edit
// field laid over the group's label in the tree.
#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;

namespace ovidra::ui {

class CGName : public QWidget {
    Q_OBJECT
public:
    explicit CGName(QWidget* parent);
    // Shows the editor at `rect` (parent coordinates) with `text` selected.
    void Open(const QString& text, const QRect& rect);
    QString Text() const;
    QLineEdit* Edit() const { return m_Edit; }

signals:
    void Committed();  // Enter, or Tab out of the field
    void Cancelled();  // Escape
    // A left press on `target`, anywhere but in the editor; the owner decides.
    void PressedOutside(QWidget* target);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_Edit;
};

}  // namespace ovidra::ui
