// Fault injection on the program's parts: the console output fails under a
// worker or under the controller, at a chosen line, and the failure must end
// exactly the party that made the write, reach the caller that waits on it,
// and leave no caller blocked and no task running.
//
// Each fault is placed at a line that is deterministic by the program's own
// order, never by timing:
// - failing from the start: the worker's first line is its " loops" line,
//   written right after its start rendezvous (which writes nothing);
// - failing at the id line of print: the console's pipe has room for the
//   " loops" line and not one byte more, and print was queued before start,
//   so the first cycle writes its " loops" line whole and then fails in the
//   print body;
// - breaking after the controller's first "Saved Id: " line: the reader goes
//   away once it has read that line; which write fails next depends on the
//   timing of three threads, so that test asserts what holds for every
//   order.
//
// The console descriptor is a plain setting of the output object: it is set
// before the tasks that write exist and restored after they have
// terminated.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "console/lines.h"
#include "main/info_printer.h"
#include "main/main_procedure.h"
#include "main/p.h"
#include "real_time/clock.h"
#include "tasking/entries.h"
#include "tasking/failure.h"
#include "tasking/tasks.h"

namespace {

using tasking::failure_kind;
using tasking::master_scope;
using tasking::task_states;

const real_time::Time_Span state_timeout = real_time::seconds(10);

// Polls `condition` until it holds; false if it still fails after
// state_timeout.
template <typename Condition>
bool eventually(Condition condition) {
  const real_time::Time give_up = real_time::clock() + state_timeout;
  while (!condition()) {
    if (real_time::clock() > give_up) return false;
    sched_yield();
  }
  return true;
}

template <typename F>
std::optional<tasking::failure> failure_of(F&& f) {
  try {
    f();
  } catch (const tasking::failure& x) {
    return x;
  }
  return std::nullopt;
}

// Points the console at `fd` for the object's lifetime.
class console_to {
 public:
  explicit console_to(int fd) { console::set_output_descriptor_for_testing(fd); }
  ~console_to() { console::set_output_descriptor_for_testing(STDOUT_FILENO); }
  console_to(const console_to&) = delete;
  console_to& operator=(const console_to&) = delete;
};

// A write on a pipe without reader fails with EPIPE instead of killing the
// process.
class faults : public testing::Test {
 protected:
  void SetUp() override { previous_sigpipe_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, previous_sigpipe_); }

 private:
  sighandler_t previous_sigpipe_ = SIG_DFL;
};

// A task that makes one entry call on a worker and keeps what it raised.
struct one_call {
  one_call(info_printer& w, void (info_printer::*e)()) : worker(&w), entry(e) {}
  info_printer* worker;
  void (info_printer::*entry)();
  std::optional<tasking::failure> raised;  // none when the call returned
};

void one_call_body(void* arg) {
  const tasking::task_body_scope completes;
  auto& job = *static_cast<one_call*>(arg);
  tasking::complete_activation();
  job.raised = failure_of([&] { (job.worker->*job.entry)(); });
}

constexpr bool ready = true;

void create_one_call(master_scope& master, one_call& job) {
  tasking::create_task(tasking::unspecified_priority, tasking::unspecified_size, 0, master.level(),
                       one_call_body, &job, &ready, master.chain(), "caller");
}

constexpr tasking::entry_index print_entry = 2;

// Creates the worker and a caller whose print call is queued on it before
// start, and returns once the worker waits for start with that call queued.
void set_up_worker_with_queued_print(master_scope& master, info_printer& worker,
                                     one_call& early_print) {
  info_printer::body_ready = true;
  worker.create_in(master);
  create_one_call(master, early_print);
  master.activate();
  EXPECT_TRUE(eventually([&] { return tasking::queued_calls(worker.task(), print_entry) == 1; }));
  EXPECT_TRUE(
      eventually([&] { return tasking::state_of(worker.task()) == task_states::acceptor_sleep; }));
}

// After the worker has terminated, each of its entries refuses at once.
void expect_every_entry_refused(info_printer& worker) {
  for (void (info_printer::*entry)() :
       {&info_printer::print, &info_printer::save, &info_printer::stop}) {
    const auto f = failure_of([&] { (worker.*entry)(); });
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind(), failure_kind::tasking_error);
  }
  const auto f = failure_of([&] { worker.start(1, real_time::milliseconds(10)); });
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->kind(), failure_kind::tasking_error);
}

// ---------------------------------------------------------------------------
// A console that fails every write

enum class breakage : std::uint8_t { device_full, closed_descriptor, reader_gone };

struct failing_console {
  const char* name;
  breakage how;
  int error;  // what every write fails with
};

void PrintTo(const failing_console& c, std::ostream* os) {
  *os << c.name;
}

class console_failing_from_the_start : public faults,
                                       public testing::WithParamInterface<failing_console> {
 protected:
  void SetUp() override {
    faults::SetUp();
    switch (GetParam().how) {
      case breakage::device_full:
        fd_ = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd_, 0) << std::strerror(errno);
        break;
      case breakage::closed_descriptor:
        fd_ = 987;
        ASSERT_EQ(fcntl(fd_, F_GETFD), -1) << "descriptor 987 is open";
        break;
      case breakage::reader_gone: {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        fd_ = ends[1];
        break;
      }
    }
    // The fault is in place: a line written here fails as every line will.
    const console_to failing(fd_);
    const auto f = failure_of([] { console::put_line(" 1 loops"); });
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind(), failure_kind::device_error);
    EXPECT_EQ(f->message(), std::strerror(GetParam().error));
  }
  void TearDown() override {
    if (GetParam().how != breakage::closed_descriptor && fd_ >= 0) close(fd_);
    faults::TearDown();
  }

  int fd_ = -1;
};

// The worker's body ends with the failure of its first " loops" line; its
// queued print call and every later call fail with TASKING_ERROR and none of
// them blocks.
TEST_P(console_failing_from_the_start, ends_the_worker_at_its_first_line_and_its_calls_fail) {
  p store;
  info_printer worker("w", store);
  one_call early_print(worker, &info_printer::print);
  const console_to failing(fd_);
  {
    master_scope master;
    set_up_worker_with_queued_print(master, worker, early_print);
    // The start body only copies its parameters: the call returns normally.
    EXPECT_FALSE(failure_of([&] { worker.start(1, real_time::milliseconds(10)); }).has_value());
    ASSERT_TRUE(
        eventually([&] { return tasking::state_of(worker.task()) == task_states::terminated; }));
    EXPECT_FALSE(tasking::is_callable(worker.task()));
    expect_every_entry_refused(worker);
  }
  ASSERT_TRUE(early_print.raised.has_value()) << "the queued print returned";
  EXPECT_EQ(early_print.raised->kind(), failure_kind::tasking_error)
      << early_print.raised->message();
}

// The controller's first failing step is t.save: t's first " loops" line
// fails right after its start rendezvous, before t ever polls, so the save
// is refused or released from t's queue with TASKING_ERROR; t2 still takes
// its start and fails at its own first line. main_procedure raises
// TASKING_ERROR without reaching its first "Saved Id: " line, with its scope
// left (the master level is back where it was): leaving it is where the
// controller waits for both workers to terminate.
TEST_P(console_failing_from_the_start, makes_the_controller_raise_tasking_error_at_once) {
  const console_to failing(fd_);
  const tasking::master_level level = tasking::current_master();
  const real_time::Time start = real_time::clock();
  const auto f = failure_of(main_procedure);
  const real_time::Time_Span took = real_time::clock() - start;
  ASSERT_TRUE(f.has_value()) << "main_procedure returned normally";
  EXPECT_EQ(f->kind(), failure_kind::tasking_error) << f->message();
  // t.save would have returned at t's next tick, one second after start.
  EXPECT_LT(took, real_time::seconds(1));
  EXPECT_EQ(tasking::current_master(), level);
}

INSTANTIATE_TEST_SUITE_P(
    consoles, console_failing_from_the_start,
    testing::Values(failing_console{"device_full", breakage::device_full, ENOSPC},
                    failing_console{"closed_descriptor", breakage::closed_descriptor, EBADF},
                    failing_console{"reader_gone", breakage::reader_gone, EPIPE}),
    [](const testing::TestParamInfo<failing_console>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A console that fails inside the print body

// A pipe with room for exactly `room` more bytes (room below a page): every
// buffer page is full but the last. The pipe puts a small write into its last
// page when it fits there, so a write of `room` bytes goes in whole and the
// next one finds the pipe full.
class nearly_full_pipe {
 public:
  explicit nearly_full_pipe(std::size_t room) {
    if (pipe(ends_) != 0) return;
    const int capacity = fcntl(ends_[1], F_GETPIPE_SZ);
    if (capacity <= 0 || static_cast<std::size_t>(capacity) <= room) return;
    capacity_ = static_cast<std::size_t>(capacity);
    const std::string fill(capacity_ - room, 'f');
    for (std::size_t done = 0; done < fill.size();) {
      const ssize_t n = write(ends_[1], fill.data() + done, fill.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
    filled_ = fill.size();
  }
  ~nearly_full_pipe() {
    close_reader();
    if (ends_[1] >= 0) close(ends_[1]);
  }
  nearly_full_pipe(const nearly_full_pipe&) = delete;
  nearly_full_pipe& operator=(const nearly_full_pipe&) = delete;

  bool ready() const { return filled_ > 0 && buffered() == filled_; }
  int writer() const { return ends_[1]; }
  std::size_t capacity() const { return capacity_; }
  std::size_t filled() const { return filled_; }

  std::size_t buffered() const {
    int n = 0;
    if (ends_[0] < 0 || ioctl(ends_[0], FIONREAD, &n) != 0) return 0;
    return static_cast<std::size_t>(n);
  }

  void make_writes_fail_when_full() { fcntl(ends_[1], F_SETFL, O_NONBLOCK); }

  // Everything buffered, without waiting for more.
  std::string drain() {
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    std::string content;
    char chunk[4096];
    for (ssize_t n; (n = read(ends_[0], chunk, sizeof chunk)) > 0;) {
      content.append(chunk, static_cast<std::size_t>(n));
    }
    return content;
  }

  void close_reader() {
    if (ends_[0] >= 0) close(ends_[0]);
    ends_[0] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;
};

// How the write of the id line fails once the pipe is full.
enum class full_pipe : std::uint8_t {
  non_blocking,  // the write fails at once with EAGAIN
  reader_leaves  // the write blocks until the reader closes, then EPIPE
};

struct print_fault {
  const char* name;
  full_pipe how;
  int error;
};

void PrintTo(const print_fault& c, std::ostream* os) {
  *os << c.name;
}

class console_failing_in_print : public faults, public testing::WithParamInterface<print_fault> {};

constexpr std::string_view first_loops_line = " 1 loops\n";

// The print body's failure reaches the caller as DEVICE_ERROR with the
// system's text, the worker ends with it, and the " loops" line before it
// reached the pipe whole.
TEST_P(console_failing_in_print, raises_device_error_in_the_caller_and_ends_the_worker) {
  nearly_full_pipe console(first_loops_line.size());
  ASSERT_TRUE(console.ready()) << "could not set the pipe up";
  if (GetParam().how == full_pipe::non_blocking) console.make_writes_fail_when_full();

  p store;
  info_printer worker("w", store);
  one_call early_print(worker, &info_printer::print);
  const console_to failing(console.writer());
  {
    master_scope master;
    set_up_worker_with_queued_print(master, worker, early_print);
    worker.start(1, real_time::milliseconds(50));
    if (GetParam().how == full_pipe::reader_leaves) {
      // The " loops" line is in, as one write: the pipe holds exactly it on
      // top of the fill. The id line now waits for room that never comes.
      EXPECT_TRUE(eventually([&] { return console.buffered() == console.capacity(); }));
      console.close_reader();
    }
    ASSERT_TRUE(
        eventually([&] { return tasking::state_of(worker.task()) == task_states::terminated; }));
    expect_every_entry_refused(worker);
  }
  ASSERT_TRUE(early_print.raised.has_value()) << "print returned normally";
  EXPECT_EQ(early_print.raised->kind(), failure_kind::device_error);
  EXPECT_EQ(early_print.raised->message(), std::strerror(GetParam().error));
  if (GetParam().how == full_pipe::non_blocking) {
    EXPECT_EQ(console.drain(), std::string(console.filled(), 'f') + std::string(first_loops_line));
  }
}

INSTANTIATE_TEST_SUITE_P(
    full_pipes, console_failing_in_print,
    testing::Values(print_fault{"non_blocking", full_pipe::non_blocking, EAGAIN},
                    print_fault{"reader_leaves", full_pipe::reader_leaves, EPIPE}),
    [](const testing::TestParamInfo<print_fault>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A console that breaks in the middle of the script

// The reader goes away right after the first "Saved Id: " line. Whichever
// write comes next fails: a worker's " loops" line (that worker ends, and
// the controller's next call on it raises TASKING_ERROR) or, were the reader
// slow to go, t's id line (print raises DEVICE_ERROR in the controller).
// Either way main_procedure raises long before the end of its script, with
// its scope left, and every line that was read came whole.
TEST_F(faults, console_breaking_after_the_first_saved_id_line_ends_the_script) {
  const tasking::master_level level = tasking::current_master();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::vector<std::string> lines;
  std::string partial;
  std::thread reader([&] {
    char chunk[4096];
    bool saved_id_read = false;
    for (ssize_t n; !saved_id_read && (n = read(ends[0], chunk, sizeof chunk)) > 0;) {
      partial.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
        lines.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
        if (lines.back().starts_with("Saved Id: ")) saved_id_read = true;
      }
    }
    close(ends[0]);
  });

  std::optional<tasking::failure> f;
  const real_time::Time start = real_time::clock();
  {
    const console_to breaking(ends[1]);
    f = failure_of(main_procedure);
  }
  const real_time::Time_Span took = real_time::clock() - start;
  reader.join();
  close(ends[1]);

  ASSERT_TRUE(f.has_value()) << "main_procedure returned normally";
  if (f->kind() == failure_kind::device_error) {
    EXPECT_EQ(f->message(), std::strerror(EPIPE));
  } else {
    EXPECT_EQ(f->kind(), failure_kind::tasking_error) << f->message();
  }
  // The script would end some seven seconds after it started.
  EXPECT_LT(took, real_time::seconds(6));
  EXPECT_EQ(tasking::current_master(), level);

  // The read that brought the first "Saved Id: " line may have brought
  // later lines too; each came whole, as one write.
  EXPECT_EQ(partial, "") << "a line reached the pipe in pieces";
  const auto first_saved_id = std::find_if(
      lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Saved Id: "); });
  ASSERT_NE(first_saved_id, lines.end());
  EXPECT_EQ(*first_saved_id, "Saved Id:  1");
  for (const std::string& line : lines) {
    EXPECT_TRUE(line == " 1 loops" || line == " 2 loops" || line == " 1" ||
                line == "Saved Id:  1" || line == "Saved Id:  2")
        << "line [" << line << "]";
  }
}

// ---------------------------------------------------------------------------
// A reader that goes away, with SIGPIPE left as the system sets it

// The program does not ignore SIGPIPE: like any command in a pipeline whose
// reader has gone away, it is ended by the signal at its next line, quietly.
TEST(faults_death, a_reader_gone_away_ends_the_program_by_sigpipe_without_a_word) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        int ends[2];
        if (pipe(ends) != 0) std::_Exit(2);
        close(ends[0]);
        console::set_output_descriptor_for_testing(ends[1]);
        main_procedure();
        std::_Exit(3);
      },
      testing::KilledBySignal(SIGPIPE), "^$");
}

}  // namespace
