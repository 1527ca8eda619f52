/*
 * Builds the video-lock keypad and drives it from the pad model. Each digit press goes to
 * VideoLockPad::Press, and its answer decides whether the dialog accepts, marks the key as used,
 * or starts over with an error tip. Each position holds two buttons in the same grid cell: the
 * live digit and its disabled pressed look. Only one button of each pair is visible at a time.
 * Reset resets the pad and shows every live key again.
 */
#include "ui/video_lock_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/tip_window.h"

namespace ovidra::ui {
namespace {

constexpr int kKeySize = 56;

}  // namespace

CVideoLock::CVideoLock(const cloud::SessionIdentity& identity, std::string lock_psd,
                       QWidget* parent)
    : QDialog(parent), m_Pad(identity, std::move(lock_psd)) {
    setObjectName("CVideoLock");
    setWindowTitle("Video lock");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Key i shows digit i + 1 and sits at row i / 3, column i % 3; for example, i = 4 gives digit
    // 5 at row 1, column 1.
    for (int i = 0; i < devices::kLockDigits; ++i) {
        const QString text = QString::number(i + 1);
        auto* digit = new QPushButton(text, this);
        digit->setObjectName(QString::number(kLockDigitIds[static_cast<std::size_t>(i)]));
        auto* pressed = new QPushButton(text, this);
        pressed->setObjectName(QString::number(kLockPressedIds[static_cast<std::size_t>(i)]));
        // The used look: the key stays in place but takes no more presses.
        pressed->setStyleSheet("background-color: rgb(64,155,228); color: white;");
        pressed->setEnabled(false);
        for (QPushButton* key : {digit, pressed}) {
            key->setFixedSize(kKeySize, kKeySize);
            // With autoDefault off, no key becomes the dialog's default button, so Enter does not
            // press one.
            key->setAutoDefault(false);
            grid->addWidget(key, i / 3, i % 3);
        }
        pressed->hide();
        // i is captured by value, so each lambda reports its own digit, 1-based.
        connect(digit, &QPushButton::clicked, this, [this, i] { OnDigit(i + 1); });
        m_Digits[static_cast<std::size_t>(i)] = digit;
        m_Pressed[static_cast<std::size_t>(i)] = pressed;
    }
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    auto* reset = new QPushButton("Reset", this);
    reset->setObjectName(QString::number(kLockResetId));
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(QString::number(kLockCancelId));
    for (QPushButton* button : {reset, cancel}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(reset, &QPushButton::clicked, this, &CVideoLock::Reset);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CVideoLock::OnDigit(int digit) {
    // Turns the 1-based digit back into the array index, e.g. digit 7 into 6.
    const std::size_t at = static_cast<std::size_t>(digit - 1);
    switch (m_Pad.Press(digit)) {
        case devices::LockPress::Ignored:
            return;
        case devices::LockPress::Accepted:
            accept();
            return;
        // The press was taken but the pattern is not complete yet. The key is swapped for its
        // disabled look, so it cannot be tapped again until Reset.
        case devices::LockPress::Waiting:
            m_Digits[at]->hide();
            m_Pressed[at]->show();
            return;
        // Reset runs first, so all live keys are back when the tip appears.
        case devices::LockPress::Wrong:
            Reset();
            ShowTip(this, devices::kLockPasswordError, devices::kLockPasswordErrorMs);
            return;
    }
}

void CVideoLock::Reset() {
    m_Pad.Reset();
    // Every pair is restored, including keys never pressed; showing an already visible key changes
    // nothing.
    for (std::size_t i = 0; i < m_Digits.size(); ++i) {
        m_Digits[i]->show();
        m_Pressed[i]->hide();
    }
}

}  // namespace ovidra::ui
