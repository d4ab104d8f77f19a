// The fault soak: simulated cameras hosted through the whole stack (stream class, USB bus, registry,
// auto-advancing clock) under a seeded mix of application actions and device faults, with the
// driver's promises checked all along. Usage:
//
//   orbcam_soak [--seed N] [--actions N | --minutes M] [--trail N] [--watchdog SECONDS] [--verbose]
//               [--count-poor-pictures]
//
// A 640x480 picture that no fault touched and that matches the camera's own picture at less than
// 35 dB fails the run; with --count-poor-pictures such pictures are only counted in the table.
// A failure prints the seed, the step it happened at and the steps before it; the same seed with
// --actions up to that step replays it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/soak/soak_world.h"

namespace {

struct Options {
  uint64_t seed = 1;
  uint64_t actions = 500;
  double minutes = 0;  // when set, runs by time instead of a number of actions
  size_t trail = 40;
  int watchdogSeconds = 600;
  bool verbose = false;
  bool strictPictures = true;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seed" && hasValue) {
      o->seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (arg == "--actions" && hasValue) {
      o->actions = std::strtoull(argv[++i], nullptr, 0);
    } else if (arg == "--minutes" && hasValue) {
      o->minutes = std::strtod(argv[++i], nullptr);
    } else if (arg == "--trail" && hasValue) {
      o->trail = std::strtoull(argv[++i], nullptr, 0);
    } else if (arg == "--watchdog" && hasValue) {
      o->watchdogSeconds = std::atoi(argv[++i]);
    } else if (arg == "--verbose") {
      o->verbose = true;
    } else if (arg == "--count-poor-pictures") {
      o->strictPictures = false;
    } else {
      std::fprintf(stderr,
                   "usage: orbcam_soak [--seed N] [--actions N | --minutes M] [--trail N] [--watchdog SECONDS] "
                   "[--verbose] [--count-poor-pictures]\n");
      return false;
    }
  }
  return true;
}

// The steps most recently begun, for the failure report.
class Trail {
 public:
  explicit Trail(size_t keep) : keep_(keep) {}
  void Begin(const std::string& step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(step);
    while (steps_.size() > keep_) steps_.pop_front();
    ++progress_;
  }
  uint64_t Progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  void Print(FILE* out) const {
    std::lock_guard lock(mutex_);
    std::fprintf(out, "last steps (oldest first):\n");
    for (const std::string& s : steps_) std::fprintf(out, "  %s\n", s.c_str());
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> steps_;
  size_t keep_;
  uint64_t progress_ = 0;
};

// A hang that shows only under load replays rarely, so the stacks of the moment are worth having:
// every thread's, from gdb when the machine has it.
void PrintThreadStacks() {
  std::fflush(stderr);
  const std::string command = "command -v gdb >/dev/null 2>&1 && gdb -p " + std::to_string(getpid()) +
                              " -batch -ex 'thread apply all bt' 1>&2 2>/dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "soak: (no thread stacks: gdb is not at hand)\n");
}

// Wall-clock watchdog: a step that does not end in time (a deadlock that holds the host clock
// still, or a request nobody answers) is named, with the seed, and the run aborts.
class Watchdog {
 public:
  Watchdog(const Trail& trail, const soak::World& world, uint64_t seed, int seconds)
      : trail_(trail), world_(world), seed_(seed), seconds_(seconds), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    uint64_t seen = trail_.Progress();
    auto since = std::chrono::steady_clock::now();
    while (!stop_) {
      wake_.wait_for(lock, std::chrono::seconds(1));
      const uint64_t now = trail_.Progress();
      if (now != seen) {
        seen = now;
        since = std::chrono::steady_clock::now();
        continue;
      }
      if (std::chrono::steady_clock::now() - since > std::chrono::seconds(seconds_)) {
        std::fprintf(stderr, "soak: WATCHDOG (seed %llu): no progress for %d s of wall time in request: %s\n",
                     static_cast<unsigned long long>(seed_), seconds_, world_.CurrentRequest().c_str());
        trail_.Print(stderr);
        PrintThreadStacks();
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  const Trail& trail_;
  const soak::World& world_;
  uint64_t seed_;
  int seconds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;

  char pattern[] = "/tmp/orbcam_soak_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string folder = pattern;

  Trail trail(options.trail);
  int status = 0;
  {
    soak::World world(folder, options.seed, options.verbose, options.strictPictures);
    std::string error;
    if (!world.Ready(&error)) {
      std::fprintf(stderr, "soak: cannot set up: %s\n", error.c_str());
      return 2;
    }
    Watchdog watchdog(trail, world, options.seed, options.watchdogSeconds);
    soak::Plan plan(options.seed);
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double, std::ratio<60>>(options.minutes);
    uint64_t done = 0;
    for (;;) {
      if (options.minutes > 0 ? std::chrono::steady_clock::now() - start >= limit : done >= options.actions) break;
      const soak::Step step = plan.Next();
      trail.Begin(step.Describe());
      if (options.verbose) std::fprintf(stderr, "%s\n", step.Describe().c_str());
      if (!world.Apply(step, &error)) {
        std::fprintf(stderr, "soak: FAILED at step %llu (seed %llu): %s\n",
                     static_cast<unsigned long long>(step.index), static_cast<unsigned long long>(options.seed),
                     error.c_str());
        trail.Print(stderr);
        std::fprintf(stderr, "replay: orbcam_soak --seed %llu --actions %llu\n",
                     static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(step.index + 1));
        status = 1;
        break;
      }
      ++done;
    }
    if (status == 0) {
      trail.Begin("final unplug");
      if (!world.Finish(&error)) {
        std::fprintf(stderr, "soak: FAILED at the end (seed %llu): %s\n", static_cast<unsigned long long>(options.seed),
                     error.c_str());
        trail.Print(stderr);
        status = 1;
      }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    world.PrintTable(stdout, done, wall);
    if (status != 0) {
      // The world's destructor would wait for a camera the failure may have left hanging.
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(status);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
