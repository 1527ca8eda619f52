/*
 * Keeps one fading notice window per parent, found by object name among the parent's direct
 * children and made on first use. Show sizes the window to the text, centres it on the parent and
 * runs an opacity animation from 1 to 0; when the animation finishes, the window hides.
 */
#include "ui/tip_window.h"

#include <QLabel>
#include <QPropertyAnimation>

namespace ovidra::ui {
namespace {

constexpr int kTipHeight = 40;
constexpr int kTextHeight = 20;
constexpr char kTipObjectName[] = "CTip";

}  // namespace

CTip::CTip(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
    setObjectName(kTipObjectName);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(253, 253, 253));
    colours.setColor(QPalette::WindowText, QColor(60, 60, 60));
    setPalette(colours);
    m_Text = new QLabel(this);
    m_Text->setObjectName(QString::number(kTipTextControl));
    m_Text->setPalette(colours);
    m_Text->setAlignment(Qt::AlignCenter);
    m_Fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_Fade->setStartValue(1.0);
    m_Fade->setEndValue(0.0);
    m_Fade->setEasingCurve(QEasingCurve::InQuad);
    connect(m_Fade, &QPropertyAnimation::finished, this, &QWidget::hide);
}

void CTip::Show(const QString& text, int duration_ms) {
    // Stopping the running fade keeps its finished signal from hiding the new tip.
    m_Fade->stop();
    m_DurationMs = duration_ms;
    // Five characters give a 110-pixel label and a 130-pixel window.
    const int text_width = static_cast<int>(text.size()) * 22;
    m_Text->setText(text);
    m_Text->setGeometry(10, (kTipHeight - kTextHeight) / 2, text_width, kTextHeight);
    resize(text_width + 20, kTipHeight);
    if (QWidget* owner = parentWidget()) {
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        move(centre - QPoint(width() / 2, height() / 2));
    }
    // Opacity is reset because an interrupted fade can leave the window partly transparent.
    setWindowOpacity(1.0);
    show();
    raise();
    // A duration of zero or less becomes 1 ms, so the tip hides almost at once.
    m_Fade->setDuration(duration_ms > 0 ? duration_ms : 1);
    m_Fade->start();
}

QString CTip::Text() const {
    return m_Text->text();
}

CTip* TipOf(QWidget* parent) {
    if (parent == nullptr) return nullptr;
    return parent->findChild<CTip*>(kTipObjectName, Qt::FindDirectChildrenOnly);
}

void ShowTip(QWidget* parent, const QString& text, int duration_ms) {
    if (parent == nullptr) return;
    CTip* tip = TipOf(parent);
    if (tip == nullptr) tip = new CTip(parent);
    tip->Show(text, duration_ms);
}

}  // namespace ovidra::ui
