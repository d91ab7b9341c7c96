// What the page needs beyond the library's C interface (<tunepak/tunepak.h>),
// compiled to WebAssembly with it (and natively for its tests): one file at
// a time is opened (inspected, converted, loaded as the song), then played
// by rendering blocks on the page's request, and the page is told where the
// song stands after each. Everything else the page calls is the library's
// own tp_ function. Strings and byte blocks returned here stay valid until
// the next call that changes them; the page copies them out at once.
#pragma once

#include <cstdint>

#include <tunepak/tunepak.h>

#if defined(__EMSCRIPTEN__)
#include <emscripten/emscripten.h>
#define TUNEPAK_PAGE_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define TUNEPAK_PAGE_EXPORT
#endif

inline constexpr std::uint32_t PageMaxRenderBlocks = 50;  // the most one page_render renders: a second
inline constexpr std::uint32_t PageStatusFields = 5;      // per block: order, pattern, row, speed, tempo
inline constexpr std::uint32_t PageSampleFields = 6;      // length, loop start and end, looped, volume, base rate

extern "C" {

// Room for `size` bytes of a file; the page writes the file's first bytes
// there, at most page_input_limit() (TP_INPUT_LIMIT: as far as the tools
// read), then calls page_open.
TUNEPAK_PAGE_EXPORT std::uint8_t* page_input(std::uint32_t size);
TUNEPAK_PAGE_EXPORT std::uint32_t page_input_limit();

// Opens the file whose first bytes are in page_input's room, `name` naming
// it in messages and `fileSize` its whole length (the room's size when it
// is less): as the tools open it, a MOD module or a converted module file.
// 1 when it is one: the file opened
// before is gone, the report (that of tunepak-inspect), the tracks and the
// converted file are there, for a MOD page_summary describes its converted
// file, and the song is loaded and started unless page_song_error says why
// not. 0 with page_error's one line when it is neither: then the file
// opened before stays, its song where it stood. The room is given back
// either way.
TUNEPAK_PAGE_EXPORT int page_open(const char* name, double fileSize);

// Why the last page_open failed: tunepak-inspect's line without its name.
TUNEPAK_PAGE_EXPORT const char* page_error();
// tunepak-inspect's report of the opened file.
TUNEPAK_PAGE_EXPORT const char* page_report();
// For a MOD, what its converted file holds (tunepak-inspect's summary of it);
// empty for a converted file, whose report says so already.
TUNEPAK_PAGE_EXPORT const char* page_summary();
// tunepak-inspect --json of the opened file: an array with its one object.
TUNEPAK_PAGE_EXPORT const char* page_json();
// tunepak-inspect --svg of the opened file: the picture of its make-up and samples.
TUNEPAK_PAGE_EXPORT const char* page_svg();
// Every pattern in tracker notation, as tunepak-inspect --tracks shows it.
TUNEPAK_PAGE_EXPORT const char* page_tracks();
// The converted module file: tunepak's output for a MOD, else the file itself.
TUNEPAK_PAGE_EXPORT const std::uint8_t* page_converted();
TUNEPAK_PAGE_EXPORT std::uint32_t page_converted_size();

// Empty when the opened file's song is loaded and plays; otherwise why not.
TUNEPAK_PAGE_EXPORT const char* page_song_error();
// The song's length in frames, from its start to its end (the blocks are
// tp_song_duration_blocks).
TUNEPAK_PAGE_EXPORT std::uint32_t page_duration_frames();
// The frame, from the song's start, where the next page_render begins; at
// most the song's end.
TUNEPAK_PAGE_EXPORT std::uint32_t page_position();
// Plays on from `frame` frames after the song's start (at or past its end:
// ended): the next page_render renders exactly the bytes that rendering the
// whole song from its start gives from that frame on.
TUNEPAK_PAGE_EXPORT void page_seek(std::uint32_t frame);
// Plays on from the first row the song enters at song position `order`; 0
// (nothing changed) when it never gets there.
TUNEPAK_PAGE_EXPORT int page_seek_order(std::uint32_t order);
// 1 when the song, played from its start, gets to song position `order`.
TUNEPAK_PAGE_EXPORT int page_order_reached(std::uint32_t order);
// Renders up to `count` blocks (at most PageMaxRenderBlocks), none that
// begins at or past the song's end, into page_blocks, each block's order,
// pattern, row, speed and tempo after it into page_statuses, and the levels
// of its channels 0..3 (tp_levels) into page_levels. Returns the number
// rendered. While the music is paused (tp_music_pause) it renders `count`
// blocks of the effects alone, with or without a song, and the song's
// position stays.
TUNEPAK_PAGE_EXPORT std::uint32_t page_render(std::uint32_t count);
TUNEPAK_PAGE_EXPORT const std::uint8_t* page_blocks();
TUNEPAK_PAGE_EXPORT const std::uint32_t* page_statuses();
TUNEPAK_PAGE_EXPORT const std::uint16_t* page_levels();
// Order, pattern, row, speed and tempo where the song stands now (after a
// seek: at the row it landed in).
TUNEPAK_PAGE_EXPORT const std::uint32_t* page_status();

// The 44-byte header of a WAV file holding `dataBytes` bytes of the sound,
// as tunepak-play --wav writes it (tp_wav_header, in room of the page's).
TUNEPAK_PAGE_EXPORT const std::uint8_t* page_wave_header(std::uint32_t dataBytes);
// "m:ss.s" of a number of blocks, as tunepak-play shows time.
TUNEPAK_PAGE_EXPORT const char* page_time(std::uint32_t blocks);

// Plays the song's sample `number` (1..31) from its start, at its own pitch
// and volume, in the middle, as a sound effect over the song
// (tp_effect_play) from the next block rendered: the effect, 0 when the
// song has no such sample. A looped sample loops until stopped.
TUNEPAK_PAGE_EXPORT std::uint32_t page_play_sample(std::uint32_t number);

// The song's sample `number` (1..31) as the voices play it: its length,
// loop start, loop end, whether it loops, volume and base rate; all 0 when
// the song has none. Its signed 8-bit data in the page's room (null when it
// has none).
TUNEPAK_PAGE_EXPORT const std::uint32_t* page_sample(std::uint32_t number);
TUNEPAK_PAGE_EXPORT const std::int8_t* page_sample_data(std::uint32_t number);

// For the page's tests: the bytes the heap has handed out and not yet
// taken back (0 where the allocator does not say).
TUNEPAK_PAGE_EXPORT std::uint32_t page_heap_bytes();

}  // extern "C"
