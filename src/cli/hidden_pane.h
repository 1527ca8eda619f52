// A pane that is never on view, for commands that need no pictures:
// recording and sound need none, and a snapshot decodes only what it takes.
#pragma once

#include "session/live_session.h"

namespace ovidra::cli {

class HiddenPane final : public session::PaneHost {
public:
    bool PlaceCamera(session::LiveSession&) override { return true; }
    void DetachCamera(session::LiveSession&) override {}
    bool IsOnCurrentPage(const session::LiveSession&) const override { return false; }
    void PresentPicture(session::LiveSession&, const session::Picture&) override {}
};

}  // namespace ovidra::cli
