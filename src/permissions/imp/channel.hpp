// A channel for exactly one value between a completion handler, which may run on any thread,
// and the thread that waits for it with a time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace permissions::imp {

template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool closed = false;  // a value was sent, or the sending end is gone
  };

 public:
  // The sending end. Sending twice keeps the first value. When the last copy of the handler
  // that owns it goes away without sending, the receiver stops waiting at once.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // Never blocks. A value sent after the receiver stopped waiting is dropped.
    void send(T value) {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      state_->value.emplace(std::move(value));
      state_->closed = true;
      state_->changed.notify_all();
    }

   private:
    void close() {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
      state_->closed = true;
      state_->changed.notify_all();
    }
    std::shared_ptr<State> state_;
  };

  OneShot() : state_(std::make_shared<State>()) {}

  // The sending end, shared by every copy of the handler that captures it.
  std::shared_ptr<Sender> sender() const { return std::make_shared<Sender>(state_); }

  // Sleeps until a value arrives, the sending end is gone or `limit` has passed; none unless
  // a value arrived. Afterwards the channel takes nothing more.
  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [this] { return state_->closed; });
    state_->closed = true;
    return std::exchange(state_->value, std::nullopt);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace permissions::imp
