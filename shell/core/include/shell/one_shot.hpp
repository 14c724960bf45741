// A channel for exactly one value between a completion handler, which may run on any thread,
// and a run-time task that awaits it with a time limit without holding a thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/runtime.hpp"

namespace shell {

template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;         // a value was sent, the sending end is gone, or the wait ended
    std::function<void()> wake;  // set while a task waits: ends its wait
  };

  // Takes `value` (none: the sending end went without one) unless the channel is closed, and
  // ends the wait of the task awaiting it.
  static void close(State& state, std::optional<T> value) {
    std::function<void()> wake;
    {
      std::lock_guard lock(state.mutex);
      if (state.closed) return;
      state.value = std::move(value);
      state.closed = true;
      wake = std::move(state.wake);
    }
    if (wake) wake();
  }

 public:
  // The sending end. Sending twice keeps the first value. When the last copy of the handler
  // that owns it goes away without sending, the receiver stops waiting at once.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(*state_, std::nullopt); }

    // Never blocks. A value sent after the receiver stopped waiting is dropped.
    void send(T value) { close(*state_, std::move(value)); }

   private:
    std::shared_ptr<State> state_;
  };

  OneShot() : state_(std::make_shared<State>()) {}

  // A sending end: the channel closes when the last copy of a handler holding it goes.
  std::shared_ptr<Sender> sender() const { return std::make_shared<Sender>(state_); }

  // Resumes the awaiting task, on its own executor, once a value arrives, the sending end is
  // gone or `limit` has passed; none unless a value arrived. The task holds no thread while it
  // waits. Afterwards the channel takes nothing more. Awaited once.
  Task<std::optional<T>> receive_for(std::chrono::nanoseconds limit) {
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto init = [state = state_, limit, executor](auto handler) {
      using Handler = decltype(handler);
      using Executor = asio::any_io_executor;
      // The timer and the wake share the handler; whichever ends the wait first resumes the
      // task. The timer lives on a strand, where it is set and cancelled.
      struct Wait {
        Wait(const Executor& executor, Handler handler)
            : strand(asio::make_strand(executor)), timer(strand), handler(std::move(handler)) {}
        asio::strand<Executor> strand;
        asio::steady_timer timer;
        std::mutex mutex;
        std::optional<Handler> handler;  // none once the task has been resumed
      };
      auto wait = std::make_shared<Wait>(executor, std::move(handler));
      auto resume = [wait, state, executor] {
        std::optional<Handler> handler;
        {
          std::lock_guard lock(wait->mutex);
          if (wait->handler) {
            handler.emplace(std::move(*wait->handler));
            wait->handler.reset();
          }
        }
        if (!handler) return;
        std::optional<T> value;
        {
          std::lock_guard lock(state->mutex);
          state->closed = true;
          state->wake = nullptr;
          value = std::exchange(state->value, std::nullopt);
        }
        auto shared = std::make_shared<Handler>(std::move(*handler));
        asio::post(executor, [shared, value = std::move(value)]() mutable { std::move (*shared)(std::move(value)); });
      };
      asio::dispatch(wait->strand, [wait, limit, resume] {
        wait->timer.expires_after(limit);
        wait->timer.async_wait([resume](const asio::error_code& error) {
          if (error != asio::error::operation_aborted) resume();
        });
      });
      {
        std::lock_guard lock(state->mutex);
        if (!state->closed) {
          state->wake = [wait, resume] {
            resume();
            asio::post(wait->strand, [wait] { wait->timer.cancel(); });
          };
          return;
        }
      }
      // The answer came before the wait began.
      resume();
      asio::post(wait->strand, [wait] { wait->timer.cancel(); });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<T>)>(
        std::move(init), asio::use_awaitable);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace shell
