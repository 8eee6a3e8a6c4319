#pragma once
// Coroutines waiting for one kind of progress (bytes in from a connection's
// socket), woken all at once.
//
// A never-expiring timer cancelled to wake does the same, but always posts
// its waiters: a reader woken by the pump then ran only after another turn
// of the executor's queue, which first polled the reactor again (one system
// call and one pass through the scheduler per keystroke's echo). Here the
// waker may hold its waiters back while it holds a lock they take
// (wake(Wake::Held)) and resume them once it let go (release()): each one's
// handler is dispatched, so on the waiters' own executor it runs there and
// then, before the waker's next wait.
//
// Bound to one executor like a timer: waits, wakes, releases and the
// cancellation of a wait all happen there. A cancelled wait ends with
// operation_aborted, posted; one still waiting when the list goes ends so
// too.
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <list>
#include <memory>
#include <system_error>
#include <utility>

namespace velnorix::ssh {

class WaitList {
 public:
  enum class Wake {
    Now,   // posted to their executors at once
    Held,  // held until release()
  };

  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  ~WaitList() {
    cancel_all(waiting_);
    cancel_all(due_);
  }

  // Completes with no error once woken, with operation_aborted when the
  // wait is cancelled. Signature void(std::error_code).
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) {
          using Handler = decltype(handler);
          auto slot = asio::get_associated_cancellation_slot(handler);
          waiting_.push_back(std::make_unique<Waiter<Handler>>(std::move(handler)));
          auto it = std::prev(waiting_.end());
          if (slot.is_connected()) {
            (*it)->slot = slot;
            slot.assign([this, raw = it->get()](asio::cancellation_type type) {
              if (type != asio::cancellation_type::none) cancel(raw);
            });
          }
        },
        token);
  }

  // Every waiter so far is woken.
  void wake(Wake how) {
    if (how == Wake::Held) {
      due_.splice(due_.end(), waiting_);
      return;
    }
    std::list<std::unique_ptr<WaiterBase>> woken;
    woken.splice(woken.end(), waiting_);
    for (auto& w : woken) w->complete(Deliver::Post, {});
  }

  // Resumes the waiters held by wake(Wake::Held), in the order they began
  // to wait.
  void release() {
    std::list<std::unique_ptr<WaiterBase>> woken;
    woken.splice(woken.end(), due_);
    for (auto& w : woken) w->complete(Deliver::Dispatch, {});
  }

  std::size_t waiting() const { return waiting_.size() + due_.size(); }

 private:
  enum class Deliver { Dispatch, Post };
  struct WaiterBase {
    virtual ~WaiterBase() = default;
    // Called once, after the waiter left the lists. A wait cancelled from
    // its slot leaves the slot alone: clearing it would destroy the running
    // cancellation handler (its owner clears it when the waiter resumes; a
    // later emit finds nothing to cancel).
    virtual void complete(Deliver how, std::error_code ec, bool from_slot = false) = 0;
    asio::cancellation_slot slot;
  };
  template <class Handler>
  struct Waiter final : WaiterBase {
    explicit Waiter(Handler h)
        : handler(std::move(h)),
          work(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)) {}
    void complete(Deliver how, std::error_code ec, bool from_slot) override {
      if (!from_slot && slot.is_connected()) slot.clear();
      auto deliver = [h = std::move(handler), ec]() mutable { std::move(h)(ec); };
      if (how == Deliver::Dispatch)
        asio::dispatch(work, std::move(deliver));
      else
        asio::post(work, std::move(deliver));
    }
    Handler handler;
    decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                          asio::execution::outstanding_work.tracked)) work;
  };

  void cancel(WaiterBase* raw) {
    for (auto* list : {&waiting_, &due_}) {
      for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->get() != raw) continue;
        std::unique_ptr<WaiterBase> w = std::move(*it);
        list->erase(it);
        w->complete(Deliver::Post, asio::error::operation_aborted, true);
        return;
      }
    }
  }
  static void cancel_all(std::list<std::unique_ptr<WaiterBase>>& list) {
    std::list<std::unique_ptr<WaiterBase>> gone;
    gone.splice(gone.end(), list);
    for (auto& w : gone) w->complete(Deliver::Post, asio::error::operation_aborted);
  }

  std::list<std::unique_ptr<WaiterBase>> waiting_;
  std::list<std::unique_ptr<WaiterBase>> due_;
};

}  // namespace velnorix::ssh
