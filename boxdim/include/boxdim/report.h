// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The ways boxdim writes its results: a readable table, CSV (one row per input), the
// passes in long form, and JSON.

#include <measure/measurement.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace boxdim {

/// The shortest text that reads back (strtod, from_chars) to the same double; "nan",
/// "inf" and "-inf" for the values that are not finite.
std::string shortestNumber(double value);

/// text as it may reach a terminal: each control character (C0, DEL, and C1 written in
/// UTF-8) as \n, \t, \r or \xHH, every other byte as it is, so that a file name cannot move
/// the cursor or send escape sequences. The table, the summary and the lines on standard
/// error print names and errors through it; CSV and JSON quote by their own rules.
std::string printable(std::string_view text);

/// The CSV header of writeCsv, also the list of its columns in order.
inline constexpr const char* kCsvHeader =
    "file,status,error,kind,points,width,height,rule,threshold,passes,engine_slope,range_first,range_last,"
    "range_passes,range_eps_min,range_eps_max,range_slope,range_r2,range_slope_low,range_slope_high,"
    "offsets,range_fallback,range_fit_slope,dq,lacunarity,self_similar_base,self_similar_factor,"
    "range_median_slope";

/// What a measurement with overflowing passes says about them, for standard error and
/// the table: which passes, at which sides, and the first side that is large enough.
/// Empty when no pass overflows.
std::string overflowNote(const measure::Measurement& result);

/// For people: per input a heading, its passes and its two fits.
void writeTable(std::ostream& out, const measure::Measurement& result);
/// For people, after several inputs: one line per input with its points, the engine's
/// slope and the scaling range's slope, R2 and eps range (or its error).
void writeSummary(std::ostream& out, const std::vector<measure::Measurement>& results);
/// kCsvHeader and, for each of measure::estimators() in order, its five columns: NAME,
/// NAME_low, NAME_high, NAME_notes (empty where an input has no such estimate), NAME_drift.
std::string csvHeader();
/// RFC 4180 CSV: csvHeader(), then one row per input (writeCsvRow), LF line ends.
void writeCsvRow(std::ostream& out, const measure::Measurement& result);
/// The series header "file,pass,eps,N" and the rows of one input.
inline constexpr const char* kSeriesHeader = "file,pass,eps,N";
void writeSeriesRows(std::ostream& out, const measure::Measurement& result);
/// The version of the JSON document's layout, its "version" member. It grows when a member
/// is renamed or removed or changes its meaning; members added leave it as it is.
inline constexpr int kJsonVersion = 1;
/// One JSON document: {"version": kJsonVersion, "files": [ {...}, ... ]}, one file a line.
void writeJson(std::ostream& out, const std::vector<measure::Measurement>& results);

} // namespace boxdim
