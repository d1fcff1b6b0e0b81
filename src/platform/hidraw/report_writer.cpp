#include "platform/hidraw/report_writer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "common/unique_fd.h"

namespace kx20::platform {

struct ReportWriter::Shared {
  struct Job {
    std::vector<std::uint8_t> bytes;
    bool waitedFor = false;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  std::deque<WriteOutcome> outcomes;
  std::optional<WriteOutcome> waitedOutcome;
  bool writing = false;
  bool stopping = false;
  // One count per outcome waiting; without one, the run loop finds outcomes when it next looks.
  const UniqueFd ready{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)};
  std::thread thread;

  void tellReady() const {
    const std::uint64_t one = 1;
    // It fails only when the count is full, which still polls readable.
    [[maybe_unused]] const ssize_t written = ::write(ready.get(), &one, sizeof one);
  }

  void takeReady() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(ready.get(), &count, sizeof count);
  }

  // The thread's whole life: it holds the descriptor, so that a write the
  // kernel holds keeps it open even after the connection has let it go.
  static void writeAll(const std::shared_ptr<Shared>& shared, const std::shared_ptr<const OpenDescriptor>& descriptor) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
      shared->changed.wait(lock, [&shared] { return shared->stopping || !shared->jobs.empty(); });
      if (shared->jobs.empty()) {
        return;
      }
      Job job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
      shared->writing = true;
      lock.unlock();
      const SyscallResult result = descriptor->syscalls->write(descriptor->fd, job.bytes.data(), job.bytes.size());
      lock.lock();
      shared->writing = false;
      const WriteOutcome outcome{result, job.bytes.size()};
      if (job.waitedFor) {
        shared->waitedOutcome = outcome;
        shared->changed.notify_all();
      } else {
        shared->outcomes.push_back(outcome);
        shared->tellReady();
      }
    }
  }
};

ReportWriter::ReportWriter(std::shared_ptr<const OpenDescriptor> descriptor) : shared_(std::make_shared<Shared>()) {
  shared_->thread = std::thread(&Shared::writeAll, shared_, std::move(descriptor));
}

ReportWriter::~ReportWriter() {
  bool idle = false;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->jobs.clear();
    idle = !shared_->writing;
  }
  shared_->changed.notify_all();
  if (idle) {
    shared_->thread.join();
  } else {
    shared_->thread.detach();
  }
}

void ReportWriter::start(std::vector<std::uint8_t> bytes) {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(Shared::Job{std::move(bytes), false});
  }
  shared_->changed.notify_all();
}

WriteOutcome ReportWriter::write(std::vector<std::uint8_t> bytes) {
  std::unique_lock lock(shared_->mutex);
  shared_->waitedOutcome.reset();
  shared_->jobs.push_back(Shared::Job{std::move(bytes), true});
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [this] { return shared_->waitedOutcome.has_value(); });
  return *std::exchange(shared_->waitedOutcome, std::nullopt);
}

std::optional<WriteOutcome> ReportWriter::takeOutcome() {
  const std::lock_guard lock(shared_->mutex);
  if (shared_->outcomes.empty()) {
    return std::nullopt;
  }
  const WriteOutcome outcome = shared_->outcomes.front();
  shared_->outcomes.pop_front();
  shared_->takeReady();
  return outcome;
}

int ReportWriter::outcomeDescriptor() const { return shared_->ready.get(); }

}  // namespace kx20::platform
