/*
 * Gives a command call a reply function that queues one answer for its page: the first use wins
 * and later ones are dropped. If the last copy goes away unused, an error is queued instead.
 */
#include "shell/page_reply.h"

#include <atomic>
#include <memory>
#include <string_view>

#include "json/json_text.h"
#include "shell/page_message.h"

namespace velnorix::shell {
namespace {

struct ReplyState {
  // A reference: the outbox must outlive every copy of the reply.
  Outbox& outbox;
  Outbox::ChannelId channel;
  std::uint64_t id;
  std::string cmd;
  std::atomic<bool> answered{false};

  ReplyState(Outbox& o, Outbox::ChannelId ch, std::uint64_t i, std::string c)
      : outbox(o), channel(ch), id(i), cmd(std::move(c)) {}
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  void answer(bool ok, std::string_view json) {
    // The atomic exchange lets one caller through, even when two threads answer at once.
    if (answered.exchange(true)) return;
    outbox.send(channel, reply_entry(id, ok, json));
  }
  ~ReplyState() { answer(false, json::json_string("Command " + cmd + " ended without an answer").text); }
};

}  // namespace

Reply make_page_reply(Outbox& outbox, Outbox::ChannelId channel, std::uint64_t id, std::string cmd) {
  auto state = std::make_shared<ReplyState>(outbox, channel, id, std::move(cmd));
  return [state](bool ok, std::string json) { state->answer(ok, json); };
}

}  // namespace velnorix::shell
