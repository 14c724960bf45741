// Shared application states: a mutex around an optional value with a poisoned flag,
// and the registry that keeps one state per type.
#pragma once

#include <any>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

namespace shell {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonedLock {};

// A mutex around an optional T. When an exception leaves a guarded section the slot is
// poisoned for good: every later `with_lock` answers PoisonedLock without running.
template <class T>
class Slot {
 public:
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Runs `f(std::optional<T>&)` with the lock held and answers its result.
  template <class F>
  auto with_lock(F&& f) -> std::expected<std::invoke_result_t<F, std::optional<T>&>, PoisonedLock> {
    using R = std::invoke_result_t<F, std::optional<T>&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(PoisonedLock{});
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<F>(f), value_);
        return {};
      } else {
        return std::invoke(std::forward<F>(f), value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool is_poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // What a holder failing inside the lock leaves behind; tests use it to reach that state.
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<T> value_;
};

// One value per type, registered before the event loop runs and read from any thread.
class StateRegistry {
 public:
  // Registers `value` under its type. A second registration of a type is fatal.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    insert(std::type_index(typeid(T)), std::move(value), typeid(T).name());
  }

  template <class T>
  T* try_get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  void insert(std::type_index type, std::shared_ptr<void> value, std::string_view type_name);
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
