#include "ui/group_name_editor.h"

#include <QHBoxLayout>
#include <QLineEdit>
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
