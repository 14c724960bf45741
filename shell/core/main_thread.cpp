/*
 * Runs tasks on the engine's main thread while keeping each posted hop in a table shared with the
 * engine's queued closures. `post` stores a hop under a fresh id and posts a closure holding only
 * the table and that id. `run_pending` takes the hop out under the lock and runs it. `close` marks
 * the table closed and calls `dropped` for whatever is still waiting, so a hop is run or dropped
 * but never both.
 */
#include "shell/main_thread.hpp"

#include <vector>

namespace shell {

// The hops posted and not yet run; each is run or dropped exactly once. Shared with the
// engine's queued tasks, which may outlive this object.
struct MainThread::Pending {
  struct Hop {
    std::function<void()> task;
    std::function<void()> dropped;
  };
  std::mutex mutex;
  bool closed = false;
  // Ids start at 1, so an id of 0 in `post` means the table was closed.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Hop> hops;
};

MainThread::MainThread(Engine& engine) : engine_(engine), pending_(std::make_shared<Pending>()) {}

MainThread::~MainThread() { close(); }

void MainThread::post(std::function<void()> task, std::function<void()> dropped) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(pending_->mutex);
    if (!pending_->closed) {
      id = pending_->next_id++;
      pending_->hops.emplace(id, Pending::Hop{std::move(task), std::move(dropped)});
    }
  }
  if (id == 0) {
    task = nullptr;
    // Clearing the task first releases what it captured before `dropped` runs.
    if (dropped) dropped();
    return;
  }
  // The closure holds its own reference to the table, so it stays valid even if this object is
  // gone when the engine runs it.
  engine_.post([pending = pending_, id] { run_pending(pending, id); });
}

void MainThread::run_pending(const std::shared_ptr<Pending>& pending, std::uint64_t id) {
  std::function<void()> task;
  {
    std::lock_guard lock(pending->mutex);
    auto it = pending->hops.find(id);
    if (it == pending->hops.end()) return;  // dropped when the loop ended
    task = std::move(it->second.task);
    pending->hops.erase(it);
  }
  // Runs outside the lock, so the task may post further hops.
  task();
}

void MainThread::close() {
  std::map<std::uint64_t, Pending::Hop> dropped;
  {
    std::lock_guard lock(pending_->mutex);
    pending_->closed = true;
    dropped.swap(pending_->hops);
  }
  for (auto& [id, hop] : dropped) {
    hop.task = nullptr;
    if (hop.dropped) hop.dropped();
  }
}

bool MainThread::closed() const {
  std::lock_guard lock(pending_->mutex);
  return pending_->closed;
}

}  // namespace shell
