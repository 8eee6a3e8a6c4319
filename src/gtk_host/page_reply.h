#pragma once
// The reply handle of one invocation from a page: it queues the answer for
// the window that asked, from any thread, exactly once.
#include <cstdint>
#include <string>

#include "core/command.h"
#include "gtk_host/outbox.h"

namespace velnorix::gtk_host {

// A second answer is dropped. When the last copy goes away unanswered (a
// body that never answered, a task torn down), the page still gets an error,
// so its promise never hangs.
Reply make_page_reply(Outbox& outbox, Outbox::ChannelId channel, std::uint64_t id, std::string cmd);

}  // namespace velnorix::gtk_host
