/*
 * Keeps one camera's record in a Camera whose integers are atomics and whose texts sit behind a
 * single mutex, and supplies the UTF-8 and UTF-16 conversions that cap the name. The constructor
 * and SetName pass the name through CapName, a round trip through Utf8ToUtf16 with kNameUnits, so
 * a stored name always fits that many UTF-16 units. The other texts go through Bounded or Store,
 * which keep a text whole or refuse it whole. Readers get copies made under m_TextLock, never
 * references into the object.
 */
#include "devices/camera.h"

#include "platform/log.h"

#include <cstdio>

namespace ovidra::devices {
namespace {

// Substituted for any malformed UTF-8 sequence and for a lone UTF-16 surrogate.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `at`; malformed input yields U+FFFD and consumes
// the lead byte plus the continuation bytes that were still valid.
char32_t DecodeOne(std::string_view text, std::size_t& at) {
    // Reads bytes as unsigned so the comparisons with 0x80..0xF4 hold whether char is signed or
    // not.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // Only the second byte gets a narrowed range; later bytes must be 0x80..0xBF. Narrowing that
    // one byte is what rejects overlong forms, surrogates and values above U+10FFFF, with no check
    // on the decoded value.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        ++at;
        return kReplacement;
    }
    // Example E2 82 AC: value starts at 0x02, then (0x02 << 6) | 0x02 = 0x82, then (0x82 << 6) |
    // 0x2C = 0x20AC. If the text ends after E2 82, the loop stops at i = at + 2 and returns
    // U+FFFD.
    std::size_t i = at + 1;
    for (std::size_t n = 1; n < length; ++n, ++i) {
        const unsigned char lo = n == 1 ? low : 0x80;
        const unsigned char hi = n == 1 ? high : 0xBF;
        if (i >= text.size() || byte(i) < lo || byte(i) > hi) {
            // The failing byte is not consumed, so it can start the next sequence.
            at = i;
            return kReplacement;
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    at = i;
    return value;
}

// Standard UTF-8 encoding by code point range; Utf16ToUtf8 never passes anything above U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Over-long texts are dropped rather than cut: a cut image path, lock digest
// or type would look valid and be wrong.
std::string Bounded(std::string_view text, std::size_t limit, const char* field,
                    std::string_view sid) {
    if (text.size() <= limit) return std::string(text);
    platform::Log(platform::LogArea::Devices).warn("Camera {}: {} of {} bytes refused (at most {})", sid, field, text.size(), limit);
    return {};
}

// The limit is checked before the lock is taken, so a refused text leaves the field untouched.
bool Store(std::mutex& lock, std::string& field, std::string_view text, std::size_t limit) {
    if (text.size() > limit) return false;
    std::lock_guard<std::mutex> guard(lock);
    field.assign(text);
    return true;
}

std::string Load(std::mutex& lock, const std::string& field) {
    std::lock_guard<std::mutex> guard(lock);
    return field;
}

}  // namespace

// A byte of 0x80 or above is refused either way: as a signed char it is negative and fails the
// first test, as unsigned it fails the second.
bool IsValidSid(std::string_view sid) {
    if (sid.empty() || sid.size() > kSidBytes) return false;
    for (char c : sid)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8, std::size_t max_units) {
    std::u16string out;
    std::size_t at = 0;
    // Stops at the first code point that no longer fits, so nothing after it is kept even if it
    // would fit. Example with max_units 2: "a", U+1F600, "b" gives only "a", because the pair
    // would make three units.
    while (at < utf8.size()) {
        const char32_t cp = DecodeOne(utf8, at);
        if (cp >= 0x10000) {
            if (out.size() + 2 > max_units) break;
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            if (out.size() + 1 > max_units) break;
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;  // lone surrogate
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Well-formed input comes back byte for byte unless it is longer than kNameUnits units; malformed
// bytes come back as the UTF-8 of U+FFFD.
std::string CapName(std::string_view utf8) {
    return Utf16ToUtf8(Utf8ToUtf16(utf8, kNameUnits));
}

// Members are initialised in declaration order, not in the order written here; m_Seen, m_OnLan,
// m_LanPort and the LAN texts keep their defaults.
Camera::Camera(const CameraRecord& r)
    : m_Sid(r.sid),
      m_Status(r.status),
      m_Init(r.init),
      m_Lock(r.lock),
      m_ShowLED(r.showLED),
      m_LedStatus(r.ledStatus),
      m_ShowSound(r.showSound),
      m_SoundLeadStatus(r.soundLeadStatus),
      m_ShowAlarm(r.showAlarm),
      m_AlarmStatus(r.alarmStatus),
      m_AlarmStartTime(r.alarmStartTime),
      m_AlarmEndTime(r.alarmEndTime),
      m_HideSpeaker(r.hideSpeaker),
      m_HideMicrophone(r.hideMicrophone),
      m_Name(CapName(r.name)),
      m_Type(Bounded(r.type, kTypeBytes, "type", r.sid)),
      m_Version(Bounded(r.version, kVersionBytes, "version", r.sid)),
      m_Img(Bounded(r.img, kImgBytes, "img", r.sid)),
      m_LockPsd(Bounded(r.lockPsd, kLockPsdBytes, "lockPsd", r.sid)) {}

std::string Camera::Name() const {
    return Load(m_TextLock, m_Name);
}

std::u16string Camera::NameUtf16() const {
    // Name() already fits kNameUnits, so this cap never cuts anything; it only converts.
    return Utf8ToUtf16(Name(), kNameUnits);
}

void Camera::SetName(std::string_view utf8) {
    // The conversion runs before locking, so readers are not held up while it decodes.
    std::string capped = CapName(utf8);
    std::lock_guard<std::mutex> guard(m_TextLock);
    m_Name = std::move(capped);
}

std::string Camera::Type() const {
    return Load(m_TextLock, m_Type);
}
std::string Camera::Version() const {
    return Load(m_TextLock, m_Version);
}
std::string Camera::Img() const {
    return Load(m_TextLock, m_Img);
}
std::string Camera::LockPsd() const {
    return Load(m_TextLock, m_LockPsd);
}
std::string Camera::LanIp() const {
    return Load(m_TextLock, m_LanIp);
}
std::string Camera::LanMac() const {
    return Load(m_TextLock, m_LanMac);
}

bool Camera::SetType(std::string_view text) {
    return Store(m_TextLock, m_Type, text, kTypeBytes);
}
bool Camera::SetVersion(std::string_view text) {
    return Store(m_TextLock, m_Version, text, kVersionBytes);
}
bool Camera::SetImg(std::string_view text) {
    return Store(m_TextLock, m_Img, text, kImgBytes);
}
bool Camera::SetLockPsd(std::string_view text) {
    return Store(m_TextLock, m_LockPsd, text, kLockPsdBytes);
}

bool Camera::SetLan(std::string_view ip, std::string_view mac, uint16_t port) {
    // Both lengths are checked before any write, so a refusal changes neither text nor the port.
    if (ip.size() > kLanIpBytes || mac.size() > kLanMacBytes) return false;
    std::lock_guard<std::mutex> guard(m_TextLock);
    m_LanIp.assign(ip);
    m_LanMac.assign(mac);
    m_LanPort.store(port);
    return true;
}

CameraRecord Camera::Record() const {
    CameraRecord r;
    {
        // The texts are copied in a single hold of m_TextLock, so they all come from the same
        // moment. The atomics are then read one by one after the lock is released, and the LAN
        // fields are not part of a record.
        std::lock_guard<std::mutex> guard(m_TextLock);
        r.name = m_Name;
        r.type = m_Type;
        r.version = m_Version;
        r.img = m_Img;
        r.lockPsd = m_LockPsd;
    }
    r.sid = m_Sid;
    r.status = m_Status.load();
    r.init = m_Init.load();
    r.lock = m_Lock.load();
    r.showLED = m_ShowLED.load();
    r.ledStatus = m_LedStatus.load();
    r.showSound = m_ShowSound.load();
    r.soundLeadStatus = m_SoundLeadStatus.load();
    r.showAlarm = m_ShowAlarm.load();
    r.alarmStatus = m_AlarmStatus.load();
    r.alarmStartTime = m_AlarmStartTime.load();
    r.alarmEndTime = m_AlarmEndTime.load();
    r.hideSpeaker = m_HideSpeaker.load();
    r.hideMicrophone = m_HideMicrophone.load();
    return r;
}

}  // namespace ovidra::devices
