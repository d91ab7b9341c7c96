/*
 * Formats note numbers and decoded rows as aligned pattern text, with rowText calling noteText for
 * its first column.
 */
#include <tunepak/inspect/tracker_notation.h>

#include <cstdio>

namespace tunepak::inspect {

namespace {

constexpr const char* NoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr int NotesPerOctave = 12;
constexpr int OctaveZeroNote = FirstNote;  // C-0: the first period table entry, 1712

}  // namespace

std::string noteText(std::uint8_t note) {
  if (note < OctaveZeroNote) return "---";
  // The remainder finds the name because note 24 is itself a multiple of 12: 61 gives index 1 and
  // octave 37 / 12 = 3, so C#3.
  return NoteNames[note % NotesPerOctave] + std::to_string((note - OctaveZeroNote) / NotesPerOctave);
}

std::string rowText(const TrackRow& row) {
  char instrument[8] = "..";
  if (row.instrument != 0) std::snprintf(instrument, sizeof instrument, "%02X", row.instrument);
  char effect[8] = "...";
  // Effect 0 counts as none only when its parameter is 0 too.
  if (row.effect != 0 || row.parameter != 0) std::snprintf(effect, sizeof effect, "%X%02X", row.effect, row.parameter);
  return noteText(row.note) + " " + instrument + " " + effect;
}

}  // namespace tunepak::inspect
