/* tunepak: the library's C interface.
 *
 * Converts four-channel MOD modules into converted module files, reports
 * what a file holds, and plays a converted song: rendered block by block
 * for the host's own output, or on the system's wave-output device.
 *
 * Plain C99; the same header compiles as C++. Every name here begins with
 * tp_, TP_ or TUNEPAK_.
 *
 * Conventions, for every function below:
 * - Results. A function that can fail returns an int: TP_OK (0) on
 *   success, a negative TP_ERROR_... code on failure, and then
 *   tp_error_message() gives the reason as one line. A positive result is
 *   never a failure (TP_ENDED, a count). No failure ends the process: a
 *   failed allocation is TP_ERROR_NO_MEMORY like any other failure.
 * - Bytes handed in are only read, and only during the call: the library
 *   keeps no pointer to them.
 * - Buffers handed out (tp_convert, tp_inspect) belong to the caller, who
 *   frees each with tp_free. Their sizes are stated with each function.
 * - One song at a time for the whole process: the library holds one loaded
 *   song, one mixer of eight voices and one wave-output device. Loading a
 *   song replaces the one before.
 * - Threads. Call the functions from one thread at a time. While the device
 *   plays, the library renders on a thread of its own; the song's functions
 *   (load, start, stop, seek, status) may still be called from the host's
 *   thread, each taking effect between two blocks. Converting and
 *   inspecting never touch the song, whatever plays.
 * - Sample store. The library keeps sample data in one store of 128 slots.
 *   tp_convert and tp_inspect take slots only during the call and free them
 *   before they return; the loaded song holds the slots of its samples
 *   until it is unloaded or replaced. So however many songs a host
 *   converts, inspects and loads one after another, each gives what it
 *   gives alone, and the memory in use does not grow.
 *
 * The sound: 8-bit unsigned stereo (128 is silence), left byte first, at
 * 21600 frames per second, rendered in blocks of 20 ms (432 frames, 864
 * bytes).
 */
#ifndef TUNEPAK_TUNEPAK_H
#define TUNEPAK_TUNEPAK_H

#include <stddef.h>
#include <stdint.h>

#include <tunepak/base/export.h>
#include <tunepak/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version
 *
 * <tunepak/version.h> defines the version of these headers:
 * TUNEPAK_VERSION_MAJOR, TUNEPAK_VERSION_MINOR, TUNEPAK_VERSION_PATCH and
 * TUNEPAK_VERSION_STRING ("0.1.0").
 */

/* The version of the library linked, as "MAJOR.MINOR.PATCH": the same as
 * TUNEPAK_VERSION_STRING unless the program runs against another build.
 * A constant string. */
TUNEPAK_API const char* tp_version(void);

/* ---- Results and errors */

enum {
  TP_OK = 0,
  TP_ENDED = 1,                 /* a seek's moment lies at or past the song's end: the song has ended */
  TP_ERROR_ARGUMENT = -1,       /* a null pointer where one is needed, or a value out of range */
  TP_ERROR_NO_MEMORY = -2,      /* memory ran out */
  TP_ERROR_FORMAT = -3,         /* not a MOD module, or a broken converted module file */
  TP_ERROR_MODULE = -4,         /* a MOD module that does not load (cut short) */
  TP_ERROR_STORE_FULL = -5,     /* the sample store has no free slot left */
  TP_ERROR_UNSUPPORTED = -6,    /* a song the player cannot play (more than 4 channels) */
  TP_ERROR_NO_SONG = -7,        /* no song is loaded */
  TP_ERROR_NOT_REACHED = -8,    /* the song never reaches the song position asked for */
  TP_ERROR_NO_DEVICE = -9,      /* no wave-output device to play on, or no live sound in this build */
  TP_ERROR_DEVICE = -10,        /* the device did not open, or its output did not start */
  TP_ERROR_STATE = -11,         /* not now: the device is closed, or it plays what tp_render would take */
  TP_ERROR_INTERNAL = -12,      /* a failure inside the library that nothing else names */
  TP_ERROR_NO_SAMPLE = -13,     /* the slot holds no sample, or the song no such sample */
  TP_ERROR_BUSY = -14           /* every effect voice sounds an effect of a higher priority */
};

/* Why the most recent failed call on this thread failed, as one line
 * without a newline (the tools' own words, such as "Error loading mod
 * data"); "" before any failure. Valid until the next failing call on the
 * same thread. */
TUNEPAK_API const char* tp_error_message(void);

/* A constant description of a result code ("no song is loaded"); an
 * unknown code gives "unknown result". */
TUNEPAK_API const char* tp_result_text(int result);

/* ---- Memory */

/* Frees a buffer that tp_convert or tp_inspect handed out; NULL does
 * nothing. Use this, not free(): the library may use another C run-time
 * than the host. */
TUNEPAK_API void tp_free(void* buffer);

/* ---- Converting */

/* Converts the MOD module in `mod` (`mod_size` bytes) into a converted
 * module file, byte for byte what `tunepak` writes for it. On TP_OK,
 * *file points to the file's *file_size bytes, the caller's to tp_free.
 * On failure *file is NULL and *file_size 0, and tp_error_message() is
 * tunepak's message line: TP_ERROR_FORMAT ("Unknown module format."),
 * TP_ERROR_MODULE ("Error loading mod data"), TP_ERROR_NO_MEMORY ("Error
 * allocating memory"); TP_ERROR_ARGUMENT when `file` or `file_size` is
 * NULL, or `mod` is NULL with a size. The loaded song is not touched, and
 * no slot of the sample store is taken, however full it is. */
TUNEPAK_API int tp_convert(const void* mod, size_t mod_size, uint8_t** file, size_t* file_size);

/* ---- Inspecting */

/* The reports of tunepak-inspect. */
enum {
  TP_REPORT_TEXT = 0,    /* tunepak-inspect FILE */
  TP_REPORT_TRACKS = 1,  /* tunepak-inspect --tracks FILE: the text and every pattern */
  TP_REPORT_JSON = 2,    /* tunepak-inspect --json FILE: an array holding one object */
  TP_REPORT_SVG = 3      /* tunepak-inspect --svg - FILE: the picture */
};

/* Reports on the `size` bytes at `bytes`, a MOD module or a converted
 * module file, as tunepak-inspect does on a file called `name` (NULL: "-",
 * as for standard input), in the form `report` (TP_REPORT_...). On TP_OK,
 * *text points to the report: *length bytes and a terminating 0 byte, the
 * caller's to tp_free; `length` may be NULL. On failure *text is NULL and
 * tp_error_message() is tunepak-inspect's error line without the program's
 * name ("NAME: not a MOD, and a broken converted module file: ..."):
 * TP_ERROR_FORMAT for bytes that are neither, TP_ERROR_MODULE and the
 * others as tp_convert for a MOD that does not load; TP_ERROR_ARGUMENT for
 * an unknown `report` or a NULL `text`. The loaded song is not touched. */
TUNEPAK_API int tp_inspect(const void* bytes, size_t size, const char* name, int report, char** text,
                           size_t* length);

/* The most bytes of a file that anything here reads: no MOD module and no
 * converted module file is longer, and the tools read no further. */
#define TP_INPUT_LIMIT 4528838

/* tp_inspect on the first `size` bytes of a longer file, `unread` bytes of
 * it past them not read: the report counts the file's whole length, as
 * tunepak-inspect does on a file longer than TP_INPUT_LIMIT bytes, of which
 * it reads only that many. A host gives a file of any length as its first
 * TP_INPUT_LIMIT bytes and the rest's length. */
TUNEPAK_API int tp_inspect_part(const void* bytes, size_t size, uint64_t unread, const char* name, int report,
                                char** text, size_t* length);

/* ---- The song
 *
 * The one song of the process plays on voices 0 to 3. Its frames are
 * counted from its start, at 21600 a second. A song ends at the end of its
 * order list, where it would jump back to a row it has played, or at the
 * first row that begins eight hours in; from its end on it is silent.
 */

/* Where the song stands. */
typedef struct tp_status {
  uint32_t order;    /* song position of the row playing, 0..127 */
  uint32_t pattern;  /* its pattern */
  uint32_t row;      /* 0..63 */
  uint32_t speed;    /* ticks per row now */
  uint32_t tempo;    /* beats per minute now */
  int playing;       /* 1: started and not stopped */
  int ended;         /* 1: the song came to its end (a song that loops never does) */
  uint64_t frames;   /* frames played since its start: to the end of the last block
                        begun, or to the song's end */
} tp_status;

/* Loads the `size` bytes at `bytes` as the song: a converted module file
 * as it is, or a MOD module, converted in memory first (as tunepak-play
 * does). The song before is stopped and unloaded first, whether or not
 * this load succeeds. The new song is loaded, not started; it holds its
 * samples' slots in the sample store until it is unloaded or replaced.
 * Fails with TP_ERROR_FORMAT for bytes that are neither ("not a MOD
 * module, and not a converted module file: offset ...: ..."),
 * TP_ERROR_UNSUPPORTED for a converted file of more than 4 channels,
 * TP_ERROR_MODULE or TP_ERROR_NO_MEMORY as tp_convert, TP_ERROR_STORE_FULL
 * ("Too many samples") when the song's samples do not fit the sample
 * store, and TP_ERROR_ARGUMENT for NULL with a size. */
TUNEPAK_API int tp_song_load(const void* bytes, size_t size);

/* Stops the song and frees it with its samples; nothing without a song. */
TUNEPAK_API void tp_song_unload(void);

/* 1 while a song is loaded, else 0. */
TUNEPAK_API int tp_song_loaded(void);

/* Starts the song from its first row; with `loop` non-zero it never ends
 * (past its end it starts again, and jumps back are followed for ever).
 * Started, it sounds in every block rendered (tp_render, or the device).
 * A started song starts again. TP_ERROR_NO_SONG without a song. */
TUNEPAK_API int tp_song_start(int loop);

/* Stops the song and silences its voices; a stopped song keeps its status.
 * Nothing without a started song. */
TUNEPAK_API void tp_song_stop(void);

/* Fills *status with where the song stands (all 0 without a song).
 * TP_ERROR_ARGUMENT for NULL. */
TUNEPAK_API int tp_song_status(tp_status* status);

/* The frames the song plays from its start to its end; 0 without a song. */
TUNEPAK_API uint64_t tp_song_duration_frames(void);

/* The blocks that hold the song: its frames rounded up to whole blocks;
 * 0 without a song. Rendering this many blocks from its start renders all
 * of it (what tunepak-play --wav writes). */
TUNEPAK_API uint32_t tp_song_duration_blocks(void);

/* Seeking. The song then stands exactly where playing it from its start
 * would have brought it (speed, tempo, effects, the notes still sounding),
 * so that what renders next is, byte for byte, what the whole song renders
 * from that moment on; the next block begins there. A seek starts a song
 * that was not started (without loop) and keeps a started song's loop. It
 * takes about as long as skipping that much silence: a ten-minute song in
 * milliseconds. TP_OK when the song plays on from there, TP_ENDED when the
 * moment lies at or past the end of a song that does not loop (it has
 * ended), TP_ERROR_NO_SONG without a song. */

/* To `frame` frames from the song's start. */
TUNEPAK_API int tp_song_seek_frame(uint64_t frame);

/* To `seconds` from the song's start, rounded to the nearest frame;
 * negative is the start. */
TUNEPAK_API int tp_song_seek_seconds(double seconds);

/* To the first row the song, played from its start, enters at song
 * position `order` (0..127). TP_ERROR_NOT_REACHED when it never gets there
 * (nothing changes), TP_ERROR_ARGUMENT for an order above 127. */
TUNEPAK_API int tp_song_seek_order(unsigned order);

/* The frame at which tp_song_seek_order(order) lands, into *frame.
 * TP_ERROR_NOT_REACHED, TP_ERROR_NO_SONG and TP_ERROR_ARGUMENT (an order
 * above 127, or a NULL `frame`) as there. */
TUNEPAK_API int tp_song_order_frame(unsigned order, uint64_t* frame);

/* ---- The song's channels */

#define TP_CHANNELS 4  /* the song's channels, played on voices 0 to 3 */

/* Which of the song's channels are heard: bit c (1 << c) for channel c,
 * 0..3; bits above 3 are ignored. A channel not heard plays on without a
 * sound (its notes and effects move on as when heard), so that hearing it
 * again brings it back exactly where it would be. Heard from the next block
 * rendered, also while the device plays. A setting of the process, kept
 * across songs, starts and seeks; at first all four (0xF) are heard. */
TUNEPAK_API void tp_song_set_heard_channels(unsigned channels);
TUNEPAK_API unsigned tp_song_heard_channels(void);

/* ---- Levels: how loud each voice sounds */

#define TP_VOICES 8  /* voices 0..3 the song's channels, 4..7 sound effects */

/* Whether the blocks rendered from now on measure the levels of their
 * voices: at first not, so that a host that shows no meters pays nothing
 * for them. Either way the levels start again from 0. */
TUNEPAK_API void tp_levels_measure(int measure);

/* The levels of the latest block rendered (by tp_render, or by the device,
 * whose blocks are heard up to 200 ms later), into levels[0..7]: for each
 * voice the largest magnitude (0..128) among the samples it read in the
 * block times its volume (0..64 for a song's notes and effects), before its
 * pan and the music's or the effects' volume; 0 for a voice that was silent
 * or is on a channel not heard. All 0 while the levels are not measured.
 * TP_ERROR_ARGUMENT for NULL. */
TUNEPAK_API int tp_levels(uint16_t levels[TP_VOICES]);

/* ---- Rendering: the host's own output */

#define TP_FRAME_RATE 21600   /* frames per second */
#define TP_BLOCK_FRAMES 432   /* frames in a block: 20 ms */
#define TP_BLOCK_BYTES 864    /* bytes in a block: 2 per frame, left first */

/* Renders `count` blocks, count x TP_BLOCK_BYTES bytes, into `blocks`:
 * the started song (if any) and whatever else sounds, silence after a
 * song's end. Returns `count`, or TP_ERROR_STATE while the device plays
 * (its thread renders then), TP_ERROR_ARGUMENT for NULL blocks or a count
 * above 2^20. */
TUNEPAK_API int tp_render(uint8_t* blocks, uint32_t count);

/* ---- Sound effects over the music
 *
 * Voices 0 to 3 are the music's (the song plays there), voices 4 to 7 the
 * sound effects': any sample of the sample store, one of the song's
 * (tp_song_sample) or one the host loaded (tp_sample_load), with or without
 * a song. What these calls do is heard from the next block rendered. With
 * no effect sounding, and both volumes at 256, the song's blocks are byte
 * for byte what they are without these calls. They may be called while the
 * device plays, from the host's thread.
 */

/* An effect started by tp_effect_play; 0 is none. It names that effect
 * until the effect ends, so an old one stops nothing. */
typedef uint32_t tp_effect;

/* A sample of the loaded song. */
typedef struct tp_song_sample {
  uint32_t slot;       /* the sample store's slot holding it */
  uint32_t base_rate;  /* Hz at which it sounds its own pitch, note 48 (C-2) */
  uint32_t volume;     /* its default volume, 0..64 */
} tp_song_sample;

/* The song's sample `number`, 1..31 as its patterns count them, into
 * *sample. TP_ERROR_NO_SONG without a song, TP_ERROR_NO_SAMPLE for a
 * sample without data, TP_ERROR_ARGUMENT for a number outside 1..31 or a
 * NULL `sample`. */
TUNEPAK_API int tp_song_sample_info(unsigned number, tp_song_sample* sample);

/* The rate in Hz at which a sample of `base_rate` sounds `note` (24..83,
 * twelve to an octave, 48 its own pitch), as the song's notes sound; 0 for
 * a note outside 24..83. */
TUNEPAK_API uint32_t tp_note_rate(uint32_t base_rate, unsigned note);

/* Loads `length` samples of signed 8-bit data (copied) into the lowest
 * free slot of the sample store, looped from `loop_start` to `loop_end`
 * when `loop_end` is not 0 (a loop end past the length, or a start at or
 * past the end, loads it as one-shot), and puts the slot into *slot. The
 * host owns the slot until tp_sample_free. TP_ERROR_STORE_FULL when no
 * slot is free, TP_ERROR_NO_MEMORY, TP_ERROR_ARGUMENT for NULL data with a
 * length, a length of 0 or above 131070, or a NULL `slot`. */
TUNEPAK_API int tp_sample_load(const int8_t* data, uint32_t length, uint32_t loop_start, uint32_t loop_end,
                               unsigned* slot);

/* Frees a slot that tp_sample_load gave; effects playing it fall silent.
 * Any other slot (the song's) is left alone. */
TUNEPAK_API void tp_sample_free(unsigned slot);

/* How a sample of the store plays. */
typedef struct tp_sample_shape {
  uint32_t length;      /* samples (signed 8-bit values) */
  uint32_t loop_start;  /* first sample of the loop */
  uint32_t loop_end;    /* first sample after the loop; both 0 without a loop */
  int looped;           /* 1 when it loops */
} tp_sample_shape;

/* The sample in `slot` (the song's, tp_song_sample_info, or the host's,
 * tp_sample_load) as the voices play it, into *shape, and, when `data` is
 * not NULL, its first `size` values (at most its length) copied to `data`,
 * to show it. TP_ERROR_NO_SAMPLE for an empty slot, TP_ERROR_ARGUMENT for a
 * NULL `shape`. */
TUNEPAK_API int tp_sample_read(unsigned slot, tp_sample_shape* shape, int8_t* data, size_t size);

/* Plays the sample in `slot` from its start as an effect at `rate` Hz,
 * `volume` 0..64 (more is 64), `pan` 0 full left .. 255 full right, and
 * puts it into *effect. A looped sample loops until tp_effect_stop; a
 * one-shot ends by itself. A free effect voice is taken first; when all
 * four sound, the voice of the lowest `priority` (0..255) that is not
 * higher than this one's, the oldest among equals, whose effect ends.
 * TP_ERROR_BUSY when all four are higher, TP_ERROR_NO_SAMPLE for an empty
 * slot, TP_ERROR_ARGUMENT for a rate outside 2..262143, a pan above 255, a
 * priority above 255 or a NULL `effect`; *effect is then 0. */
TUNEPAK_API int tp_effect_play(unsigned slot, uint32_t rate, unsigned volume, unsigned pan, unsigned priority,
                               tp_effect* effect);

/* Stops the effect from the next block; nothing for one that has ended. */
TUNEPAK_API void tp_effect_stop(tp_effect effect);

/* Stops every effect from the next block. */
TUNEPAK_API void tp_effect_stop_all(void);

/* 1 while the effect sounds, 0 once it has ended (played out, stopped,
 * its voice taken by another, its sample freed) or for 0. */
TUNEPAK_API int tp_effect_playing(tp_effect effect);

/* ---- The music's and the effects' volumes, the music's fade and pause
 *
 * Volumes run 0..256 (more is 256); 256, where both start, leaves the
 * sound as it is. They act on the gains, so the music at 256 is byte for
 * byte what it is without them.
 */

TUNEPAK_API void tp_music_set_volume(unsigned volume);
/* The music's volume now, where a fade stands. */
TUNEPAK_API unsigned tp_music_volume(void);
TUNEPAK_API void tp_effects_set_volume(unsigned volume);
TUNEPAK_API unsigned tp_effects_volume(void);

/* Moves the music's volume evenly to `target` over `milliseconds` of
 * music: at every block and every tick of the song, the target reached at
 * exactly the fade's last frame. With `stop_song`, a target of 0 and a
 * started song, the song stops where the fade ends and the volume goes
 * back to where it was, for the next song. A fade holds while the music is paused; a seek
 * does not move it; a later fade or volume replaces it. 0 ms sets the
 * volume at once. */
TUNEPAK_API void tp_music_fade(uint32_t milliseconds, unsigned target, int stop_song);

/* 1 while a fade has not reached its target. */
TUNEPAK_API int tp_music_fading(void);

/* Pauses the music from the next block: the song and its voices stand
 * still, exactly where they are, while the effects go on; tp_music_resume
 * goes on from there at the next block, so that the music's blocks are
 * those of a render without the pause. */
TUNEPAK_API void tp_music_pause(void);
TUNEPAK_API void tp_music_resume(void);
TUNEPAK_API int tp_music_paused(void);

/* ---- The song's events
 *
 * The song tells where it stands: each 8xx and E8x command of its rows (the
 * composer's sync marks, not played as panning), its end, and each time a
 * looping song begins again, once for every time the row is heard, none for
 * rows a seek passes over. The rendering puts them into a queue of 1024
 * without a lock; the host takes them at any time from its thread. A full
 * queue drops the oldest.
 */

enum {
  TP_EVENT_SYNC = 1,    /* an 8xx (command 0x08, value 0..255) or E8x (command 0xE8, value 0..15) */
  TP_EVENT_END = 2,     /* the song ended: silent from `frame` on */
  TP_EVENT_RESTART = 3  /* a looping song begins again at order 0, row 0 */
};

typedef struct tp_event {
  int type;             /* TP_EVENT_... */
  uint32_t order;       /* song position of the row, 0..127 (the end: the last row's) */
  uint32_t row;         /* 0..63 */
  uint32_t channel;     /* 0..3 */
  uint32_t command;     /* 0x08 or 0xE8; 0 for the end and a restart */
  uint32_t value;
  uint64_t song_frame;  /* the row's frame counted from the song's start, as the seeks count */
  uint64_t frame;       /* the frame of the output at which it is heard, as tp_frames_rendered counts */
} tp_event;

/* Takes the oldest event into *event: 1, or 0 when there is none;
 * TP_ERROR_ARGUMENT for NULL. */
TUNEPAK_API int tp_event_poll(tp_event* event);

/* How many events a full queue has dropped since the process started. */
TUNEPAK_API uint64_t tp_events_dropped(void);

/* The frames rendered since the process started (by tp_render or the
 * device): an event's `frame` is heard when this many have been played. */
TUNEPAK_API uint64_t tp_frames_rendered(void);

/* ---- The wave-output device: live play
 *
 * The device plays the rendered blocks through the system's sound output
 * (on Linux the PulseAudio or PipeWire server, on Windows winmm), from a
 * ring of ten blocks that a thread of the library keeps filled. The order
 * is detect, open, start; then stop and close. Each call is safe in any
 * state: one that has nothing to do does nothing.
 */

/* TP_OK when there is a device to play on; TP_ERROR_NO_DEVICE when there
 * is none (no sound server runs) or this build has no live sound. */
TUNEPAK_API int tp_device_detect(void);

/* Opens the device for 8-bit stereo at 21600 Hz. What sounds goes on as it
 * was: a song that has already played keeps its place and its notes.
 * TP_ERROR_NO_DEVICE, or TP_ERROR_DEVICE when it did not open; TP_OK when
 * it was open already. */
TUNEPAK_API int tp_device_open(void);

/* Starts playing: the song, if started, is heard from where it stands.
 * TP_ERROR_STATE when the device is not open, TP_ERROR_DEVICE when its
 * output did not start; TP_OK when it plays already. */
TUNEPAK_API int tp_device_start(void);

/* Stops playing at once. The song stands where the rendering stopped,
 * which is up to ten blocks (200 ms) past what was heard; to resume from
 * what was heard, seek there before starting again. */
TUNEPAK_API void tp_device_stop(void);

/* Stops playing if it does, and closes the device. */
TUNEPAK_API void tp_device_close(void);

/* The open device's name (on Linux the sink's description), "" while
 * closed. Valid until the device closes. */
TUNEPAK_API const char* tp_device_name(void);

/* TP_OK while the open device plays on; TP_ERROR_DEVICE once it has failed
 * for good (the sound server went away, a write failed), after which it
 * plays nothing more: close it, and open it again to go on; TP_ERROR_STATE
 * while it is closed. A server that no longer answers without failing
 * shows only in that tp_frames_rendered stops moving while it plays: a
 * host that must not hang watches both. */
TUNEPAK_API int tp_device_failed(void);

/* ---- WAV files */

#define TP_WAV_HEADER_SIZE 44

/* Writes into `header` the 44-byte header of a WAV file holding
 * `data_bytes` bytes of the sound (8-bit stereo at 21600 Hz), as
 * tunepak-play --wav writes it: the header, then the blocks, is the WAV
 * file. */
TUNEPAK_API void tp_wav_header(uint8_t header[TP_WAV_HEADER_SIZE], uint32_t data_bytes);

#ifdef __cplusplus
}
#endif

#endif
