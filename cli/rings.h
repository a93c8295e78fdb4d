// The rings through which the filter's three threads hand each other work:
// the reader passes chunks of input to the coder, and the coder passes
// batches of output to the writer (pipeline.cpp runs them). The coder's
// side of the batches, Output, is what the filter's coding writes into, so
// it lives here, below both, and inline: the coding calls it a few times a
// chunk or a line.

#ifndef PERCENT_CLI_RINGS_H_
#define PERCENT_CLI_RINGS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace cli {

// Coded results are written in batches of about this size, so that small
// reads cost few writes.
constexpr size_t kWriteSize = size_t{1} << 18;

// A pause in a busy wait, which lets the core's other thread run.
inline void Relax() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

// Slots passed around a ring from one thread to another. The producer fills
// the slot that Free gives and passes it on with Push; the consumer takes
// the slot that Next gives and frees it with Pop. Either side may Stop the
// ring, after which nobody waits and Free and Next give nullptr.
//
// The other side is mostly microseconds away, so a wait spins a while
// before it sleeps, and a side that passes a slot on calls the kernel only
// to wake one that sleeps.
template <typename Slot>
class Ring {
 public:
  explicit Ring(size_t size) : slots_(size) {}

  Slot& operator[](size_t i) { return slots_[i]; }

  Slot* Free() {
    const bool ok = Await(producerSleeps_, room_,
                          [&] { return pushed_ - popped_ < slots_.size(); });
    return ok ? &slots_[static_cast<size_t>(pushed_ % slots_.size())] : nullptr;
  }

  void Push() {
    pushed_.fetch_add(1);
    Wake(consumerSleeps_, data_);
  }

  // Whether Next would give a slot, or nullptr, without waiting.
  bool Ready() const { return stopped_ || pushed_ != popped_; }

  Slot* Next() {
    const bool ok =
        Await(consumerSleeps_, data_, [&] { return pushed_ != popped_; });
    return ok ? &slots_[static_cast<size_t>(popped_ % slots_.size())] : nullptr;
  }

  void Pop() {
    popped_.fetch_add(1);
    Wake(producerSleeps_, room_);
  }

  // Waits until the consumer has popped every slot pushed; false if the
  // ring was stopped first.
  bool Drain() {
    return Await(producerSleeps_, room_, [&] { return pushed_ == popped_; });
  }

  void Stop() {
    stopped_ = true;
    const std::lock_guard<std::mutex> lock(mutex_);
    room_.notify_all();
    data_.notify_all();
  }

 private:
  static constexpr int kSpins = 1 << 12;

  // Waits until ready() or a stop; returns whether ready() holds. The
  // sleeper's flag and the other side's counter are sequentially
  // consistent, so that either the sleeper sees the counter move or the
  // other side sees the flag and wakes it.
  template <typename Ready>
  bool Await(std::atomic<bool>& sleeps, std::condition_variable& wakes,
             Ready ready) {
    for (int i = 0; i < kSpins; ++i) {
      if (stopped_) return false;
      if (ready()) return true;
      Relax();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleeps = true;
    wakes.wait(lock, [&] { return stopped_ || ready(); });
    sleeps = false;
    return !stopped_;
  }

  void Wake(const std::atomic<bool>& sleeps, std::condition_variable& wakes) {
    if (!sleeps) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    wakes.notify_all();
  }

  std::vector<Slot> slots_;
  std::atomic<uint64_t> pushed_{0};
  std::atomic<uint64_t> popped_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> producerSleeps_{false};
  std::atomic<bool> consumerSleeps_{false};
  std::mutex mutex_;
  std::condition_variable room_;  // the producer sleeps on it
  std::condition_variable data_;  // the consumer sleeps on it
};

// What the reader passes on: a read's bytes, or an event in the stream.
struct Chunk {
  enum Kind { kData, kFileStart, kOpenError, kReadError, kEnd };
  Kind kind = kEnd;
  size_t file = 0;  // an index into Options::files
  int error = 0;
  char* data = nullptr;  // the slot's own buffer
  size_t length = 0;
};

// What the writer takes: a batch of coded bytes.
struct Batch {
  char* data = nullptr;
  size_t used = 0;
  size_t size = 0;
  bool last = false;  // the stream's end
};

// The coder's side of the batches.
class Output {
 public:
  explicit Output(Ring<Batch>& batches) : batches_(batches) {}

  // Room for at most `most` bytes at the end of the current batch, which is
  // passed on first if it has less. Once the writer has stopped, the bytes
  // go nowhere.
  char* Room(size_t most) {
    if (batch_ != nullptr && batch_->size - batch_->used >= most) {
      return batch_->data + batch_->used;
    }
    Flush();
    return batch_->data;
  }

  void Wrote(size_t size) { batch_->used += size; }

  void Append(char c) {
    *Room(1) = c;
    Wrote(1);
  }

  // Passes a batch with bytes on to the writer.
  void Flush() {
    if (batch_ != nullptr && batch_->used == 0) return;
    if (batch_ != nullptr && !failed_) batches_.Push();
    Batch* next = failed_ ? nullptr : batches_.Free();
    if (next == nullptr) {
      failed_ = true;
      next = &batches_[0];  // a sink for what follows
    }
    batch_ = next;
    batch_->used = 0;
    batch_->last = false;
  }

  // Whether everything coded so far has been written.
  bool Drain() {
    Flush();
    return !failed_ && batches_.Drain();
  }

  // Passes the last batch on and waits until everything is written;
  // false if a write failed.
  bool Close() {
    if (batch_ == nullptr) Flush();
    if (failed_) return false;
    batch_->last = true;
    batches_.Push();
    return batches_.Drain();
  }

  bool Full() const { return batch_ != nullptr && batch_->used >= kWriteSize; }

 private:
  Ring<Batch>& batches_;
  Batch* batch_ = nullptr;
  bool failed_ = false;
};

}  // namespace cli

#endif  // PERCENT_CLI_RINGS_H_
