/*
 * Defines the default constructor and the single function-local record that every caller shares.
 */
#include "cloud/session_identity.h"

namespace ovidra::cloud {

SessionIdentity::SessionIdentity() = default;

SessionIdentity& TheSessionIdentity() {
    static SessionIdentity identity;
    return identity;
}

}  // namespace ovidra::cloud
