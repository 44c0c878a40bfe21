// Whether a descriptor may have become readable, told without a system
// call: an io_uring poll of it, armed once, posts a completion into memory
// shared with the kernel at every wake-up of the descriptor. Where io_uring
// is not to be had, every look says "maybe" and the caller reads as before.
#pragma once

#include <cstddef>

struct io_uring_cqe;

namespace pc {

class Readiness {
 public:
  explicit Readiness(int fd);
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // True when fd may have become readable since the last call (always the
  // first time, and always when the ring is not usable); a false answer
  // means nothing woke fd since, so that a read would find what the last
  // one left. Call it before reading fd empty.
  bool Changed();
  bool usable() const { return usable_; }

 private:
  bool Arm();
  void Close();

  int fd_;
  int ring_ = -1;
  bool usable_ = false;
  bool first_ = true;
  void* sq_ = nullptr;
  size_t sqSize_ = 0;
  void* cq_ = nullptr;
  size_t cqSize_ = 0;
  void* sqes_ = nullptr;
  size_t sqesSize_ = 0;
  unsigned* sqTail_ = nullptr;
  unsigned* sqMask_ = nullptr;
  unsigned* sqFlags_ = nullptr;
  unsigned* sqArray_ = nullptr;
  unsigned* cqHead_ = nullptr;
  unsigned* cqTail_ = nullptr;
  unsigned* cqMask_ = nullptr;
  io_uring_cqe* cqes_ = nullptr;
};

}  // namespace pc
