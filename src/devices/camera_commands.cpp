/*
 * Builds each camera-menu command as one parameter text of key:value pairs joined by '&', always
 * starting with the uid and sid that Base adds. Each request sends that text with SendPlainRequest
 * and maps the reply kind and status onto the command's outcome enum. The message functions turn
 * outcomes into the texts shown to the user. ApplySwitch writes a successful LED or voice change
 * into the Camera field that SwitchState reads, so the next RequestedDirection offers the opposite
 * change.
 */
#include "devices/camera_commands.h"

#include "cloud/ciphers.h"
#include "cloud/json_util.h"
#include "cloud/plain_request.h"

namespace ovidra::devices {
namespace {

// Byte limits passed to SendPlainRequest for each command's answer.
constexpr std::size_t kDeleteAnswerBytes = 64 * 1024;
constexpr std::size_t kCommandAnswerBytes = 256 * 1024;
// Caps the UTF-8 name before percent encoding.
constexpr std::size_t kEncodedNameSourceBytes = 259;

std::string Base(const CommandContext& c, const std::string& sid) {
    return "uid:" + c.user_id + "&sid:" + sid;
}

// Cuts to `max_bytes` without splitting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes) {
    // When text is longer, text[max_bytes] exists. Stepping back over continuation bytes
    // (10xxxxxx) lands on a lead byte, which is dropped with everything after it. Example: 257
    // ASCII bytes followed by E2 82 AC, cut at 259, moves end back to 257.
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string Umac(const CommandContext& context) {
    // The mac is the one in the session identity, not the camera's LAN MAC.
    return context.user_id + "," + context.identity.mac;
}

bool PasswordMatches(const cloud::SessionIdentity& identity, std::string_view password) {
    // Returns false before hashing when the stored digest is empty, so an account without a digest
    // can never be confirmed.
    if (password.empty() || password.size() > kPasswordFieldBytes ||
        identity.password_digest.empty())
        return false;
    return cloud::Md5Hex(password) == identity.password_digest;
}

DeleteOutcome RequestDeleteCamera(const CommandContext& c, const std::string& sid,
                                  const std::atomic<bool>* abort) {
    // The signed-in account's password digest travels with the delete request.
    const std::string params = Base(c, sid) + "&mac:" + c.identity.mac +
                               "&token:" + c.identity.token + "&psd:" + c.identity.password_digest;
    const cloud::PlainReply reply =
        cloud::SendPlainRequest(c.identity, "deleteDev.do", params, kDeleteAnswerBytes, abort);
    // NotSent and NoAnswer stay distinct because DeleteMessage shows nothing for NotSent but
    // reports a failure for NoAnswer.
    switch (reply.kind) {
        case cloud::PlainAnswer::NotSent:
            return DeleteOutcome::NotSent;
        case cloud::PlainAnswer::NoAnswer:
            return DeleteOutcome::NetworkError;
        case cloud::PlainAnswer::Answered:
            break;
    }
    // Statuses are tested in turn; any status other than the three named becomes Refused.
    if (cloud::StatusIs(reply.status, "OK")) return DeleteOutcome::Ok;
    if (cloud::StatusIs(reply.status, "ERRORPSD")) return DeleteOutcome::PasswordError;
    if (cloud::StatusIs(reply.status, "NODEV")) return DeleteOutcome::NoDevice;
    return DeleteOutcome::Refused;
}

const char* DeleteMessage(DeleteOutcome outcome) {
    switch (outcome) {
        case DeleteOutcome::Ok:
        case DeleteOutcome::NotSent:
            return "";
        case DeleteOutcome::PasswordError:
            return "The password is error.Fail to delete camera, please retry later";
        case DeleteOutcome::NoDevice:
            return "The device does not exist.Fail to delete camera, please retry later";
        case DeleteOutcome::NetworkError:
        case DeleteOutcome::Refused:
            return "Fail to delete camera, please retry later";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "";
}

std::string EncodeDeviceName(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Every byte is escaped, ASCII included, so '&' and ':' in a name cannot split the parameter
    // text. "é" (C3 A9) becomes "%C3%A9" and "a" becomes "%61"; at most 259 source bytes give at
    // most 777 characters.
    for (unsigned char byte : CutUtf8(utf8, kEncodedNameSourceBytes)) {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

bool NameTooLong(std::u16string_view name) {
    // Counts UTF-16 units, so a character outside the BMP uses two of the 30.
    return name.size() > kRenameMaxUnits;
}

RenameOutcome RequestRename(const CommandContext& c, const std::string& sid,
                            std::string_view new_name_utf8, const std::atomic<bool>* abort) {
    const std::string params = Base(c, sid) + "&name:" + EncodeDeviceName(new_name_utf8) +
                               "&mac:" + c.identity.mac + "&token:" + c.identity.token;
    const cloud::PlainReply reply =
        cloud::SendPlainRequest(c.identity, "devName.do", params, kCommandAnswerBytes, abort);
    // Same reply mapping as the delete request; rename has no password status.
    switch (reply.kind) {
        case cloud::PlainAnswer::NotSent:
            return RenameOutcome::NotSent;
        case cloud::PlainAnswer::NoAnswer:
            return RenameOutcome::NetworkError;
        case cloud::PlainAnswer::Answered:
            break;
    }
    if (cloud::StatusIs(reply.status, "OK")) return RenameOutcome::Ok;
    if (cloud::StatusIs(reply.status, "NODEV")) return RenameOutcome::NoDevice;
    return RenameOutcome::Refused;
}

const char* RenameMessage(RenameOutcome outcome) {
    switch (outcome) {
        case RenameOutcome::Ok:
        case RenameOutcome::NotSent:
            return "";
        case RenameOutcome::NoDevice:
            return "the device does not exist";
        case RenameOutcome::NetworkError:
        case RenameOutcome::Refused:
            return "Fail to change camera name,please retry";
    }
    return "";
}

SwitchDirection RequestedDirection(int32_t state) {
    return state == 1 ? SwitchDirection::Off : SwitchDirection::On;
}

int32_t SwitchState(const Camera& camera, CameraSwitch which) {
    // Reads the same field that ApplySwitch writes for this switch.
    return which == CameraSwitch::Led ? camera.m_LedStatus.load()
                                      : camera.m_SoundLeadStatus.load();
}

SwitchOutcome RequestSwitch(const CommandContext& c, const std::string& sid, CameraSwitch which,
                            SwitchDirection direction, const std::atomic<bool>* abort) {
    // Unlike delete and rename, the switches also carry umac and the wanted state as "on" or
    // "off".
    const std::string params = Base(c, sid) + "&mac:" + c.identity.mac +
                               "&token:" + c.identity.token + "&umac:" + Umac(c) + "&status:" +
                               (direction == SwitchDirection::On ? "on" : "off");
    const char* operation = which == CameraSwitch::Led ? "setLed.do" : "setVoice.do";
    const cloud::PlainReply reply =
        cloud::SendPlainRequest(c.identity, operation, params, kCommandAnswerBytes, abort);
    // Not sent, no answer and any non-OK status all become Failed, so SwitchMessage cannot tell
    // them apart.
    return reply.kind == cloud::PlainAnswer::Answered && cloud::StatusIs(reply.status, "OK")
               ? SwitchOutcome::Ok
               : SwitchOutcome::Failed;
}

const char* SwitchMessage(CameraSwitch which, SwitchDirection direction, SwitchOutcome outcome) {
    const bool on = direction == SwitchDirection::On;
    const bool ok = outcome == SwitchOutcome::Ok;
    if (which == CameraSwitch::Led) {
        if (ok) return on ? "Succeed to turn on LED light" : "Succeed to turn off LED light";
        return on ? "Fail to turn on LED light" : "Fail to turn off LED light";
    }
    if (ok) return on ? "Succeed to turn on voice broadcast" : "Succeed to turn off voice broadcast";
    return on ? "Fail to turn on voice broadcast" : "Fail to turn off voice broadcast";
}

void ApplySwitch(Camera& camera, CameraSwitch which, SwitchDirection direction) {
    const int32_t value = direction == SwitchDirection::On ? 1 : 0;
    if (which == CameraSwitch::Led)
        camera.m_LedStatus = value;
    else
        camera.m_SoundLeadStatus = value;
}

}  // namespace ovidra::devices
