// CVideoLock: the 3 × 3 keypad on which the administrator taps a locked
// camera's pattern before its video is shown. Checked locally after every
// press; closes with OK as soon as the pattern matches.
#pragma once

#include <QDialog>
#include <array>

#include "cloud/session_identity.h"
#include "devices/video_lock.h"

class QPushButton;

namespace ovidra::ui {

// Ids of the digit buttons 1 to 9 and of their pressed look.
inline constexpr std::array<int, 9> kLockDigitIds = {1252, 1137, 1138, 1139, 1140,
                                                     1141, 1142, 1143, 1144};
inline constexpr std::array<int, 9> kLockPressedIds = {1253, 1145, 1146, 1147, 1148,
                                                       1149, 1150, 1151, 1152};
inline constexpr int kLockResetId = 1242;
inline constexpr int kLockCancelId = 1243;

class CVideoLock : public QDialog {
    Q_OBJECT
public:
    CVideoLock(const cloud::SessionIdentity& identity, std::string lock_psd,
               QWidget* parent = nullptr);

    const devices::VideoLockPad& Pad() const { return m_Pad; }

private:
    void OnDigit(int digit);
    void Reset();

    devices::VideoLockPad m_Pad;
    std::array<QPushButton*, 9> m_Digits{};
    std::array<QPushButton*, 9> m_Pressed{};
};

}  // namespace ovidra::ui
