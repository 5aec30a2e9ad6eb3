// The writer thread: waits for a snapshot, lets a burst settle, writes the newest one.
#include "app/store_writer.h"

#include "base/event_log.h"

namespace velmora {
namespace {

// How long a written snapshot is kept for the next one to reuse its buffers.
constexpr std::chrono::seconds kSpareKept{5};

}  // namespace

StoreWriter::StoreWriter(ServersStore store, EventLog& log, std::chrono::milliseconds coalesce, Report report)
    : store_(std::move(store)),
      path_(store_.path()),
      log_(log),
      coalesce_(coalesce),
      report_(std::move(report)),
      thread_([this] { Run(); }) {}

StoreWriter::~StoreWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

uint64_t StoreWriter::Submit(std::unique_ptr<StoreSnapshot> snapshot) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ && !spare_) spare_ = std::move(pending_);
    pending_ = std::move(snapshot);
    generation = ++submitted_;
  }
  wake_.notify_all();
  return generation;
}

std::unique_ptr<StoreSnapshot> StoreWriter::TakeSpare() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_) return std::move(spare_);
  }
  return std::make_unique<StoreSnapshot>();
}

StoreWriter::Outcome StoreWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = submitted_;
  ++flush_waiters_;
  wake_.notify_all();
  done_.wait(lock, [&] { return written_ >= target; });
  --flush_waiters_;
  return last_;
}

void StoreWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    const auto has_work = [&] { return pending_ != nullptr || stopping_; };
    // A spare kept for the next change of a burst; a list at rest does not pay for it.
    if (spare_ && !wake_.wait_for(lock, kSpareKept, has_work)) {
      std::unique_ptr<StoreSnapshot> idle = std::move(spare_);
      lock.unlock();
      idle.reset();
      lock.lock();
      continue;
    }
    wake_.wait(lock, has_work);
    if (pending_ == nullptr) return;  // stopping with nothing left to write
    // A snapshot soon after the last write waits out the rest of the window; newer ones that
    // arrive meanwhile replace it. A flush or the end writes at once.
    const auto ready_at = last_end_ + coalesce_;
    wake_.wait_until(lock, ready_at, [&] { return stopping_ || flush_waiters_ > 0; });
    std::unique_ptr<StoreSnapshot> snapshot = std::move(pending_);
    const uint64_t generation = submitted_;
    lock.unlock();

    Outcome outcome;
    outcome.generation = generation;
    outcome.ok = store_.SaveText(DocumentText(*snapshot, /*indented=*/false), log_);
    if (!outcome.ok) outcome.error = store_.LastError();
    if (report_) report_(outcome);

    lock.lock();
    if (!spare_) spare_ = std::move(snapshot);
    written_ = generation;
    last_ = std::move(outcome);
    last_end_ = std::chrono::steady_clock::now();
    done_.notify_all();
  }
}

}  // namespace velmora
