// One frame list per transport for the whole run: 10 MB of buffers per input
// would dominate it.
#pragma once

#include "fuzz_support.h"
#include "session/frame_ring.h"

namespace ovidra::fuzz {

inline session::FrameList& SharedFrameList(session::Transport transport) {
    static session::FrameList* lists[2] = {};
    session::FrameList*& list = lists[transport == session::Transport::Tcp ? 0 : 1];
    if (list == nullptr) {
        list = new session::FrameList(transport);
        Check(list->Allocate());
    }
    return *list;
}

}  // namespace ovidra::fuzz
