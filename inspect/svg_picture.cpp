/*
 * Builds the whole SVG document as one growing string, from the top of the page down. svgPicture
 * writes the frame, headings and hatch pattern, has makeUpBar draw the file's proportions, then
 * calls samplePanel for each sample that has data, moving down by PanelHeight each time.
 * samplePanel draws the data and the guard with two calls of wavePath, which share one vertical
 * scale through waveY. SVG paints in document order, so what is appended later covers what came
 * before.
 */
#include <tunepak/inspect/svg_picture.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <tunepak/samples/sample_store.h>
#include <tunepak/inspect/converted_report.h>
#include <tunepak/inspect/utf8.h>

namespace tunepak::inspect {

namespace {

using namespace svg_layout;

constexpr int BarTop = 84;
constexpr int BarHeight = 28;
constexpr int LegendTop = 136;
constexpr int LabelRow = 13;  // the loop labels' rows under a plot
// 48 - 4 = 44 units, so the lowest value ends 4 units inside the plot's frame.
constexpr double WaveReach = PlotHeight / 2.0 - 4;  // from the zero line to value -128
// The 848 units of a sample's plot hold steps for up to 212 values. The guard's 16 values need
// exactly its 64 units, so raising this number or narrowing GuardWidth alone would turn the
// guard's steps into a sloping line.
constexpr double StepWidth = 4;  // values at least this wide are drawn as steps

// One section of the file in the bar and its legend. The name is written into the markup
// unescaped, so it must hold no XML special characters.
struct Part {
  const char* name;
  const char* fill;
  std::size_t bytes;
};

// The first snprintf only measures, the second writes into a string of that size. Callers must
// match arguments to the pattern themselves: strings as c_str(), std::size_t with %zu, narrow
// integers as unsigned{...} for %u.
std::string format(const char* pattern, auto... values) {
  std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, pattern, values...)), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, values...);
  return text;
}

// Text content for XML: printable ASCII and well-formed UTF-8 as they are,
// the five special characters as entities, every other byte as \xNN.
std::string xmlText(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    // ASCII gives length 0 and goes on to the switch. So does a lone 0xE9, which comes out as
    // \xE9, while the pair C3 A9 is copied whole.
    if (const Utf8Sequence sequence = multiByteUtf8(bytes.substr(at)); sequence.length > 0) {
      text += bytes.substr(at, sequence.length);
      // The loop's own ++at adds the last 1.
      at += sequence.length - 1;
      continue;
    }
    const char c = bytes[at];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      case '\'': text += "&apos;"; break;
      default: text += (byte >= 0x20 && byte < 0x7F) ? std::string(1, c) : format("\\x%02X", unsigned{byte});
    }
  }
  return text;
}

std::string percent(std::size_t part, std::size_t whole) {
  return format("%.1f%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// SVG's y grows downwards, so the value is subtracted to put positive ones above the zero line.
// With plotTop 0, value 0 lies at 48, 64 at 26 and -128 at 92.
double waveY(int plotTop, std::int8_t value) { return plotTop + PlotHeight / 2.0 - value * WaveReach / 128.0; }

// Value i of n covers x from left + width * i / n to left + width * (i + 1) / n.
// With room for it, a step for each value; with less, a stroked line through
// the start of each value and on to the end of the last; with more values
// than columns, a filled band between each column's lowest and highest value.
std::string wavePath(std::span<const std::uint8_t> data, double left, double width, int plotTop) {
  const auto value = [&](std::size_t i) { return static_cast<std::int8_t>(data[i]); };
  std::string d;
  const std::size_t n = data.size();
  const auto x = [&](std::size_t i) { return left + width * static_cast<double>(i) / static_cast<double>(n); };
  // Empty data ends here too: the test holds for n = 0 and the path stays empty, so value(n - 1)
  // below is never reached without data.
  if (static_cast<double>(n) * StepWidth <= width) {
    for (std::size_t i = 0; i < n; ++i) {
      d += format("%s%.2f,%.2f L%.2f,%.2f", i == 0 ? "M" : " L", x(i), waveY(plotTop, value(i)), x(i + 1),
                  waveY(plotTop, value(i)));
    }
    return d;
  }
  const std::size_t columns = static_cast<std::size_t>(width);
  if (n <= columns) {
    for (std::size_t i = 0; i < n; ++i) d += format("%s%.2f,%.2f", i == 0 ? "M" : " L", x(i), waveY(plotTop, value(i)));
    // The last value has no successor to draw towards, so this point holds its level up to the
    // right edge.
    return d + format(" L%.2f,%.2f", x(n), waveY(plotTop, value(n - 1)));
  }
  std::vector<std::int8_t> low(columns), high(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    // One column's end is the next one's start, so no value is left out. With 1000 values on 848
    // columns, column 5 takes values 5 and 6 (5000 / 848 = 5, 6000 / 848 = 7), and the last column
    // ends at 1000.
    const std::size_t from = c * n / columns;
    const std::size_t to = std::max(from + 1, (c + 1) * n / columns);
    low[c] = high[c] = value(from);
    for (std::size_t i = from; i < to; ++i) {
      low[c] = std::min(low[c], value(i));
      high[c] = std::max(high[c], value(i));
    }
  }
  // The outline runs right along the highest values and back along the lowest, and Z closes it
  // into a shape that can be filled.
  for (std::size_t c = 0; c < columns; ++c) d += format("%s%.2f,%.2f", c == 0 ? "M" : " L", left + c + 0.5, waveY(plotTop, high[c]));
  for (std::size_t c = columns; c-- > 0;) d += format(" L%.2f,%.2f", left + c + 0.5, waveY(plotTop, low[c]));
  return d + " Z";
}

// The label runs towards the middle of the plot, so a mark near an edge keeps its text inside the
// picture. Separate rows, 13 and 26 units under the plot, keep the start and end labels apart when
// the loop is short.
std::string loopMark(const char* kind, const char* label, double x, int plotTop, int row, std::uint32_t position) {
  const bool leftHalf = x < PlotLeft + DataWidth / 2.0;
  const int labelY = plotTop + PlotHeight + row * LabelRow;
  return format(
      "<line class=\"%s\" x1=\"%.2f\" y1=\"%d\" x2=\"%.2f\" y2=\"%d\" stroke=\"#b2182b\" stroke-width=\"1.5\" "
      "stroke-dasharray=\"5 3\"/>\n"
      "<text x=\"%.2f\" y=\"%d\" font-size=\"11\" fill=\"#b2182b\" text-anchor=\"%s\">%s %u</text>\n",
      kind, x, plotTop - 2, x, labelY - 9, x + (leftHalf ? 3 : -3), labelY, leftHalf ? "start" : "end",
      label, position);
}

// The block must hold the data followed by the guard, at least s.length + GuardSize bytes. For a
// looped sample s.length must not be 0, as the scale divides by it. The lowest label stands 22 +
// 96 + 26 = 144 units below top, within PanelHeight.
std::string samplePanel(const SampleDescriptor& s, std::size_t number, std::span<const std::uint8_t> block, int top) {
  const int plotTop = top + PlotOffset;
  const bool looped = (s.flags & FlagLooped) != 0;
  const double guardLeft = PlotLeft + DataWidth;
  std::string loop = looped ? format("loop %u-%u%s", s.loopStart, s.loopEnd,
                                     (s.flags & FlagPingPong) != 0 ? " ping-pong" : "")
                            : std::string("no loop");
  std::string svg = format("<g class=\"sample\" data-sample=\"%zu\">\n", number);
  svg += format("<text x=\"%d\" y=\"%d\" font-size=\"13\"><tspan font-weight=\"bold\">sample %zu</tspan>: %u bytes, "
                "%s, %u Hz, volume %u, slot %u</text>\n",
                PlotLeft, top + 14, number, s.length, loop.c_str(), unsigned{s.baseRate}, unsigned{s.volume},
                unsigned{s.slot});
  svg += format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#ffffff\" stroke=\"#555555\"/>\n",
                PlotLeft, plotTop, PlotWidth, PlotHeight);
  svg += format("<rect class=\"guard\" x=\"%.2f\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"url(#guard)\" "
                "stroke=\"#555555\"/>\n",
                guardLeft, plotTop, GuardWidth, PlotHeight);
  svg += format("<text x=\"%.2f\" y=\"%d\" font-size=\"10\" fill=\"#333333\" text-anchor=\"middle\">guard</text>\n",
                guardLeft + GuardWidth / 2.0, plotTop + PlotHeight + LabelRow);
  svg += format("<line x1=\"%d\" y1=\"%.2f\" x2=\"%d\" y2=\"%.2f\" stroke=\"#999999\" stroke-width=\"0.75\"/>\n",
                PlotLeft, plotTop + PlotHeight / 2.0, PlotLeft + PlotWidth, plotTop + PlotHeight / 2.0);
  // 848 values still give an open line, which must not be filled; 849 give the closed band.
  const bool band = s.length > static_cast<std::uint32_t>(DataWidth);  // as wavePath decides
  svg += format("<path class=\"wave\" data-sample=\"%zu\" d=\"%s\" fill=\"%s\" stroke=\"#08306b\" stroke-width=\"%s\" "
                "stroke-linejoin=\"round\"/>\n",
                number, wavePath(block.first(s.length), PlotLeft, DataWidth, plotTop).c_str(),
                band ? "#4a7ab8" : "none", band ? "0.5" : "1.25");
  svg += format("<path class=\"guard-wave\" d=\"%s\" fill=\"none\" stroke=\"#08306b\" stroke-width=\"1.25\" "
                "stroke-dasharray=\"2 2\"/>\n",
                wavePath(block.subspan(s.length, GuardSize), guardLeft, GuardWidth, plotTop).c_str());
  if (looped) {
    // Units per value: 1696 bytes give 0.5, so a loop start of 424 is marked at 24 + 212 = 236. A
    // loop end equal to the length falls on the guard's left edge.
    const double scale = static_cast<double>(DataWidth) / static_cast<double>(s.length);
    svg += loopMark("loop-start", "loop start", PlotLeft + s.loopStart * scale, plotTop, 1, s.loopStart);
    svg += loopMark("loop-end", "loop end", PlotLeft + s.loopEnd * scale, plotTop, 2, s.loopEnd);
  }
  return svg + "</g>\n";
}

std::string makeUpBar(const ConvertedSizes& sizes) {
  const Part parts[] = {{"header", "#4e79a7", sizes.header},
                        {"track area", "#f28e2b", sizes.trackArea},
                        {"padding", "#555555", sizes.padding},
                        {"sample area", "#59a14f", sizes.sampleArea}};
  std::string svg = format("<text x=\"%d\" y=\"%d\" font-size=\"13\" font-weight=\"bold\">File make-up, to scale: "
                           "%zu bytes</text>\n",
                           PlotLeft, BarTop - 8, sizes.fileSize);
  double x = PlotLeft;
  int legendX = PlotLeft;
  for (const Part& part : parts) {
    const double width = PlotWidth * static_cast<double>(part.bytes) / static_cast<double>(sizes.fileSize);
    svg += format("<rect class=\"part\" data-part=\"%s\" x=\"%.3f\" y=\"%d\" width=\"%.3f\" height=\"%d\" "
                  "fill=\"%s\"/>\n",
                  part.name, x, BarTop, width, BarHeight, part.fill);
    // A part under about 8.8% of the file is too narrow for its name; the legend still lists it.
    if (width > 80) {
      svg += format("<text x=\"%.2f\" y=\"%d\" font-size=\"12\" fill=\"#ffffff\" text-anchor=\"middle\">%s</text>\n",
                    x + width / 2, BarTop + BarHeight / 2 + 4, part.name);
    }
    svg += format("<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\" stroke=\"#333333\" "
                  "stroke-width=\"0.5\"/>\n"
                  "<text x=\"%d\" y=\"%d\" font-size=\"12\">%s: %zu %s (%s)</text>\n",
                  legendX, LegendTop - 10, part.fill, legendX + 17, LegendTop, part.name, part.bytes,
                  part.bytes == 1 ? "byte" : "bytes",
                  percent(part.bytes, sizes.fileSize).c_str());
    x += width;
    // A quarter of the width each, 228 units, which fits exactly the four parts above.
    legendX += PlotWidth / 4;
  }
  svg += format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#333333\"/>\n", PlotLeft,
                BarTop, PlotWidth, BarHeight);
  return svg;
}

}  // namespace

std::string svgPicture(const ConvertedModuleFile& file, std::string_view caption) {
  const ConvertedModuleHeader& h = file.header();
  // The height is fixed before any panel is drawn, so this count must equal the number of panels
  // the loop below adds. Two samples make 210 + 2 * 156 + 16 = 538.
  const std::size_t withData = samplesWithData(h.samples);
  const int height = svg_layout::height(static_cast<int>(withData));
  std::string svg = format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
      "font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\">\n",
      Width, height, Width, height);
  svg += "<title>" + xmlText(caption) + "</title>\n";
  // samplePanel fills the guard with url(#guard), so this id and that reference have to change
  // together.
  svg += "<defs><pattern id=\"guard\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
         "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#eeeeee\"/>"
         "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#bbbbbb\" stroke-width=\"2\"/></pattern></defs>\n";
  svg += format("<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", Width, height);
  svg += format("<text x=\"%d\" y=\"30\" font-size=\"18\" font-weight=\"bold\">%s</text>\n", PlotLeft,
                xmlText(caption).c_str());
  svg += format("<text x=\"%d\" y=\"52\" font-size=\"13\">song length %u, %u patterns, %u channels, %u tracks, "
                "speed %u, tempo %u; %zu of %u samples with data</text>\n",
                PlotLeft, unsigned{h.songLength}, unsigned{h.patternCount}, unsigned{h.channelCount},
                unsigned{h.trackCount}, unsigned{h.initialSpeed}, unsigned{h.initialTempo}, withData,
                unsigned{h.sampleCount});
  svg += makeUpBar(convertedSizes(file));
  svg += format("<text x=\"%d\" y=\"%d\" font-size=\"13\" font-weight=\"bold\">Samples</text>\n"
                "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"#333333\">each sample's signed 8-bit values from "
                "start to end, to scale; dashed red lines: the loop's start and end;</text>\n"
                "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"#333333\">hatched: the 16-byte guard stored after "
                "the data (the loop's continuation, or zeros), drawn wider than to scale</text>\n",
                PlotLeft, SamplesTop - 30, PlotLeft + 66, SamplesTop - 30, PlotLeft + 66, SamplesTop - 16);
  if (withData == 0) {
    svg += format("<text x=\"%d\" y=\"%d\" font-size=\"13\">no sample has data</text>\n", PlotLeft, SamplesTop + 14);
  }
  int top = SamplesTop;
  for (std::size_t k = 0; k < h.sampleCount; ++k) {
    const SampleDescriptor& s = h.samples[k];
    // A skipped sample takes no space but still counts in k: with only samples 1 and 3 filled, the
    // second panel is headed sample 3.
    if (s.length == 0) continue;
    svg += samplePanel(s, k + 1, file.descriptorBlock(k), top);
    top += PanelHeight;
  }
  return svg + "</svg>\n";
}

}  // namespace tunepak::inspect
