/*
 * Tells whether a descriptor may have become readable since the last look, in the common case
 * without a system call. The constructor maps an io_uring and arms a lasting poll on it; Changed
 * then reads completions from memory shared with the kernel and arms again when the poll has
 * ended. When a step fails, Close drops the ring and later calls answer true, so the caller has to
 * look for itself.
 */
#include "platform/hostfs/readiness.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace pc {

namespace {

// The user data of the poll's completions.
constexpr uint64_t kPollData = 1;

int RingSetup(unsigned entries, io_uring_params& p) {
  return static_cast<int>(::syscall(__NR_io_uring_setup, entries, &p));
}

int RingEnter(int ring, unsigned submit, unsigned flags) {
  for (;;) {
    const long r = ::syscall(__NR_io_uring_enter, ring, submit, 0, flags, nullptr, 0);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<int>(r);
  }
}

void* Map(int ring, size_t size, off_t offset) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, offset);
  return p == MAP_FAILED ? nullptr : p;
}

template <typename T>
T* At(void* base, uint32_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

}  // namespace

Readiness::Readiness(int fd) : fd_(fd) {
  // Room for many wake-ups between two looks.
  io_uring_params p{};
  p.flags = IORING_SETUP_CQSIZE;
  // Without this size the kernel would give the completion queue twice the two submission entries,
  // just 4.
  p.cq_entries = 64;
  ring_ = RingSetup(2, p);
  if (ring_ < 0) return;
  sqSize_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
  cqSize_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
  const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
  // Here both rings share one mapping, which must be large enough for the longer of them.
  if (single) sqSize_ = cqSize_ = std::max(sqSize_, cqSize_);
  sq_ = Map(ring_, sqSize_, IORING_OFF_SQ_RING);
  cq_ = single ? sq_ : Map(ring_, cqSize_, IORING_OFF_CQ_RING);
  sqesSize_ = p.sq_entries * sizeof(io_uring_sqe);
  sqes_ = Map(ring_, sqesSize_, IORING_OFF_SQES);
  if (!sq_ || !cq_ || !sqes_) {
    Close();
    return;
  }
  sqTail_ = At<unsigned>(sq_, p.sq_off.tail);
  sqMask_ = At<unsigned>(sq_, p.sq_off.ring_mask);
  sqFlags_ = At<unsigned>(sq_, p.sq_off.flags);
  sqArray_ = At<unsigned>(sq_, p.sq_off.array);
  cqHead_ = At<unsigned>(cq_, p.cq_off.head);
  cqTail_ = At<unsigned>(cq_, p.cq_off.tail);
  cqMask_ = At<unsigned>(cq_, p.cq_off.ring_mask);
  cqes_ = At<io_uring_cqe>(cq_, p.cq_off.cqes);
  usable_ = Arm();
  if (!usable_) Close();
}

Readiness::~Readiness() {
  Close();
}

void Readiness::Close() {
  usable_ = false;
  if (sqes_) ::munmap(sqes_, sqesSize_);
  // With a shared mapping cq_ equals sq_, and unmapping it here too would release the range twice.
  if (cq_ && cq_ != sq_) ::munmap(cq_, cqSize_);
  if (sq_) ::munmap(sq_, sqSize_);
  sqes_ = cq_ = sq_ = nullptr;
  if (ring_ >= 0) ::close(ring_);
  ring_ = -1;
}

bool Readiness::Arm() {
  // One submission: a poll that stays armed, a completion at each wake-up.
  const unsigned tail = *sqTail_;
  const unsigned index = tail & *sqMask_;
  io_uring_sqe* sqe = static_cast<io_uring_sqe*>(sqes_) + index;
  std::memset(sqe, 0, sizeof *sqe);
  sqe->opcode = IORING_OP_POLL_ADD;
  sqe->fd = fd_;
  sqe->poll32_events = POLLIN;
  sqe->len = IORING_POLL_ADD_MULTI;
  sqe->user_data = kPollData;
  sqArray_[index] = index;
  // The release store publishes the new tail after the entry is filled in, so the kernel never
  // sees a half-written one.
  __atomic_store_n(sqTail_, tail + 1, __ATOMIC_RELEASE);
  return RingEnter(ring_, 1, 0) == 1;
}

bool Readiness::Changed() {
  if (!usable_) return true;
  bool changed = first_;
  first_ = false;
  bool rearm = false;
  for (;;) {
    unsigned head = *cqHead_;
    const unsigned tail = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
    for (; head != tail; ++head) {
      const io_uring_cqe& c = cqes_[head & *cqMask_];
      changed = true;
      // A poll that ended (an error, or the kernel stopped it) is armed again.
      if (c.user_data == kPollData && (c.flags & IORING_CQE_F_MORE) == 0) rearm = true;
    }
    // Gives the slots back to the kernel, and so must come after the last read of them.
    __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
    // Completions that found the ring full wait in the kernel, and so do
    // all later ones until those are brought in.
    if ((__atomic_load_n(sqFlags_, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) == 0) break;
    // Submits nothing and waits for nothing; entering with this flag makes the kernel move the
    // waiting completions into the ring, which the next round reads.
    if (RingEnter(ring_, 0, IORING_ENTER_GETEVENTS) < 0) {
      Close();
      return true;
    }
    changed = true;
  }
  // Arms after the drain. If that fails, this call still returns what it found and later ones
  // answer true.
  if (rearm && !Arm()) Close();
  return changed;
}

}  // namespace pc
