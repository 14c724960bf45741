/*
 * Runs coroutine tasks on a worker pool and blocking jobs on a fixed set of threads that share the
 * work by kind. Every job waits in one queue tagged with its kind. A thread takes the first
 * waiting job whose kind runs fewer jobs than its share, so one busy kind cannot take every
 * thread. `submit` bounds how many jobs of a kind may wait, `drain` and the destructor cancel what
 * still waits, and the process-wide Runtime is never destroyed.
 */
#include "shell/runtime.hpp"

#include <algorithm>
#include <cstdio>

namespace shell {

BlockingJobRefused::BlockingJobRefused(const BlockingKind& kind)
    : std::runtime_error("the blocking job was refused: too many " + std::string(kind.name) +
                         " jobs are already waiting") {}

BlockingPool::BlockingPool(std::size_t threads) {
  // At least one thread, even when 0 is asked for.
  threads_.reserve(std::max<std::size_t>(1, threads));
  for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) threads_.emplace_back([this] { work(); });
}

BlockingPool::~BlockingPool() {
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Waiting jobs are cancelled, outside the lock, rather than run. Threads finish their current
    // job and then see an empty queue while stopping, and return.
    dropped = take_waiting();
  }
  wake_.notify_all();
  for (Job& job : dropped) job.cancelled();
  for (std::thread& thread : threads_) thread.join();
}

std::vector<BlockingPool::Job> BlockingPool::take_waiting() {
  std::vector<Job> taken(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
  waiting_.clear();
  for (auto& [kind, counts] : counts_) counts.waiting = 0;
  return taken;
}

std::size_t BlockingPool::share_of(const BlockingKind& kind) const {
  // The share is kind.running clamped to between 1 and one less than the thread count. With 4
  // threads, a kind.running of 8 gives 3 and 0 gives 1. With one thread the share is 1.
  std::size_t most = threads_.size() > 1 ? threads_.size() - 1 : 1;
  return std::clamp<std::size_t>(kind.running, 1, most);
}

std::deque<BlockingPool::Job>::iterator BlockingPool::next_runnable() {
  return std::find_if(waiting_.begin(), waiting_.end(),
                      [this](const Job& job) { return counts_[job.kind].running < share_of(*job.kind); });
}

bool BlockingPool::submit(const BlockingKind& kind, std::function<void()> job, std::function<void()> cancelled) {
  {
    std::lock_guard lock(mutex_);
    if (!draining_ && !stopping_) {
      Counts& counts = counts_[&kind];
      // Up to `waiting` jobs beyond those the kind's share lets start at once.
      std::size_t room = share_of(kind) - std::min(counts.running, share_of(kind));
      if (counts.waiting >= kind.waiting + room) return false;
      ++counts.waiting;
      waiting_.push_back(Job{&kind, std::move(job), std::move(cancelled)});
      // Any idle thread may be the one that can take it.
      wake_.notify_all();
      return true;
    }
  }
  // Draining or stopping: the job is cancelled at once, outside the lock, and counts as handled.
  cancelled();
  return true;
}

bool BlockingPool::drain(std::chrono::milliseconds bound) {
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
    dropped = take_waiting();
  }
  for (Job& job : dropped) job.cancelled();
  std::unique_lock lock(mutex_);
  // Waits up to `bound` for running jobs to end. Clearing draining_ afterwards lets submit accept
  // jobs again, whether or not the pool became idle.
  bool idle = idle_.wait_for(lock, bound, [this] { return running_ == 0; });
  draining_ = false;
  return idle;
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    auto next = waiting_.end();
    // next_runnable is re-evaluated on every wake, because a job's eligibility changes as other
    // jobs of its kind end.
    wake_.wait(lock, [&] {
      next = next_runnable();
      return next != waiting_.end() || (stopping_ && waiting_.empty());
    });
    if (next == waiting_.end()) return;  // stopping, and nothing left to run
    Job job = std::move(*next);
    waiting_.erase(next);
    Counts& counts = counts_[job.kind];
    --counts.waiting;
    ++counts.running;
    ++running_;
    lock.unlock();
    // Once the job runs, its cancel callback is no longer needed and its captures are released.
    job.cancelled = nullptr;
    // The job catches its own failures (spawn_blocking_task does); one that escapes must not
    // take the pool's thread with it.
    try {
      job.run();
    } catch (...) {
      std::fputs("shell: a blocking job failed\n", stderr);
    }
    // Destroys the job's captures before the lock is taken again.
    job.run = nullptr;
    lock.lock();
    --counts.running;
    --running_;
    // Wakes a `drain` waiting for the pool to become idle.
    if (running_ == 0) idle_.notify_all();
    // A job held back by its kind's share may start now.
    if (!waiting_.empty()) wake_.notify_all();
  }
}

// At least two worker threads, even when the hardware count is unknown (0) or 1.
Runtime::Runtime() : workers_(std::max(2u, std::thread::hardware_concurrency())), blocking_(kBlockingThreads) {}

Runtime& Runtime::get() {
  // Never destroyed: tasks may still be running while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<Task<void>()> task) {
  // A task's escaping exception is printed and otherwise ignored; it does not end the process.
  asio::co_spawn(workers_, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "shell: a task failed: %s\n", failure.what());
    } catch (...) {
      std::fputs("shell: a task failed\n", stderr);
    }
  });
}

}  // namespace shell
