// Threads that go on together: each arrives, and none goes on until all the
// parties have, round after round (a start line, or one step of a pipeline).
//
// The waiters poll the round number (yielding at first, then sleeping a
// millisecond at a time) rather than being woken, so no wake-up can be lost:
// std::latch and std::barrier wait on atomics, and on some C++ libraries
// (mingw-w64's) that wait can miss its notification and sleep for ever.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace kez::test {

class Rendezvous {
 public:
  explicit Rendezvous(uint32_t parties) : parties_(parties) {}
  Rendezvous(const Rendezvous &) = delete;
  Rendezvous &operator=(const Rendezvous &) = delete;

  void arrive_and_wait() {
    // A party reads the round before it counts itself in, so the round it
    // waits to end is the one it joined.
    const uint64_t round = round_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
      arrived_.store(0, std::memory_order_relaxed);  // before the release below
      round_.store(round + 1, std::memory_order_release);
      return;
    }
    for (uint32_t polls = 0; round_.load(std::memory_order_acquire) == round; ++polls) {
      if (polls < 100)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  const uint32_t parties_;
  std::atomic<uint32_t> arrived_{0};
  std::atomic<uint64_t> round_{0};
};

}  // namespace kez::test
