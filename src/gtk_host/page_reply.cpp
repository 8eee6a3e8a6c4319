/*
 * Queues the one answer on the asking window's channel; the outbox is held by reference and must
 * outlive the reply.
 */
#include "gtk_host/page_reply.h"

#include "gtk_host/page_message.h"

namespace velnorix::gtk_host {

Reply make_page_reply(Outbox& outbox, Outbox::ChannelId channel, std::uint64_t id, std::string cmd) {
  return answer_once(std::move(cmd), [&outbox, channel, id](bool ok, std::string json) {
    outbox.send(channel, reply_entry(id, ok, json));
  });
}

}  // namespace velnorix::gtk_host
