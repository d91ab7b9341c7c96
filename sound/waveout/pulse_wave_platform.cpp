// The system's wave-output platform on Linux: a playback stream on the sound
// server (PulseAudio, or PipeWire through its PulseAudio service), through
// the server's client library. That library is loaded when a device is first
// counted, described or opened (pulse_library.h); where it cannot be loaded
// the platform has no device, as without a server.
//
// The platform has one device, the sink the server plays a new stream on:
// the server's default sink, or the one the client library is told to take
// instead (PULSE_SINK). Device 0 and the system's default device are that
// sink; its product name is the sink's description, cut to fit.
//
// The queued buffer is played as the header says, looping: a threaded main
// loop of the client library sends the server the buffer's bytes in order,
// wrapping at its end, whenever the server asks for more. The server is kept
// only a short way ahead of what it plays (StreamLeadUs), well inside the
// one ring block of distance that the refill keeps behind the play
// position. The played-byte position is the server's own: the bytes of the
// stream that its sink has taken to play since the header was queued, that
// is the stream's playback time (pa_stream_get_time, from the server's
// timing reports, interpolated between them) and the sink's latency more.
// What is heard follows a sink's latency later, as with winmm; a sink of
// long latency (a wireless one) thus never has the ring read ahead of the
// refill. A
// reset ends the stream, so the next header starts from position 0 on a
// new one. A header without both loop flags plays its buffer once; any
// header is handed back (done) by the reset.
//
// The device fails for good when the connection to the server ends (the
// server went away), when the server ends the stream, or when a write to the
// stream is refused; deviceFault then says so until the device is closed.
// A server that stops answering without going away (stopped) shows only in
// the position, which then stands still.
//
// Queries of the device (count, capabilities) use a connection of their own
// that ends before the call returns. Nothing of the client library keeps
// running while no device is open: the main loop's thread exists from open
// to close, and a device that did not open leaves no thread and no
// connection behind. The server is never started by us (no autospawn), and
// one that takes the connection but does not answer is given up after
// ServerTimeout.
//
// The multimedia timer is a thread of the platform's that calls back every
// period on a steady schedule; killTimer waits for a call under way, so that
// no call starts or runs after it. The timer resolution needs no request
// here, and memory is ordinary heap memory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <tunepak/sound/waveout/pulse_library.h>
#include <tunepak/sound/waveout/wave_platform.h>

namespace tunepak {

namespace {

// The client library's functions. Called only once pulseLibrary() has
// answered with them: while a device is counted, described or open.
const PulseLibrary& pulse() { return *pulseLibrary(); }

constexpr const char* ClientName = "tunepak";
constexpr const char* StreamName = "tunepak wave output";
constexpr pa_usec_t StreamLeadUs = 60'000;     // the most the server holds ahead of what it plays
constexpr pa_usec_t StreamRequestUs = 10'000;  // the least it asks for at a time
constexpr auto ServerTimeout = std::chrono::seconds(5);  // the longest wait for an answer of the server
constexpr std::uint32_t AllStandardFormats = 0xFFF;  // the server converts any of them

// The sink a new playback stream goes to, by the client library's own rule:
// the one PULSE_SINK names, else the server's default.
std::string chosenSinkName() {
  const char* named = std::getenv("PULSE_SINK");
  return named != nullptr && *named != '\0' ? named : "@DEFAULT_SINK@";
}

// `text` cut to at most `room` bytes, at a character boundary of UTF-8.
std::string cutToFit(const std::string& text, std::size_t room) {
  if (text.size() <= room) return text;
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// ---- Queries: a connection for the length of one call.

struct SinkFound {
  bool found = false;
  std::string description;
};

// Describes the chosen sink, or finds none: no server, a server that does
// not answer in time or refuses us, or no such sink.
SinkFound querySink() {
  SinkFound result;
  pa_mainloop* loop = pulse().mainloop_new();
  if (loop == nullptr) return result;
  pa_context* context = pulse().context_new(pulse().mainloop_get_api(loop), ClientName);
  if (context == nullptr) {
    pulse().mainloop_free(loop);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + ServerTimeout;
  // Runs the loop until `done` or the connection fails or time is up.
  auto runUntil = [&](const bool& done) {
    while (!done) {
      if (!PA_CONTEXT_IS_GOOD(pulse().context_get_state(context))) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (pulse().mainloop_prepare(loop, 50'000) < 0 || pulse().mainloop_poll(loop) < 0 || pulse().mainloop_dispatch(loop) < 0) {
        return false;
      }
    }
    return true;
  };

  struct Answer {
    bool done = false;
    SinkFound* out;
  } answer{false, &result};
  bool ready = false;
  pulse().context_set_state_callback(
      context,
      [](pa_context* c, void* flag) {
        if (pulse().context_get_state(c) == PA_CONTEXT_READY) *static_cast<bool*>(flag) = true;
      },
      &ready);
  if (pulse().context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 && runUntil(ready)) {
    const std::string sink = chosenSinkName();
    pa_operation* operation = pulse().context_get_sink_info_by_name(
        context, sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          auto* a = static_cast<Answer*>(user);
          if (eol != 0) {
            a->done = true;
          } else if (info != nullptr) {
            a->out->found = true;
            a->out->description = info->description != nullptr ? info->description : info->name;
          }
        },
        &answer);
    if (operation != nullptr) {
      runUntil(answer.done);
      pulse().operation_cancel(operation);
      pulse().operation_unref(operation);
    }
  }
  pulse().context_set_state_callback(context, nullptr, nullptr);
  pulse().context_disconnect(context);
  pulse().context_unref(context);
  pulse().mainloop_free(loop);
  if (!answer.done) result.found = false;
  return result;
}

// ---- The device.

// The sound server's sample format for a wave format; false for one it
// cannot play or whose sizes do not add up.
bool serverSampleFormat(const PcmWaveFormat& format, pa_sample_spec& serverFormat) {
  if (format.wFormatTag != WaveFormatPcm) return false;
  if (format.wBitsPerSample == 8) {
    serverFormat.format = PA_SAMPLE_U8;
  } else if (format.wBitsPerSample == 16) {
    serverFormat.format = PA_SAMPLE_S16LE;
  } else {
    return false;
  }
  serverFormat.rate = format.nSamplesPerSec;
  serverFormat.channels = static_cast<std::uint8_t>(format.nChannels);
  if (format.nChannels == 0 || format.nChannels > PA_CHANNELS_MAX) return false;
  if (format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8) return false;
  if (format.nAvgBytesPerSec != format.nSamplesPerSec * format.nBlockAlign) return false;
  return pulse().sample_spec_valid(&serverFormat) != 0;
}

// Both channels' volumes in winmm's form (left in the low word, right in the
// high word, 0xFFFF full) as the server's volumes of a stream of `channels`.
pa_cvolume serverVolume(std::uint32_t volume, std::uint8_t channels) {
  const pa_volume_t left = pulse().sw_volume_from_linear((volume & 0xFFFF) / 65535.0);
  const pa_volume_t right = pulse().sw_volume_from_linear((volume >> 16) / 65535.0);
  pa_cvolume out;
  pulse().cvolume_init(&out);
  out.channels = channels;
  for (std::uint8_t c = 0; c < channels; ++c) out.values[c] = channels == 2 && c == 1 ? right : left;
  return out;
}

struct MemoryBlock {
  std::uint8_t* bytes;
};

class PulseWavePlatform final : public WavePlatform {
 public:
  ~PulseWavePlatform() override {
    stopTimerThread();
    endConnection();
  }

  std::uint32_t deviceCount() override { return pulseLibrary() != nullptr && querySink().found ? 1 : 0; }

  WaveResult deviceCaps(std::uint32_t device, WaveOutCaps& caps) override {
    if (device != 0 && device != WaveMapper) return WaveBadDeviceId;
    if (pulseLibrary() == nullptr) return WaveBadDeviceId;
    const SinkFound sink = querySink();
    if (!sink.found) return WaveBadDeviceId;
    caps = WaveOutCaps{};
    const std::string name = cutToFit(sink.description, sizeof caps.szPname - 1);
    std::memcpy(caps.szPname, name.data(), name.size());
    caps.dwFormats = AllStandardFormats;
    caps.wChannels = 2;  // the server mixes mono and stereo streams into any sink
    return WaveSuccess;
  }

  WaveResult open(WaveHandle& handle, std::uint32_t device, const PcmWaveFormat& format) override {
    if (device != 0 && device != WaveMapper) return WaveBadDeviceId;
    if (handle_ != 0) return WaveAllocated;
    if (pulseLibrary() == nullptr) return WaveBadDeviceId;
    pa_sample_spec requested{};
    if (!serverSampleFormat(format, requested)) return WaveBadFormat;
    serverFormat_ = requested;
    fault_.store(WaveSuccess);
    if (!startConnection()) return WaveBadDeviceId;
    pulse().threaded_mainloop_lock(loop_);
    const bool streaming = startStream();
    pulse().threaded_mainloop_unlock(loop_);
    if (!streaming) {
      endConnection();
      return WaveError;
    }
    handle_ = nextHandle_++;
    handle = handle_;
    return WaveSuccess;
  }

  // Device 0 is the one device; its volume is that of our stream (the
  // server's own volumes stay as the user set them).
  WaveResult setVolume(std::uint32_t device, std::uint32_t volume) override {
    if (device != 0 && device != WaveMapper) return WaveBadDeviceId;
    volume_ = volume;
    if (loop_ == nullptr) return WaveSuccess;
    pulse().threaded_mainloop_lock(loop_);
    if (stream_ != nullptr) {
      const pa_cvolume levels = serverVolume(volume_, serverFormat_.channels);
      pa_operation* operation =
          pulse().context_set_sink_input_volume(context_, pulse().stream_get_index(stream_), &levels, nullptr, nullptr);
      if (operation != nullptr) pulse().operation_unref(operation);
    }
    pulse().threaded_mainloop_unlock(loop_);
    return WaveSuccess;
  }

  WaveResult prepareHeader(WaveHandle handle, WaveHeader& header) override {
    if (!isOpen(handle)) return WaveInvalidHandle;
    header.dwFlags |= HeaderPrepared;
    return WaveSuccess;
  }

  WaveResult write(WaveHandle handle, WaveHeader& header) override {
    if (!isOpen(handle)) return WaveInvalidHandle;
    if ((header.dwFlags & HeaderPrepared) == 0) return WaveUnprepared;
    if (queued_ != nullptr) return WaveStillPlaying;  // one buffer at a time
    pulse().threaded_mainloop_lock(loop_);
    if (stream_ == nullptr && !startStream()) {
      pulse().threaded_mainloop_unlock(loop_);
      noteFault(WaveError);
      return WaveError;
    }
    const bool looping = (header.dwFlags & (HeaderBeginLoop | HeaderEndLoop)) == (HeaderBeginLoop | HeaderEndLoop);
    const std::uint64_t frame = pulse().frame_size(&serverFormat_);
    buffer_ = header.lpData;
    bufferBytes_ = header.dwBufferLength - header.dwBufferLength % frame;
    bytesToSend_ = bufferBytes_ * (looping ? std::max<std::uint64_t>(header.dwLoops, 1) : 1);
    sent_ = position_ = 0;
    header.dwFlags = (header.dwFlags & ~HeaderDone) | HeaderInQueue;
    queued_ = &header;
    send(pulse().stream_writable_size(stream_));
    pulse().threaded_mainloop_unlock(loop_);
    return WaveSuccess;
  }

  WaveResult playedBytes(WaveHandle handle, std::uint32_t& bytes) override {
    if (!isOpen(handle)) return WaveInvalidHandle;
    pulse().threaded_mainloop_lock(loop_);
    pa_usec_t heard = 0;
    if (stream_ != nullptr && sent_ != 0 && pulse().stream_get_time(stream_, &heard) == 0) {
      // What the sink has taken of the stream: what is heard now, and the
      // sink's latency more. Never back (the latency moves a little from one
      // timing report to the next), never more than was sent.
      const pa_timing_info* timing = pulse().stream_get_timing_info(stream_);
      const pa_usec_t taken = heard + (timing != nullptr ? timing->sink_usec : 0);
      position_ = std::min<std::uint64_t>(std::max<std::uint64_t>(position_, pulse().usec_to_bytes(taken, &serverFormat_)), sent_);
    }
    bytes = static_cast<std::uint32_t>(position_);  // counts on modulo 2^32, as the record does
    pulse().threaded_mainloop_unlock(loop_);
    return WaveSuccess;
  }

  // Stops at once: the stream and what the server holds of it go, and the
  // position is 0 again.
  WaveResult reset(WaveHandle handle) override {
    if (!isOpen(handle)) return WaveInvalidHandle;
    pulse().threaded_mainloop_lock(loop_);
    endStream();
    if (queued_ != nullptr) queued_->dwFlags = (queued_->dwFlags & ~HeaderInQueue) | HeaderDone;
    queued_ = nullptr;
    buffer_ = nullptr;
    bufferBytes_ = bytesToSend_ = sent_ = position_ = 0;
    pulse().threaded_mainloop_unlock(loop_);
    return WaveSuccess;
  }

  WaveResult unprepareHeader(WaveHandle handle, WaveHeader& header) override {
    if (!isOpen(handle)) return WaveInvalidHandle;
    if ((header.dwFlags & HeaderInQueue) != 0) return WaveStillPlaying;
    header.dwFlags &= ~HeaderPrepared;
    return WaveSuccess;
  }

  WaveResult close(WaveHandle handle) override {
    if (!isOpen(handle)) return WaveInvalidHandle;
    if (queued_ != nullptr) return WaveStillPlaying;
    endConnection();
    handle_ = 0;
    return WaveSuccess;
  }

  WaveResult deviceFault(WaveHandle handle) override {
    if (!isOpen(handle)) return WaveInvalidHandle;
    return fault_.load();
  }

  WaveResult beginTimerPeriod(std::uint32_t) override { return WaveSuccess; }
  WaveResult endTimerPeriod(std::uint32_t) override { return WaveSuccess; }

  TimerId startPeriodicTimer(std::uint32_t delay, std::uint32_t, TimerCallback callback,
                             std::uintptr_t user) override {
    if (callback == nullptr || delay == 0 || timerId_ != 0) return 0;  // one timer at a time
    const TimerId id = nextTimerId_++;
    stopTimer_ = false;
    try {
      timerThread_ = std::thread([this, id, delay, callback, user] { runTimer(id, delay, callback, user); });
    } catch (const std::system_error&) {
      return 0;
    }
    timerId_ = id;
    return id;
  }

  WaveResult killTimer(TimerId timer) override {
    if (timer == 0 || timer != timerId_) return TimerRefused;
    stopTimerThread();
    timerId_ = 0;
    return WaveSuccess;
  }

  MemoryHandle allocateMemory(std::size_t bytes) override {
    auto* block = new (std::nothrow) MemoryBlock{new (std::nothrow) std::uint8_t[bytes]()};
    if (block != nullptr && block->bytes == nullptr) {
      delete block;
      block = nullptr;
    }
    return reinterpret_cast<MemoryHandle>(block);
  }
  std::uint8_t* lockMemory(MemoryHandle memory) override {
    return memory != 0 ? reinterpret_cast<MemoryBlock*>(memory)->bytes : nullptr;
  }
  void unlockMemory(MemoryHandle) override {}
  void freeMemory(MemoryHandle memory) override {
    auto* block = reinterpret_cast<MemoryBlock*>(memory);
    if (block == nullptr) return;
    delete[] block->bytes;
    delete block;
  }

  void sleep(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

 private:
  bool isOpen(WaveHandle handle) const { return handle != 0 && handle == handle_; }

  // ---- The connection and its main loop, from open to close.

  // Connects to the server and starts the main loop's thread; on failure
  // nothing is left.
  bool startConnection() {
    loop_ = pulse().threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    context_ = pulse().context_new(pulse().threaded_mainloop_get_api(loop_), ClientName);
    if (context_ == nullptr) {
      endConnection();
      return false;
    }
    pulse().context_set_state_callback(context_, &signalLoop, this);
    if (pulse().context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      endConnection();
      return false;
    }
    if (pulse().threaded_mainloop_start(loop_) < 0) {
      endConnection();
      return false;
    }
    loopRunning_ = true;
    pulse().threaded_mainloop_lock(loop_);
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    waitFor([&] {
      state = pulse().context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    pulse().threaded_mainloop_unlock(loop_);
    if (state != PA_CONTEXT_READY) {
      endConnection();
      return false;
    }
    return true;
  }

  // Ends the stream, the connection and the main loop's thread, as far as
  // they exist.
  void endConnection() {
    if (loop_ == nullptr) return;
    if (loopRunning_) pulse().threaded_mainloop_lock(loop_);
    endStream();
    if (context_ != nullptr) {
      pulse().context_set_state_callback(context_, nullptr, nullptr);
      pulse().context_disconnect(context_);
    }
    if (loopRunning_) {
      pulse().threaded_mainloop_unlock(loop_);
      pulse().threaded_mainloop_stop(loop_);
      loopRunning_ = false;
    }
    if (context_ != nullptr) pulse().context_unref(context_);
    context_ = nullptr;
    pulse().threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  // Waits, the main loop's lock held, until `done()` holds or the server has
  // not answered for ServerTimeout (a server that takes the connection and
  // says nothing); whether `done()` held.
  template <class Done>
  bool waitFor(Done done) {
    struct Alarm {
      pa_threaded_mainloop* loop;
      bool rang;
    } alarm{loop_, false};
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(ServerTimeout).count();
    pa_time_event* timer = pulse().context_rttime_new(
        context_, pulse().rtclock_now() + static_cast<pa_usec_t>(timeout),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
          auto* a = static_cast<Alarm*>(user);
          a->rang = true;
          pulse().threaded_mainloop_signal(a->loop, 0);
        },
        &alarm);
    bool held;
    while (!(held = done()) && !alarm.rang) pulse().threaded_mainloop_wait(loop_);
    if (timer != nullptr) pulse().threaded_mainloop_get_api(loop_)->time_free(timer);
    return held;
  }

  // The state callbacks: a connection or a stream that ends is a fault of
  // the device (those that end on purpose have their callbacks taken away
  // first).
  static void signalLoop(pa_context* context, void* self) {
    auto* platform = static_cast<PulseWavePlatform*>(self);
    const pa_context_state_t state = pulse().context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) platform->noteFault(WaveNoDriver);
    pulse().threaded_mainloop_signal(platform->loop_, 0);
  }
  static void signalLoopForStream(pa_stream* stream, void* self) {
    auto* platform = static_cast<PulseWavePlatform*>(self);
    const pa_stream_state_t state = pulse().stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) platform->noteFault(WaveError);
    pulse().threaded_mainloop_signal(platform->loop_, 0);
  }

  // The first fault is kept.
  void noteFault(WaveResult fault) {
    WaveResult none = WaveSuccess;
    fault_.compare_exchange_strong(none, fault);
  }

  // ---- The stream (the main loop's lock held).

  // A playback stream on the chosen sink, ready to be sent bytes; false,
  // with no stream, when the server refuses it.
  bool startStream() {
    stream_ = pulse().stream_new(context_, StreamName, &serverFormat_, nullptr);
    if (stream_ == nullptr) return false;
    pulse().stream_set_state_callback(stream_, &signalLoopForStream, this);
    pulse().stream_set_write_callback(stream_, &serverAsks, this);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pulse().usec_to_bytes(StreamLeadUs, &serverFormat_));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(pulse().usec_to_bytes(StreamRequestUs, &serverFormat_));
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    const pa_cvolume levels = serverVolume(volume_, serverFormat_.channels);
    // No sink named: the client library takes PULSE_SINK, else the server's default.
    if (pulse().stream_connect_playback(stream_, nullptr, &attributes, flags, &levels, nullptr) < 0) {
      endStream();
      return false;
    }
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    waitFor([&] {
      state = pulse().stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (state != PA_STREAM_READY) {
      endStream();
      return false;
    }
    return true;
  }

  void endStream() {
    if (stream_ == nullptr) return;
    pulse().stream_set_state_callback(stream_, nullptr, nullptr);
    pulse().stream_set_write_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pulse().stream_get_state(stream_))) pulse().stream_disconnect(stream_);
    pulse().stream_unref(stream_);
    stream_ = nullptr;
  }

  static void serverAsks(pa_stream*, std::size_t bytes, void* self) {
    static_cast<PulseWavePlatform*>(self)->send(bytes);
  }

  // Sends the server up to `bytes` more of the queued buffer, wrapping at
  // its end, as far as the header lets it play.
  void send(std::size_t bytes) {
    if (buffer_ == nullptr || stream_ == nullptr) return;
    std::uint64_t left = std::min<std::uint64_t>(bytes - bytes % pulse().frame_size(&serverFormat_), bytesToSend_ - sent_);
    while (left > 0) {
      const std::uint64_t offset = sent_ % bufferBytes_;
      const std::uint64_t chunk = std::min(left, bufferBytes_ - offset);
      if (pulse().stream_write(stream_, buffer_ + offset, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        noteFault(WaveError);
        return;
      }
      sent_ += chunk;
      left -= chunk;
    }
  }

  // ---- The timer.

  void runTimer(TimerId id, std::uint32_t delay, TimerCallback callback, std::uintptr_t user) {
    const auto period = std::chrono::milliseconds(delay);
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> lock(timerMutex_);
    while (!timerWake_.wait_until(lock, next, [this] { return stopTimer_; })) {
      lock.unlock();
      callback(id, 0, user, 0, 0);
      lock.lock();
      next += period;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;  // calls missed while late are not made up
    }
  }

  void stopTimerThread() {
    {
      std::lock_guard<std::mutex> lock(timerMutex_);
      stopTimer_ = true;
    }
    timerWake_.notify_all();
    if (!timerThread_.joinable()) return;
    if (timerThread_.get_id() == std::this_thread::get_id()) {
      timerThread_.detach();  // killed from its own call: it ends after that call
    } else {
      timerThread_.join();
    }
  }

  // The device. The main loop's lock guards the stream and what is sent.
  WaveHandle handle_ = 0;
  WaveHandle nextHandle_ = 1;
  pa_threaded_mainloop* loop_ = nullptr;
  bool loopRunning_ = false;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_sample_spec serverFormat_{};
  std::uint32_t volume_ = 0xFFFFFFFF;
  WaveHeader* queued_ = nullptr;
  const std::uint8_t* buffer_ = nullptr;
  std::uint64_t bufferBytes_ = 0;  // whole frames of the queued buffer
  std::uint64_t bytesToSend_ = 0;  // all its loops
  std::uint64_t sent_ = 0;         // bytes sent since it was queued
  std::uint64_t position_ = 0;     // bytes the sink has taken of them
  std::atomic<WaveResult> fault_{WaveSuccess};  // set on the main loop's thread

  // The timer.
  std::mutex timerMutex_;
  std::condition_variable timerWake_;
  bool stopTimer_ = false;
  std::thread timerThread_;
  TimerId timerId_ = 0;
  TimerId nextTimerId_ = 1;
};

}  // namespace

WavePlatform& systemWavePlatform() {
  static PulseWavePlatform server;
  return server;
}

bool systemPlaysLive() { return true; }

}  // namespace tunepak
