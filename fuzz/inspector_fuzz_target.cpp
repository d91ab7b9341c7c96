// libFuzzer target for tunepak-inspect's reports: any bytes as one input,
// reported as text (with the track grids), as JSON and as an SVG picture.
// Besides the sanitizers' checks it requires that the three agree on whether
// the input can be inspected, that a failure is one error line and no
// output, and that the JSON is plain ASCII with its brackets and quotes
// balanced and the picture a whole SVG document.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <tunepak/inspect/reports.h>

namespace {

using tunepak::inspect::ExitOk;
using tunepak::inspect::NamedInput;
using tunepak::inspect::ReportText;

void require(bool condition) {
  if (!condition) std::abort();
}

// One line, "tunepak-inspect: fuzz: ...", and nothing on standard output.
void requireFailure(const ReportText& report) {
  require(report.out.empty() || report.out.front() == '[');  // JSON keeps a failed input's object
  require(report.err.rfind("tunepak-inspect: fuzz: ", 0) == 0);
  require(report.err.find('\n') == report.err.size() - 1);
}

// Plain ASCII, strings closed, brackets matched, one array at the top.
void requireJsonShape(const std::string& json) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    require(c < 0x80);
    if (inString) {
      require(c >= 0x20);
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') require(--depth >= 0);
  }
  require(!inString && depth == 0);
  require(json.rfind("[\n", 0) == 0 && json.size() >= 3 && json.compare(json.size() - 2, 2, "]\n") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const NamedInput input{"fuzz", std::span<const std::uint8_t>(data, size)};
  const ReportText text = tunepak::inspect::textReport(input, true);
  const ReportText json = tunepak::inspect::jsonReport({&input, 1});
  const ReportText svg = tunepak::inspect::svgReport(input);
  const bool inspected = text.status == ExitOk;
  require((json.status == ExitOk) == inspected && (svg.status == ExitOk) == inspected);
  requireJsonShape(json.out);
  if (inspected) {
    require(text.err.empty() && json.err.empty() && svg.err.empty() && !text.out.empty());
    require(svg.out.rfind("<?xml", 0) == 0);
    require(svg.out.size() >= 7 && svg.out.compare(svg.out.size() - 7, 7, "</svg>\n") == 0);
  } else {
    require(text.out.empty() && svg.out.empty());
    requireFailure(text);
    requireFailure(json);
    requireFailure(svg);
    require(json.err == text.err && svg.err == text.err);
  }
  return 0;
}
