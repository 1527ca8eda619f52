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
    void Committed();  // Enter

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* m_Edit;
};

}  // namespace ovidra::ui
