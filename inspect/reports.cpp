/*
 * Turns inputs in memory into finished report texts. Each input becomes an Entry, either by
 * inspection or from the failure the caller reported, and the four reports then hand its result to
 * the printer for their format. Errors are collected apart from the output by addError, so one bad
 * input sets the exit status without stopping a report on several. Entries only borrow the input
 * names, which must outlive the call.
 */
#include <tunepak/inspect/reports.h>

#include <sstream>
#include <vector>

#include <tunepak/inspect/converted_report.h>
#include <tunepak/inspect/inspection.h>
#include <tunepak/inspect/json_report.h>
#include <tunepak/inspect/mod_report.h>
#include <tunepak/inspect/svg_picture.h>
#include <tunepak/inspect/table_report.h>

namespace tunepak::inspect {

namespace {

std::string errorLine(std::string_view message) {
  return std::string(InspectorName) + ": " + std::string(message) + "\n";
}

// One input's name and its inspection.
struct Entry {
  std::string_view name;
  Inspection inspection;
  bool errorNamesInput = false;  // the error says which input itself
};

Entry inspectOne(const NamedInput& input) {
  if (input.failure.empty()) return Entry{input.name, inspectInput(input.bytes, input.unread)};
  // The kind keeps its default, which addError must see as Failed for this message to be reported.
  Inspection failed;
  failed.error = std::string(input.failure);
  return Entry{input.name, std::move(failed), true};
}

std::vector<Entry> inspectAll(std::span<const NamedInput> inputs) {
  std::vector<Entry> entries;
  entries.reserve(inputs.size());
  for (const NamedInput& input : inputs) entries.push_back(inspectOne(input));
  return entries;
}

// The error line of a failed entry, and the status it gives.
void addError(const Entry& entry, ReportText& report) {
  if (entry.inspection.kind != Inspection::Kind::Failed) return;
  // A failure from the caller already names the input; an error from the inspection does not, so
  // the name is put in front.
  report.err += errorLine(entry.errorNamesInput ? entry.inspection.error
                                                : std::string(entry.name) + ": " + entry.inspection.error);
  // Nothing sets the status back, so a single failed input among many decides it.
  report.status = ExitError;
}

}  // namespace

ReportText textReport(const NamedInput& input, bool tracks) {
  const Entry entry = inspectOne(input);
  ReportText report;
  const Inspection& inspection = entry.inspection;
  addError(entry, report);
  // A failed inspection leaves `out` empty. Returning here also keeps the record and the converted
  // file from being dereferenced below.
  if (inspection.kind == Inspection::Kind::Failed) return report;
  std::ostringstream out;
  if (inspection.kind == Inspection::Kind::Mod) {
    printModReport(inspection.input, *inspection.record, *inspection.converted, out, inspection.unread);
  } else {
    printConvertedSummary(*inspection.converted, out);
  }
  // For a MOD too, the grids show the converted patterns, not the original cells.
  if (tracks) printTrackGrids(*inspection.converted, out);
  report.out = out.str();
  return report;
}

ReportText tableReport(std::span<const NamedInput> inputs) {
  const std::vector<Entry> entries = inspectAll(inputs);
  std::vector<TableEntry> rows;
  // The rows point into `entries`, which must stay unchanged until the table is written.
  for (const Entry& e : entries) rows.push_back(TableEntry{e.name, &e.inspection});
  ReportText report;
  report.out = inspectionTable(rows);
  for (const Entry& e : entries) addError(e, report);
  return report;
}

ReportText jsonReport(std::span<const NamedInput> inputs) {
  const std::vector<Entry> entries = inspectAll(inputs);
  JsonWriter json;
  json.beginArray();
  // Failed inputs get their object here as well; the loop below only adds their error lines and
  // the status.
  for (const Entry& e : entries) writeInspectionJson(json, e.inspection, e.name);
  json.endArray();
  ReportText report;
  report.out = json.text();
  for (const Entry& e : entries) addError(e, report);
  return report;
}

ReportText svgReport(const NamedInput& input) {
  const Entry entry = inspectOne(input);
  ReportText report;
  const Inspection& inspection = entry.inspection;
  addError(entry, report);
  if (inspection.kind == Inspection::Kind::Failed) return report;
  std::string caption(entry.name);
  if (inspection.kind == Inspection::Kind::Mod) {
    caption += ": MOD";
    // Quoted, so that unprintable bytes of the title reach the caption as \xNN text.
    if (!inspection.metadata.title.empty()) caption += " " + quotedName(inspection.metadata.title);
    caption += ", as converted";
  } else {
    caption += ": converted module file";
  }
  report.out = svgPicture(*inspection.converted, caption);
  return report;
}

}  // namespace tunepak::inspect
