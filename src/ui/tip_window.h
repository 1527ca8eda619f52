// CTip: a one-line notice over its parent that fades out and hides.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

namespace ovidra::ui {

inline constexpr int kTipTextControl = 1129;
inline constexpr int kTipSelectMs = 1300;       // "please select" notices
inline constexpr int kTipStoragePathMs = 2000;  // a storage folder is missing

class CTip : public QWidget {
    Q_OBJECT
public:
    explicit CTip(QWidget* parent);

    // Width = length × 22 + 20, centred on the parent, fading out over
    // `duration_ms`; a new tip replaces the one still showing.
    void Show(const QString& text, int duration_ms);

    QString Text() const;
    int DurationMs() const { return m_DurationMs; }

private:
    QLabel* m_Text;
    QPropertyAnimation* m_Fade;
    int m_DurationMs = 0;
};

// The parent's tip window (made on first use). A null parent does nothing.
void ShowTip(QWidget* parent, const QString& text, int duration_ms);

// The parent's tip window, or null when none was shown yet.
CTip* TipOf(QWidget* parent);

}  // namespace ovidra::ui
