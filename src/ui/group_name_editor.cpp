#include "ui/group_name_editor.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "devices/device_groups.h"

namespace ovidra::ui {

CGName::CGName(QWidget* parent) : QWidget(parent), m_Edit(new QLineEdit(this)) {
    setObjectName("CGName");
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_Edit->setObjectName("CGNameEdit");
    m_Edit->setFrame(false);
    // Bytes of UTF-8 bound the stored name; three per code unit at most.
    m_Edit->setMaxLength(static_cast<int>(devices::kGroupNameMaxBytes / 3));
    m_Edit->setStyleSheet("background: white; color: rgb(60,60,60);");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_Edit);
    connect(m_Edit, &QLineEdit::returnPressed, this, &CGName::Committed);
    m_Edit->installEventFilter(this);
    // Presses elsewhere go to other widgets; the application shows them first.
    qApp->installEventFilter(this);
}

bool CGName::eventFilter(QObject* watched, QEvent* event) {
    if (!isVisible()) return QWidget::eventFilter(watched, event);
    if (watched == m_Edit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        emit Cancelled();
        return true;
    }
    if (watched == m_Edit && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) emit Committed();
    }
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The first widget a press reaches is where it landed; the editor
        // is gone before the press travels on to the parents.
        auto* target = qobject_cast<QWidget*>(watched);
        if (target != nullptr && target != this && !isAncestorOf(target))
            emit PressedOutside(target);
    }
    return QWidget::eventFilter(watched, event);
}

void CGName::Open(const QString& text, const QRect& rect) {
    setGeometry(rect);
    m_Edit->setText(text);
    m_Edit->selectAll();
    show();
    raise();
    m_Edit->setFocus(Qt::OtherFocusReason);
}

QString CGName::Text() const {
    return m_Edit->text();
}

void CGName::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QColor(64, 155, 228));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace ovidra::ui
