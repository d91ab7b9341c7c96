// The sound server's client library (libpulse.so.0), loaded when live
// playback first asks for the server instead of linked: a program with live
// sound starts without it, and runs and renders where it is not installed.
// Only its types and constants come from its headers at build time; every
// function the wave output calls is looked up by name in the loaded library.
#pragma once

#include <pulse/pulseaudio.h>

namespace tunepak {

// The functions of the client library that the wave output calls, without
// their pa_ prefix.
#define TUNEPAK_PULSE_FUNCTIONS(X)                                                                        \
  X(context_connect) X(context_disconnect) X(context_get_sink_info_by_name) X(context_get_state)          \
  X(context_new) X(context_rttime_new) X(context_set_sink_input_volume) X(context_set_state_callback)    \
  X(context_unref) X(cvolume_init) X(frame_size) X(mainloop_dispatch) X(mainloop_free)                   \
  X(mainloop_get_api) X(mainloop_new) X(mainloop_poll) X(mainloop_prepare) X(operation_cancel)           \
  X(operation_unref) X(rtclock_now) X(sample_spec_valid) X(stream_connect_playback) X(stream_disconnect) \
  X(stream_get_index) X(stream_get_state) X(stream_get_time) X(stream_get_timing_info) X(stream_new)     \
  X(stream_set_state_callback) X(stream_set_write_callback) X(stream_unref) X(stream_writable_size)      \
  X(stream_write) X(sw_volume_from_linear) X(threaded_mainloop_free) X(threaded_mainloop_get_api)        \
  X(threaded_mainloop_lock) X(threaded_mainloop_new) X(threaded_mainloop_signal)                         \
  X(threaded_mainloop_start) X(threaded_mainloop_stop) X(threaded_mainloop_unlock)                       \
  X(threaded_mainloop_wait) X(usec_to_bytes)

// One pointer per function, of the function's own type: pa_context_new is
// context_new.
struct PulseLibrary {
#define TUNEPAK_PULSE_POINTER(name) decltype(&::pa_##name) name = nullptr;
  TUNEPAK_PULSE_FUNCTIONS(TUNEPAK_PULSE_POINTER)
#undef TUNEPAK_PULSE_POINTER
};

// The client library, loaded by the first call from any thread: null when
// libpulse.so.0 cannot be loaded or lacks one of the functions (the answer of
// the first call holds for the process). Once loaded it stays loaded until
// the process ends, since its threads and handlers may outlive any one use.
const PulseLibrary* pulseLibrary();

}  // namespace tunepak
