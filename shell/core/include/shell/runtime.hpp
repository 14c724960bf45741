// The shell's asynchronous run time: worker threads running coroutine tasks, and a bounded
// pool of threads for blocking work that a task awaits without holding a worker thread.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace shell {

template <class T>
using Task = asio::awaitable<T>;

// The failure of a blocking job that the run time dropped before it started.
inline constexpr std::string_view kBlockingJobCancelled = "the blocking job was cancelled: the application is ending";

// One kind of blocking work and its share of the pool. A pool runs at most `running` jobs of
// a kind at once, and never as many as it has threads (one is always left to the other
// kinds), so no kind can take every thread; at most `waiting` more of it queue behind those,
// and a job past that is refused. Kinds are compared by address: define each once, with static
// storage.
struct BlockingKind {
  std::string_view name;
  std::size_t running;
  std::size_t waiting;
};

// Work of no particular kind. Half the threads: whatever holds them for long, the other kinds
// still start at once. 256 waiting jobs are far more than a page's normal burst of commands,
// and few enough that a page firing blocking commands in a loop is refused early.
inline constexpr BlockingKind kGeneralBlockingWork{"general", 4, 256};

// Thrown to a task whose blocking job its kind's queue refused.
struct BlockingJobRefused : std::runtime_error {
  explicit BlockingJobRefused(const BlockingKind& kind);
};

// A fixed number of threads for blocking work, shared out among kinds of work. Jobs beyond a
// kind's share wait in order.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  // Cancels the jobs still waiting and joins the threads once their running jobs return.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job` as work of `kind`. When the pool drops the job before it starts, `cancelled`
  // runs instead, on the thread that dropped it. Exactly one of the two runs; neither runs
  // inside `submit` unless the pool is draining. Answers false, and runs neither, when the
  // kind's queue is full.
  [[nodiscard]] bool submit(const BlockingKind& kind, std::function<void()> job, std::function<void()> cancelled);
  // The same for general work.
  [[nodiscard]] bool submit(std::function<void()> job, std::function<void()> cancelled) {
    return submit(kGeneralBlockingWork, std::move(job), std::move(cancelled));
  }

  // How many jobs of `kind` may run at once in this pool.
  std::size_t share_of(const BlockingKind& kind) const;

  // Cancels every waiting job (and every job submitted meanwhile), then waits up to `bound`
  // for the running ones. Answers whether none was still running. Afterwards the pool takes
  // jobs again.
  bool drain(std::chrono::milliseconds bound);

  std::size_t size() const { return threads_.size(); }

 private:
  struct Job {
    const BlockingKind* kind;
    std::function<void()> run;
    std::function<void()> cancelled;
  };
  struct Counts {
    std::size_t running = 0;
    std::size_t waiting = 0;
  };
  void work();
  std::vector<Job> take_waiting();  // with the lock held
  // The first waiting job whose kind has room to run, or waiting_.end(); with the lock held.
  std::deque<Job>::iterator next_runnable();

  std::mutex mutex_;
  std::map<const BlockingKind*, Counts> counts_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> waiting_;
  std::size_t running_ = 0;
  bool draining_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class Runtime {
 public:
  static constexpr std::size_t kBlockingThreads = 8;

  // The process-wide run time, created on first use and kept until the process ends.
  static Runtime& get();

  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }
  BlockingPool& blocking() { return blocking_; }

  // Runs `task` to completion on the workers; nothing waits for it. A failure that leaves the
  // task is written to standard error.
  void spawn(std::function<Task<void>()> task);

  // What the end of the application does: waiting blocking jobs are cancelled and running
  // ones get up to `bound` to return. Answers whether they all did.
  bool drain(std::chrono::milliseconds bound) { return blocking_.drain(bound); }

 private:
  Runtime();
  asio::thread_pool workers_;
  BlockingPool blocking_;
};

namespace detail {
template <class R>
using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// Hands `job` to a queue and resumes the awaiting task on its own executor once the queue has
// run it (its value, or its exception rethrown) or dropped it (`dropped` rethrown; none: an
// empty answer). `submit(run, drop)` queues the job: exactly one of the two is called, on
// whatever thread the queue uses; `drop(why)` rethrows `why` instead of `dropped`. The
// awaiting task holds no thread meanwhile.
template <class F, class Submit>
Task<std::optional<Stored<std::invoke_result_t<F>>>> await_queued(F job, Submit submit, std::exception_ptr dropped) {
  using R = std::invoke_result_t<F>;
  using Value = Stored<R>;
  auto executor = co_await asio::this_coro::executor;
  auto init = [job = std::move(job), submit = std::move(submit), dropped, executor](auto handler) mutable {
    using Handler = decltype(handler);
    // The job and its drop share the one handler; whichever runs resumes the task.
    auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
    auto resume = [executor, shared](std::exception_ptr error, std::optional<Value> value) {
      asio::post(executor, [shared, error, value = std::move(value)]() mutable {
        Handler handler = std::move(**shared);
        shared->reset();
        std::move(handler)(error, std::move(value));
      });
    };
    auto work = std::make_shared<F>(std::move(job));
    submit(
        [work, resume] {
          std::exception_ptr error;
          std::optional<Value> value;
          try {
            if constexpr (std::is_void_v<R>) {
              (*work)();
              value.emplace();
            } else {
              value.emplace((*work)());
            }
          } catch (...) {
            error = std::current_exception();
          }
          resume(error, std::move(value));
        },
        [resume, dropped](std::exception_ptr why = nullptr) { resume(why ? why : dropped, std::nullopt); });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(std::exception_ptr, std::optional<Value>)>(std::move(init),
                                                                                          asio::use_awaitable);
}
}  // namespace detail

// Runs `job` as work of `kind` on the run time's blocking pool and resumes the awaiting task on
// its own executor with the job's result. The awaiting task holds no worker thread meanwhile.
// An exception from `job`, its cancellation when the application ends first
// (kBlockingJobCancelled), or BlockingJobRefused when the kind's queue is full, is rethrown to
// the task.
template <class F>
Task<std::invoke_result_t<F>> spawn_blocking_task(const BlockingKind& kind, F job) {
  auto queued = detail::await_queued(
      std::move(job),
      [&kind](auto run, auto drop) {
        auto refuse = drop;
        if (!Runtime::get().blocking().submit(kind, std::move(run), std::move(drop)))
          refuse(std::make_exception_ptr(BlockingJobRefused(kind)));
      },
      std::make_exception_ptr(std::runtime_error(std::string(kBlockingJobCancelled))));
  // A failure or a cancellation is rethrown here, so `value` is set whenever we get past it.
  auto value = co_await std::move(queued);
  if constexpr (!std::is_void_v<std::invoke_result_t<F>>) co_return std::move(*value);
}

// The same for general work.
template <class F>
Task<std::invoke_result_t<F>> spawn_blocking_task(F job) {
  return spawn_blocking_task(kGeneralBlockingWork, std::move(job));
}

// Blocks the calling thread until `task` ends on the run time and answers its result (or
// rethrows its exception). For plain threads only: a worker or the main thread that blocks
// here may wait for itself.
template <class T>
T block_on_future(Task<T> task) {
  return asio::co_spawn(Runtime::get().executor(), std::move(task), asio::use_future).get();
}

}  // namespace shell
