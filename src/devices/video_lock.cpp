/*
 * Keeps one keypad attempt: each press of an unused digit is appended, and the whole sequence so
 * far is turned into a token through the session identity and compared with lockPsd.
 */
#include "devices/video_lock.h"

#include "cloud/handshake.h"

namespace ovidra::devices {

VideoLockPad::VideoLockPad(const cloud::SessionIdentity& identity, std::string lock_psd)
    : m_Identity(identity), m_LockPsd(std::move(lock_psd)) {}

bool VideoLockPad::Used(int digit) const {
    return digit >= 1 && digit <= kLockDigits && m_Used[static_cast<std::size_t>(digit - 1)];
}

LockPress VideoLockPad::Press(int digit) {
    if (digit < 1 || digit > kLockDigits || Used(digit)) return LockPress::Ignored;
    m_Used[static_cast<std::size_t>(digit - 1)] = true;
    m_Sequence += static_cast<char>('0' + digit);
    // The match is checked before the length, so a ninth digit that matches is Accepted and the
    // pad is not reset.
    if (!m_LockPsd.empty() && cloud::ServiceToken(m_Identity, m_Sequence) == m_LockPsd)
        return LockPress::Accepted;
    if (m_Sequence.size() == static_cast<std::size_t>(kLockDigits)) {
        Reset();
        return LockPress::Wrong;
    }
    return LockPress::Waiting;
}

void VideoLockPad::Reset() {
    m_Sequence.clear();
    m_Used.fill(false);
}

}  // namespace ovidra::devices
