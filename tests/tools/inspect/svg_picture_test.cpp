// tunepak-inspect --svg: the picture against the file it draws: one
// waveform per sample with data through its values, the loop marks at the
// loop's x, the guard, and the make-up bar to scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"
#include "tests/tools/inspect/inspect_fixtures.h"
#include "tools/inspect/inspector.h"
#include <tunepak/inspect/svg_picture.h>
#include <tunepak/writer/converted_module_reader.h>

namespace tunepak::inspect {
namespace {

using namespace fixtures;
using namespace svg_layout;
using tunepak::testing::ModBuilder;
using tunepak::testing::ModCell;
using tunepak::testing::ModSample;

// Checks the SVG picture of a converted module against positions worked out again from the same
// file. Each test builds a MOD in memory and converts it; small text scanners then pull tags,
// attributes and path points out of the drawing, so no XML parser is needed. Expected positions
// come from the header that the reader returns and from the constants in svg_layout, and must
// agree within 0.01. The noise made here starts from a fixed seed, so the sample data is the same
// on every run.
std::vector<std::int8_t> noise(std::size_t length) {
  std::vector<std::int8_t> data(length);
  std::uint32_t x = 1;
  for (auto& v : data) {
    // Unsigned arithmetic wraps modulo 2^32. The top byte is used because the low bits of such a
    // generator repeat after short cycles: the first x is 1103527590, whose top byte is 65. Top
    // bytes above 127 become negative values.
    x = x * 1103515245u + 12345u;
    v = static_cast<std::int8_t>(x >> 24);
  }
  return data;
}

// Samples 1 (short, looped), 2 (medium), 3 (long, one-shot) and 5 (long,
// looped); 4 has none.
Bytes pictureMod() {
  ModBuilder mod;
  // The markup characters and quotes matter to the caption test, which expects each of them
  // escaped.
  mod.title("a <b> & \"c\"");
  mod.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  // Loop start and length count words of two bytes, so 8 and 16 mean bytes 16 to 48; a length of
  // one word means no loop. Changing a sample's size can move it to another way of drawing, since
  // the first test picks its checks by length.
  mod.sample(0, ModSample{ramp(64), 0, 64, 8, 16, {}});        // loop 16..48
  mod.sample(1, ModSample{noise(400), 0, 64, 0, 1, {}});
  mod.sample(2, ModSample{noise(2000), 0, 64, 0, 1, {}});
  mod.sample(4, ModSample{noise(1000), 0, 64, 100, 400, {}});  // loop 200..1000
  return mod.build();
}

struct Point {
  double x, y;
};

// The points of a path's M and L commands. (Plain scanning: std::regex
// recurses per character and overflows the stack on a long path.)
std::vector<Point> pathPoints(const std::string& d) {
  std::vector<Point> points;
  // Only capital M and L begin a point. An empty string gives no points, so a missing path shows
  // up as a wrong count.
  for (std::size_t at = d.find_first_of("ML"); at != std::string::npos; at = d.find_first_of("ML", at + 1)) {
    char* end = nullptr;
    const double x = std::strtod(d.c_str() + at + 1, &end);
    // The first strtod stops at the character between the numbers, and end + 1 steps over just
    // that one: in M40,12.5 it stops at the comma and y is read from 12.5.
    const double y = std::strtod(end + 1, nullptr);
    points.push_back({x, y});
  }
  return points;
}

// Every tag that starts with "<" + `start`, whole, in order.
std::vector<std::string> tags(const std::string& text, const std::string& start) {
  // The match is by prefix, so callers include the closing quote of a class to keep out longer
  // class names. A tag ends at the first '>', which a bare one inside an attribute value would
  // bring forward.
  std::vector<std::string> found;
  for (std::size_t at = text.find("<" + start); at != std::string::npos; at = text.find("<" + start, at + 1)) {
    found.push_back(text.substr(at, text.find('>', at) - at + 1));
  }
  return found;
}

// The value of attribute `name` in the first tag that starts with "<" + `start`.
std::string attribute(const std::string& text, const std::string& start, const std::string& name) {
  const std::vector<std::string> all = tags(text, start);
  // A missing tag and a missing attribute both give an empty string. std::stod throws on it, so a
  // numeric check fails instead of reading a zero.
  if (all.empty()) return "";
  const std::string& tag = all.front();
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  // Skips the space, the name, the equals sign and the quote. If a tag opens with rect x="40", at
  // is 5 and from is 9, where the 40 starts.
  const std::size_t from = at + name.size() + 3;
  return tag.substr(from, tag.find('"', from) - from);
}

// The text of each sample's group, by sample number.
std::map<int, std::string> sampleGroups(const std::string& svg) {
  std::map<int, std::string> groups;
  const std::string open = "<g class=\"sample\" data-sample=\"";
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    // The first closing tag ends the group, which holds only while a sample's group contains no
    // other group.
    const std::size_t end = svg.find("</g>", at);
    // stoi stops at the quote after the digits. The map's rising order is what lets the first test
    // count panels as it walks; a repeated number would replace its group and lower the count.
    groups[std::stoi(svg.substr(at + open.size()))] = svg.substr(at, end - at);
  }
  return groups;
}

// SVG's y grows downwards, hence the minus. Value 0 lies on the middle line, and -128 lies
// PlotHeight / 2 - 4 below it, which is 4 above the plot's bottom edge.
double valueY(int panelTop, std::int8_t v) { return panelTop + PlotOffset + PlotHeight / 2.0 - v * (PlotHeight / 2.0 - 4) / 128.0; }

class InspectorSvg : public tunepak::testing::FreshState {};

TEST_F(InspectorSvg, DrawsEverySampleWithDataAgainstTheFile) {
  const Bytes mod = pictureMod();
  const Bytes converted = convert(mod);
  ConvertedModuleResult read = readConvertedModule(converted);
  ASSERT_TRUE(read);
  const ConvertedModuleHeader& h = read.file->header();
  const std::string svg = svgPicture(*read.file, "x");

  EXPECT_EQ(attribute(svg, "svg", "width"), std::to_string(Width));
  EXPECT_EQ(attribute(svg, "svg", "height"), std::to_string(height(4)));
  EXPECT_EQ(svg.find("href"), std::string::npos) << "no external resources";

  EXPECT_EQ(tags(svg, "path class=\"wave\"").size(), 4u);
  const std::map<int, std::string> groups = sampleGroups(svg);
  ASSERT_EQ(groups.size(), 4u);
  // Panels are counted apart from sample numbers: sample 4 has no panel, so sample 5 is in panel
  // 3, right below sample 3.
  int panel = 0;
  for (const auto& [number, group] : groups) {
    SCOPED_TRACE("sample " + std::to_string(number));
    const SampleDescriptor& s = h.samples[number - 1];
    // The length is a divisor in x, and length - 1 is an index further down, so zero must stop
    // here.
    ASSERT_GT(s.length, 0u);
    const int panelTop = SamplesTop + PanelHeight * panel++;
    const std::span<const std::uint8_t> block = read.file->descriptorBlock(number - 1);
    const std::vector<Point> points = pathPoints(attribute(group, "path class=\"wave\"", "d"));
    const auto x = [&](std::size_t i) { return PlotLeft + DataWidth * double(i) / s.length; };
    // The form depends on the room for one value: four units or more give steps, one or more a
    // line, and less than one a band.
    if (s.length * 4 <= static_cast<std::uint32_t>(DataWidth)) {
      // A step for every value, from the plot's left edge to the guard.
      ASSERT_EQ(points.size(), 2u * s.length);
      for (std::size_t i = 0; i < s.length; ++i) {
        const double y = valueY(panelTop, static_cast<std::int8_t>(block[i]));
        EXPECT_NEAR(points[2 * i].x, x(i), 0.01) << i;
        EXPECT_NEAR(points[2 * i + 1].x, x(i + 1), 0.01) << i;
        EXPECT_NEAR(points[2 * i].y, y, 0.01) << i;
        EXPECT_NEAR(points[2 * i + 1].y, y, 0.01) << i;
      }
    } else if (s.length <= static_cast<std::uint32_t>(DataWidth)) {
      // A line through the start of every value, on to the end of the last.
      ASSERT_EQ(points.size(), s.length + 1u);
      for (std::size_t i = 0; i <= s.length; ++i) {
        EXPECT_NEAR(points[i].x, x(i), 0.01) << i;
        // The line has one point more than there are values. The index is held at length - 1, so
        // the last point repeats the last value at the right edge.
        EXPECT_NEAR(points[i].y, valueY(panelTop, static_cast<std::int8_t>(block[std::min<std::size_t>(i, s.length - 1)])),
                    0.01)
            << i;
      }
    } else {
      // A band of each column's highest values, then back along its lowest.
      ASSERT_EQ(points.size(), 2u * DataWidth);
      // Each starts at the opposite extreme, so the first value replaces both.
      std::int8_t high = -128, low = 127;
      for (std::size_t i = 0; i < s.length; ++i) {
        high = std::max(high, static_cast<std::int8_t>(block[i]));
        low = std::min(low, static_cast<std::int8_t>(block[i]));
      }
      // The highest value has the smallest y, so top is found with min and compared with high.
      // Only the extremes over all columns are checked, not each column's own.
      double top = 1e9, bottom = -1e9;
      for (const Point& p : points) {
        EXPECT_GE(p.x, PlotLeft);
        EXPECT_LE(p.x, PlotLeft + DataWidth);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
      }
      EXPECT_NEAR(top, valueY(panelTop, high), 0.01);
      EXPECT_NEAR(bottom, valueY(panelTop, low), 0.01);
    }
    // The guard: shaded, beside the data, with its 16 values.
    EXPECT_NEAR(std::stod(attribute(group, "rect class=\"guard\"", "x")), PlotLeft + DataWidth, 0.01);
    EXPECT_EQ(attribute(group, "rect class=\"guard\"", "width"), std::to_string(GuardWidth));
    EXPECT_EQ(attribute(group, "rect class=\"guard\"", "fill"), "url(#guard)");
    EXPECT_EQ(pathPoints(attribute(group, "path class=\"guard-wave\"", "d")).size(), 32u);  // a step for each of 16
    // The loop marks, at the loop's start and end to scale.
    const bool looped = (s.flags & 0x10) != 0;
    // Bit 0x10 of the flags marks a loop. Samples 2 and 3 have a loop length of one word and must
    // come out without it.
    EXPECT_EQ(looped, number == 1 || number == 5);
    EXPECT_EQ(group.find("loop-start") != std::string::npos, looped);
    if (looped) {
      EXPECT_NEAR(std::stod(attribute(group, "line class=\"loop-start\"", "x1")),
                  PlotLeft + DataWidth * double(s.loopStart) / s.length, 0.01);
      EXPECT_NEAR(std::stod(attribute(group, "line class=\"loop-end\"", "x1")),
                  PlotLeft + DataWidth * double(s.loopEnd) / s.length, 0.01);
    }
  }
}

TEST_F(InspectorSvg, MakeUpBarIsToScale) {
  const Bytes converted = convert(pictureMod());
  ConvertedModuleResult read = readConvertedModule(converted);
  ASSERT_TRUE(read);
  const std::string svg = svgPicture(*read.file, "x");
  const ConvertedModuleHeader& h = read.file->header();
  const double size = static_cast<double>(converted.size());
  // The four sizes join end to end: each part starts where the one before stops, so they add up to
  // the file's size whatever the offsets are.
  const std::map<std::string, double> bytes = {
      {"header", 1176.0},
      {"track area", double(read.file->trackAreaEnd() - 1176)},
      {"padding", double(h.sampleTableOffset - read.file->trackAreaEnd())},
      {"sample area", size - h.sampleTableOffset}};
  double x = PlotLeft;
  const std::vector<std::string> parts = tags(svg, "rect class=\"part\"");
  for (const std::string& tag : parts) {
    const std::string name = attribute(tag, "rect", "data-part");
    // Stops at an unknown name, because bytes.at below would throw on it.
    ASSERT_EQ(bytes.count(name), 1u) << name;
    EXPECT_NEAR(std::stod(attribute(tag, "rect", "x")), x, 0.01) << name;
    EXPECT_NEAR(std::stod(attribute(tag, "rect", "width")), PlotWidth * bytes.at(name) / size, 0.01) << name;
    x += PlotWidth * bytes.at(name) / size;
  }
  EXPECT_EQ(parts.size(), 4u);
  // The widths sum to the whole bar only if no part is left out or counted twice in place of a
  // part of another size.
  EXPECT_NEAR(x, PlotLeft + PlotWidth, 0.01);
}

TEST_F(InspectorSvg, CaptionIsEscapedAndAModIsDrawnAsConverted) {
  const Bytes mod = pictureMod();
  const ReportText report = svgReport(NamedInput{"in<&>.mod", mod});
  EXPECT_EQ(report.status, ExitOk) << report.err;
  // The title's text is escaped twice: its quote first gets a backslash, then becomes an entity,
  // while the quotes around the title become entities only.
  EXPECT_NE(report.out.find("<title>in&lt;&amp;&gt;.mod: MOD &quot;a &lt;b&gt; &amp; \\&quot;c\\&quot;&quot;, as "
                            "converted</title>"),
            std::string::npos)
      << report.out.substr(0, 600);
  const Bytes converted = convert(mod);
  ConvertedModuleResult read = readConvertedModule(converted);
  ASSERT_TRUE(read);
  // The caption goes in unescaped and the output is equal, so svgPicture itself does the XML
  // escaping.
  const std::string direct = svgPicture(*read.file, "in<&>.mod: MOD \"a <b> & \\\"c\\\"\", as converted");
  EXPECT_EQ(report.out, direct);

  // C3 A9 is a valid UTF-8 pair and passes through; a lone FF is not valid UTF-8 and is spelled
  // out as the four characters \xFF.
  const std::string named = svgReport(NamedInput{"caf\xC3\xA9 \xFF.mod", mod}).out;
  EXPECT_NE(named.find("<title>caf\xC3\xA9 \\xFF.mod: MOD"), std::string::npos) << named.substr(0, 600);

  const Bytes junk(10, 0);
  const ReportText failed = svgReport(NamedInput{"junk", junk});
  EXPECT_EQ(failed.status, ExitError);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err, "");
}

TEST_F(InspectorSvg, AFileWithoutSampleDataSaysSo) {
  ModBuilder mod;
  const Bytes converted = convert(mod.build());
  ConvertedModuleResult read = readConvertedModule(converted);
  ASSERT_TRUE(read);
  const std::string svg = svgPicture(*read.file, "empty");
  // With no panels the picture still has its height for zero samples, and a sentence stands in for
  // the waveforms.
  EXPECT_EQ(attribute(svg, "svg", "height"), std::to_string(height(0)));
  EXPECT_EQ(svg.find("class=\"wave\""), std::string::npos);
  EXPECT_NE(svg.find("no sample has data"), std::string::npos);
}

}  // namespace
}  // namespace tunepak::inspect
