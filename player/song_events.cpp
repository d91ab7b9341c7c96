// The song's event queue: a ring of slots, one producer (the rendering
// thread, or a host call under the render lock) and the host as consumer,
// with no lock.
//
// `tail_` counts the events ever added and is written only by the producer;
// `head_` counts the events taken or dropped, and moves by compare-and-swap,
// since both sides move it: the consumer when it takes an event, the
// producer when it drops the oldest to make room. Slot i holds event i %
// capacity in three words, each an atomic so that a slot may be read while
// the producer overwrites it. The consumer reads a slot and then claims it by
// moving `head_` past it; when that fails, the producer dropped the event
// (and may have been writing the slot meanwhile), and the consumer reads the
// new oldest instead.
#include <tunepak/player/song_events.h>

#include <array>
#include <atomic>

namespace tunepak {

namespace {

class SongEventQueue {
 public:
  void push(const SongEvent& event) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);  // written only here
    std::uint64_t head = head_.load(std::memory_order_acquire);
    while (tail - head >= SongEventCapacity) {
      // Full: the oldest goes, unless the consumer takes it first.
      if (head_.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        break;
      }
    }
    Slot& slot = slots_[tail % SongEventCapacity];
    slot.header.store(packHeader(event), std::memory_order_relaxed);
    slot.songFrame.store(event.songFrame, std::memory_order_relaxed);
    slot.frame.store(event.frame, std::memory_order_relaxed);
    // Publishes the slot's words with the new count.
    tail_.store(tail + 1, std::memory_order_release);
  }

  bool pop(SongEvent& event) {
    std::uint64_t head = head_.load(std::memory_order_acquire);
    while (true) {
      if (head == tail_.load(std::memory_order_acquire)) return false;
      const Slot& slot = slots_[head % SongEventCapacity];
      const std::uint64_t header = slot.header.load(std::memory_order_relaxed);
      const std::uint64_t songFrame = slot.songFrame.load(std::memory_order_relaxed);
      const std::uint64_t frame = slot.frame.load(std::memory_order_relaxed);
      // The reads above come before the claim (release); a failed claim
      // reloads `head`.
      if (head_.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        event = unpackHeader(header);
        event.songFrame = songFrame;
        event.frame = frame;
        return true;
      }
    }
  }

  void discard() {
    std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    while (head < tail &&
           !head_.compare_exchange_weak(head, tail, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
  }

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::atomic<std::uint64_t> header{0};  // type, order, row, channel, command, value: a byte each
    std::atomic<std::uint64_t> songFrame{0};
    std::atomic<std::uint64_t> frame{0};
  };

  static std::uint64_t packHeader(const SongEvent& e) {
    return std::uint64_t{static_cast<std::uint8_t>(e.type)} | std::uint64_t{e.order} << 8 |
           std::uint64_t{e.row} << 16 | std::uint64_t{e.channel} << 24 | std::uint64_t{e.command} << 32 |
           std::uint64_t{e.value} << 40;
  }
  static SongEvent unpackHeader(std::uint64_t h) {
    auto byte = [h](int at) { return static_cast<std::uint8_t>(h >> at); };
    SongEvent e;
    e.type = static_cast<SongEventType>(byte(0));
    e.order = byte(8);
    e.row = byte(16);
    e.channel = byte(24);
    e.command = byte(32);
    e.value = byte(40);
    return e;
  }

  std::array<Slot, SongEventCapacity> slots_{};
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the event queue takes no lock");

SongEventQueue& queue() {
  static SongEventQueue instance;
  return instance;
}

}  // namespace

bool pollSongEvent(SongEvent& event) { return queue().pop(event); }

std::uint64_t songEventsDropped() { return queue().dropped(); }

void pushSongEvent(const SongEvent& event) { queue().push(event); }

void discardSongEvents() { queue().discard(); }

}  // namespace tunepak
