// The video-lock keypad's logic: distinct digits 1 to 9 tapped in order,
// checked after every press against the camera's lockPsd. Nothing is sent.
#pragma once

#include <array>
#include <string>

#include "cloud/session_identity.h"

namespace ovidra::devices {

inline constexpr int kLockDigits = 9;
inline constexpr char kLockPasswordError[] = "Password error";
inline constexpr int kLockPasswordErrorMs = 1000;

enum class LockPress {
    Ignored,   // not a digit 1-9, or already used in this attempt
    Waiting,   // no match yet; more digits may follow
    Accepted,  // the sequence so far matches lockPsd
    Wrong,     // all nine used without a match; the pad has been reset
};

class VideoLockPad {
public:
    // `lock_psd` is compared exactly; an empty one never matches.
    VideoLockPad(const cloud::SessionIdentity& identity, std::string lock_psd);

    LockPress Press(int digit);
    void Reset();
    bool Used(int digit) const;  // false outside 1-9
    const std::string& Sequence() const { return m_Sequence; }

private:
    const cloud::SessionIdentity& m_Identity;
    const std::string m_LockPsd;
    std::string m_Sequence;
    std::array<bool, kLockDigits> m_Used{};
};

}  // namespace ovidra::devices
