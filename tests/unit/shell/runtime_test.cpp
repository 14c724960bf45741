// The run time over the in-memory engine: the bounded blocking pool, tasks that wait without
// holding a worker, hops to the main thread before and after the loop ends, and the answer
// every page command gets exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/main_thread.hpp"
#include "shell/runtime.hpp"
#include "shell/testing/engine.hpp"

namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::OrderedJson;
using shell::PageCommand;
using shell::Result;
using shell::Task;
using shell::testing::TestEngine;

// A gate that jobs wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// What a page gets for a command: its response, or none when the shell dropped it.
using Answer = std::optional<shell::IpcResponse>;

// Hands `name` to the application's handler as an allowed page call from `label` would arrive,
// without waiting for the answer.
std::shared_future<Answer> start_command(const shell::AppHandle& app, std::string_view label, std::string name) {
  struct Outcome {
    std::promise<Answer> promise;
    bool set = false;
    ~Outcome() {
      if (!set) promise.set_value(std::nullopt);
    }
  };
  auto outcome = std::make_shared<Outcome>();
  std::shared_future<Answer> future = outcome->promise.get_future().share();
  PageCommand command(app, *shell::find_window(app, label), std::move(name), Json::object(),
                      [outcome](shell::IpcResponse response) {
                        outcome->set = true;
                        outcome->promise.set_value(std::move(response));
                      });
  if (!app.core().commands().route(command) && !command.answered()) command.answer(shell::fail("not found"));
  return future;
}

// Runs the engine's main-loop tasks until `future` is ready.
template <class T>
T await_on_main(TestEngine& engine, const std::shared_future<T>& future) {
  while (future.wait_for(1ms) != std::future_status::ready) engine.drain();
  return future.get();
}

std::string body_of(const Answer& answer) { return answer ? answer->body : "(dropped)"; }

TEST(BlockingPool, runs_no_more_jobs_at_once_than_it_has_threads) {
  constexpr std::size_t kThreads = 3;
  std::atomic<int> running{0}, most{0}, done{0};
  {
    shell::BlockingPool pool(kThreads);
    static constexpr shell::BlockingKind kAll{"all", kThreads, 100};
    for (int i = 0; i < 100; ++i) {
      (void)pool.submit(
          kAll,
          [&] {
            int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(200us);
            --running;
            ++done;
          },
          [] { ADD_FAILURE() << "no job may be cancelled"; });
    }
    while (done.load() < 100) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(done.load(), 100);
  EXPECT_LE(most.load(), static_cast<int>(kThreads));
  EXPECT_GE(most.load(), 2) << "the jobs ran one at a time";
}

// Each kind of work gets a share of the threads and a bounded queue: whatever one kind does,
// the others still start, and a kind that floods its queue is refused instead of growing it.
TEST(BlockingPool, no_kind_takes_every_thread_and_a_full_queue_refuses) {
  static constexpr shell::BlockingKind kGreedy{"greedy", 100, 2};
  static constexpr shell::BlockingKind kOther{"other", 1, 1};
  shell::BlockingPool pool(3);
  EXPECT_EQ(pool.share_of(kGreedy), 2u);
  EXPECT_EQ(pool.share_of(kOther), 1u);

  Gate gate;
  std::atomic<int> greedy_started{0}, greedy_done{0};
  auto greedy = [&] {
    ++greedy_started;
    gate.wait();
    ++greedy_done;
  };
  auto no_cancel = [] { ADD_FAILURE() << "no job may be cancelled"; };
  // Two run (the kind's share), two wait, the fifth is refused.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool.submit(kGreedy, greedy, no_cancel)) << "job " << i;
  EXPECT_FALSE(pool.submit(
      kGreedy, [] { ADD_FAILURE() << "a refused job ran"; }, no_cancel));
  while (greedy_started.load() < 2) std::this_thread::yield();

  // The third thread is left to the other kind.
  std::promise<void> other_ran;
  EXPECT_TRUE(pool.submit(
      kOther, [&] { other_ran.set_value(); }, no_cancel));
  EXPECT_EQ(other_ran.get_future().wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(greedy_started.load(), 2) << "the greedy kind took more than its share";

  // Once its jobs end, the kind's queue takes jobs again.
  gate.open();
  while (greedy_done.load() < 4) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(pool.submit(kGreedy, greedy, no_cancel));
  while (greedy_done.load() < 5) std::this_thread::sleep_for(1ms);
}

TEST(BlockingPool, drain_cancels_waiting_jobs_and_bounds_the_wait_for_running_ones) {
  shell::BlockingPool pool(1);
  Gate gate;
  std::atomic<bool> started{false};
  std::atomic<int> cancelled{0}, ran{0};
  ASSERT_TRUE(pool.submit(
      [&] {
        started = true;
        gate.wait();
      },
      [] { ADD_FAILURE() << "the running job cannot be cancelled"; }));
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }, [&] { ++cancelled; }));

  EXPECT_FALSE(pool.drain(20ms)) << "the running job is still blocked";
  EXPECT_EQ(cancelled.load(), 5);
  EXPECT_EQ(ran.load(), 0);

  gate.open();
  EXPECT_TRUE(pool.drain(10s));
  // Afterwards the pool takes jobs again.
  std::promise<void> later;
  ASSERT_TRUE(pool.submit([&] { later.set_value(); }, [] { ADD_FAILURE() << "cancelled after the drain"; }));
  later.get_future().get();
}

TEST(Runtime, a_blocking_job_failure_and_value_reach_the_awaiting_task) {
  auto value = shell::block_on_future(
      []() -> Task<int> { co_return co_await shell::spawn_blocking_task([] { return 41 + 1; }); }());
  EXPECT_EQ(value, 42);
  auto failing = []() -> Task<void> {
    co_await shell::spawn_blocking_task([] { throw std::runtime_error("disk on fire"); });
  };
  try {
    shell::block_on_future(failing());
    ADD_FAILURE() << "the job's failure did not reach the task";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "disk on fire");
  }
}

TEST(Runtime, a_job_its_kind_refuses_fails_the_awaiting_task_with_a_clear_text) {
  static constexpr shell::BlockingKind kNarrow{"narrow", 1, 0};
  Gate gate;
  std::atomic<bool> started{false};
  std::promise<void> first_done;
  shell::Runtime::get().spawn([&]() -> Task<void> {
    co_await shell::spawn_blocking_task(kNarrow, [&] {
      started = true;
      gate.wait();
    });
    first_done.set_value();
  });
  while (!started) std::this_thread::yield();
  auto second = []() -> Task<std::string> {
    try {
      co_await shell::spawn_blocking_task(kNarrow, [] {});
      co_return "ran";
    } catch (const shell::BlockingJobRefused& refused) {
      co_return refused.what();
    }
  };
  EXPECT_EQ(shell::block_on_future(second()), "the blocking job was refused: too many narrow jobs are already waiting");
  gate.open();
  first_done.get_future().get();
}

// An application with a window "main" and these commands: "slow" waits for `gate` in a blocking
// job, "quick" answers from a task, "sync" answers at once, "silent" answers nothing; "throws"
// throws from the handler, "task-throws" from its task, "task-throws-int" something that is not
// a std::exception from its task.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto builder = shell::new_app_builder(nullptr);
    shell::set_command_handler(builder, [this](PageCommand& command) {
      const std::string& name = command.name();
      if (name == "slow") {
        shell::answer_command_async(std::move(command), [this](PageCommand&) -> Task<Result<OrderedJson>> {
          ++slow_started_;
          co_await shell::spawn_blocking_task([this] { gate_.wait(); });
          co_return OrderedJson("slow");
        });
      } else if (name == "quick") {
        shell::answer_command_async(std::move(command),
                                    [](PageCommand&) -> Task<Result<OrderedJson>> { co_return OrderedJson("quick"); });
      } else if (name == "sync") {
        shell::answer_command(command, OrderedJson("sync"));
      } else if (name == "throws") {
        throw std::runtime_error("handler on fire");
      } else if (name == "task-throws") {
        shell::answer_command_async(std::move(command), [](PageCommand&) -> Task<Result<OrderedJson>> {
          throw std::runtime_error("task on fire");
          co_return OrderedJson(nullptr);
        });
      } else if (name == "task-throws-int") {
        shell::answer_command_async(std::move(command), [](PageCommand&) -> Task<Result<OrderedJson>> {
          throw 42;
          co_return OrderedJson(nullptr);
        });
      } else if (name != "silent") {
        return false;
      }
      return true;
    });
    test_ = shell::testing::build_test_app(std::move(builder));
    shell::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(shell::new_webview_window(test_.app, main).has_value());
  }
  void TearDown() override { gate_.open(); }

  Gate gate_;
  std::atomic<int> slow_started_{0};
  shell::testing::TestApp test_;
};

TEST_F(Commands, a_long_blocking_job_does_not_delay_other_commands) {
  // More waiting commands than the run time has worker threads: none of them holds one.
  const std::size_t waiting = std::max(2u, std::thread::hardware_concurrency()) + 2;
  std::vector<std::shared_future<Answer>> slow;
  for (std::size_t i = 0; i < waiting; ++i) slow.push_back(start_command(test_.app, "main", "slow"));
  while (slow_started_.load() < static_cast<int>(waiting)) std::this_thread::yield();

  EXPECT_EQ(body_of(await_on_main(*test_.engine, start_command(test_.app, "main", "quick"))), "\"quick\"");
  EXPECT_EQ(body_of(await_on_main(*test_.engine, start_command(test_.app, "main", "sync"))), "\"sync\"");
  for (const auto& answer : slow) EXPECT_NE(answer.wait_for(0s), std::future_status::ready);

  gate_.open();
  for (const auto& answer : slow) EXPECT_EQ(body_of(await_on_main(*test_.engine, answer)), "\"slow\"");
}

TEST_F(Commands, a_command_released_without_an_answer_answers_that_it_was_dropped) {
  ::testing::internal::CaptureStderr();
  auto answer = await_on_main(*test_.engine, start_command(test_.app, "main", "silent"));
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(answer->body, "\"command silent was dropped without an answer\"");
  EXPECT_NE(log.find("command silent was dropped without an answer"), std::string::npos) << log;
}

TEST_F(Commands, a_command_that_throws_answers_the_text_of_a_task_failure_or_as_dropped) {
  const struct {
    const char* command;
    const char* body;
    const char* log;
  } cases[] = {
      {"throws", "\"command throws was dropped without an answer\"", "command throws failed: handler on fire"},
      {"task-throws", "\"task on fire\"", ""},
      {"task-throws-int", "\"command task-throws-int was dropped without an answer\"",
       "command task-throws-int was dropped without an answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ::testing::internal::CaptureStderr();
    auto answer = await_on_main(*test_.engine, start_command(test_.app, "main", c.command));
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
}

TEST_F(Commands, a_command_is_answered_once) {
  struct Case {
    const char* name;
    std::function<void(PageCommand&)> handle;
    std::string body;
  };
  const Case cases[] = {
      {"answered twice: the first counts",
       [](PageCommand& c) {
         c.answer(OrderedJson(1));
         c.answer(OrderedJson(2));
       },
       "1"},
      {"moved and the move answered",
       [](PageCommand& c) {
         PageCommand moved(std::move(c));
         moved.answer(OrderedJson("moved"));
       },
       "\"moved\""},
      {"assigned over: the command assigned to answers as dropped",
       [this](PageCommand& c) {
         PageCommand other(test_.app, *shell::find_window(test_.app, "main"), "other", Json::object(),
                           [](shell::IpcResponse) {});
         other.answer(OrderedJson(nullptr));
         PageCommand target(std::move(c));
         target = std::move(other);  // `target`'s own command was never answered
       },
       "\"command probe was dropped without an answer\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    std::string body;
    {
      PageCommand command(test_.app, *shell::find_window(test_.app, "main"), "probe", Json::object(),
                          [&](shell::IpcResponse response) {
                            ++calls;
                            body = response.body;
                          });
      ::testing::internal::CaptureStderr();
      c.handle(command);
      ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(body, c.body);
  }
}

TEST_F(Commands, an_answer_for_a_closed_window_is_dropped) {
  auto answer = start_command(test_.app, "main", "slow");
  while (slow_started_.load() < 1) std::this_thread::yield();
  test_.engine->destroy_window("main", test_.app.core());
  gate_.open();
  EXPECT_EQ(await_on_main(*test_.engine, answer), std::nullopt);
}

TEST(MainThread, hops_run_on_the_main_thread_and_are_released_once_the_loop_ends) {
  TestEngine engine;
  shell::MainThread main(engine);
  const auto here = std::this_thread::get_id();
  auto on_main = [here] { return Result<bool>(std::this_thread::get_id() == here); };

  // Before the end: the blocking form and the awaitable run the task on the main thread.
  auto blocking = std::async(std::launch::async, [&] { return main.call(on_main); }).share();
  EXPECT_EQ(await_on_main(engine, blocking), Result<bool>(true));
  auto awaited = std::async(std::launch::async, [&] { return shell::block_on_future(main.hop(on_main)); }).share();
  EXPECT_EQ(await_on_main(engine, awaited), Result<bool>(true));

  // Pending when the loop ends: dropped, and the waiters go on with the failure.
  std::atomic<int> ran{0};
  auto pending_call = std::async(std::launch::async, [&] {
    return main.call([&] {
      ++ran;
      return Result<bool>(true);
    });
  });
  auto pending_hop = std::async(std::launch::async, [&] {
    return shell::block_on_future(main.hop([&] {
      ++ran;
      return Result<bool>(true);
    }));
  });
  std::atomic<bool> callback_dropped{false};
  main.post([&] { ++ran; }, [&] { callback_dropped = true; });
  while (engine.queued() < 3) std::this_thread::yield();
  main.close();
  const Result<bool> ended = shell::fail(std::string(shell::kLoopEndedText));
  EXPECT_EQ(pending_call.get(), ended);
  EXPECT_EQ(pending_hop.get(), ended);
  EXPECT_TRUE(callback_dropped);

  // After the end: answered at once, nothing runs, even when the engine's queue is run.
  auto late = std::async(std::launch::async, [&] {
    return main.call([&] {
      ++ran;
      return Result<bool>(true);
    });
  });
  EXPECT_EQ(late.get(), ended);
  auto late_void = std::async(std::launch::async, [&] {
    return shell::block_on_future(main.hop([&] {
      ++ran;
      return 1;
    }));
  });
  EXPECT_THROW(late_void.get(), shell::LoopEnded);
  engine.drain();
  EXPECT_EQ(ran.load(), 0);
}

TEST(App, exit_cancels_waiting_blocking_jobs_and_hops_after_it_do_not_hang) {
  auto test = shell::testing::build_test_app();
  shell::WindowOptions options;
  options.label = "main";
  ASSERT_TRUE(shell::new_webview_window(test.app, options).has_value());

  // Every blocking thread general work may take busy, and one more job waiting behind them.
  Gate gate;
  std::atomic<std::size_t> busy{0};
  std::promise<std::string> waiting_outcome;
  const std::size_t share = shell::Runtime::get().blocking().share_of(shell::kGeneralBlockingWork);
  for (std::size_t i = 0; i < share; ++i) {
    shell::Runtime::get().spawn([&]() -> Task<void> {
      co_await shell::spawn_blocking_task([&] {
        ++busy;
        gate.wait();
      });
    });
  }
  while (busy.load() < share) std::this_thread::yield();
  shell::Runtime::get().spawn([&]() -> Task<void> {
    try {
      co_await shell::spawn_blocking_task([] {});
      waiting_outcome.set_value("ran");
    } catch (const std::exception& error) {
      waiting_outcome.set_value(error.what());
    }
  });
  // Lets the running jobs end once the waiting one has been cancelled, so the bounded wait ends.
  std::thread releaser([&] {
    auto outcome = waiting_outcome.get_future();
    outcome.wait();
    EXPECT_EQ(outcome.get(), shell::kBlockingJobCancelled);
    gate.open();
  });

  test.engine->post([&] { shell::exit_app(test.app, 3); });
  EXPECT_EQ(shell::run_app(test.app, nullptr), 3);
  releaser.join();

  // The loop has ended: window operations from other threads answer at once.
  auto window = *shell::find_window(test.app, "main");
  auto shown = std::async(std::launch::async, [&] { return shell::show_window(window); });
  auto result = shown.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, shell::kLoopEndedText);
}

}  // namespace
