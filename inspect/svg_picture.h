// A picture of a converted module file, as a self-contained SVG document:
// a bar of the file's make-up to scale (header, track area, padding, sample
// area) with its legend, and every sample with data drawn as its waveform,
// the loop start and end marked and the 16-byte guard shaded. Black on
// white with labels, so that it reads in a browser and on paper alike.
#pragma once

#include <string>
#include <string_view>

#include <tunepak/writer/converted_module_reader.h>

namespace tunepak::inspect {

// Where things are drawn, in SVG user units (pixels when rendered at 1:1).
namespace svg_layout {
inline constexpr int Width = 960;
inline constexpr int Margin = 24;
inline constexpr int PlotLeft = Margin;               // left edge of the bar and of every plot
inline constexpr int PlotWidth = Width - 2 * Margin;  // the bar's width, and every plot's
inline constexpr int GuardWidth = 64;                 // the guard's 16 values, whatever the length
inline constexpr int DataWidth = PlotWidth - GuardWidth;  // the sample's data, to scale
inline constexpr int SamplesTop = 210;                // top of the first sample's panel
inline constexpr int PanelHeight = 156;               // one sample's panel
inline constexpr int PlotOffset = 22;                 // from a panel's top to its plot's top
inline constexpr int PlotHeight = 96;
inline constexpr int BottomMargin = 16;

// The picture's height for `samples` samples with data.
constexpr int height(int samples) { return SamplesTop + (samples == 0 ? 24 : samples * PanelHeight) + BottomMargin; }
}  // namespace svg_layout

// The SVG document for `file`; `caption` heads it (any bytes: printable
// ASCII and well-formed UTF-8 are shown as they are, any other byte as \xNN).
std::string svgPicture(const ConvertedModuleFile& file, std::string_view caption);

}  // namespace tunepak::inspect
