#include "shell/runtime.hpp"

#include <algorithm>
#include <cstdio>

namespace shell {

BlockingPool::BlockingPool(std::size_t threads) {
  threads_.reserve(std::max<std::size_t>(1, threads));
  for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) threads_.emplace_back([this] { work(); });
}

BlockingPool::~BlockingPool() {
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped = take_waiting();
  }
  wake_.notify_all();
  for (Job& job : dropped) job.cancelled();
  for (std::thread& thread : threads_) thread.join();
}

std::vector<BlockingPool::Job> BlockingPool::take_waiting() {
  std::vector<Job> taken(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
  waiting_.clear();
  return taken;
}

void BlockingPool::submit(std::function<void()> job, std::function<void()> cancelled) {
  {
    std::lock_guard lock(mutex_);
    if (!draining_ && !stopping_) {
      waiting_.push_back(Job{std::move(job), std::move(cancelled)});
      wake_.notify_one();
      return;
    }
  }
  cancelled();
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
  bool idle = idle_.wait_for(lock, bound, [this] { return running_ == 0; });
  draining_ = false;
  return idle;
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, and nothing left to run
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    lock.unlock();
    job.cancelled = nullptr;
    // The job catches its own failures (spawn_blocking_task does); one that escapes must not
    // take the pool's thread with it.
    try {
      job.run();
    } catch (...) {
      std::fputs("shell: a blocking job failed\n", stderr);
    }
    job.run = nullptr;
    lock.lock();
    --running_;
    if (running_ == 0) idle_.notify_all();
  }
}

Runtime::Runtime() : workers_(std::max(2u, std::thread::hardware_concurrency())), blocking_(kBlockingThreads) {}

Runtime& Runtime::get() {
  // Never destroyed: tasks may still be running while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<Task<void>()> task) {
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
