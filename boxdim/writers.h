// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The forms boxdim writes its results in, behind one interface, and the list of them that
// the command line takes its options from. A new form is a ResultWriter in a source of its
// own, a factory declared and a row in kOutputForms below; its flag, its help line and its
// place in the usage line follow from that row.

#include <measure/measurement.h>

#include <memory>
#include <ostream>
#include <span>

namespace boxdim {

/// Writes the results of one run. The run calls begin once, add for each input in the
/// order given (as soon as it is measured, failed ones too), then end; it flushes the
/// stream and checks it for errors itself. A writer may write nothing until end.
class ResultWriter {
  public:
    virtual ~ResultWriter() = default;
    /// Before the first input: a header.
    virtual void begin(std::ostream& /*out*/) {}
    virtual void add(std::ostream& out, const measure::Measurement& result) = 0;
    /// After the last input: a summary, or a document that needs every input.
    virtual void end(std::ostream& /*out*/) {}
};

std::unique_ptr<ResultWriter> makeTableWriter();
std::unique_ptr<ResultWriter> makeCsvWriter();
std::unique_ptr<ResultWriter> makeJsonWriter();
/// The passes in long form, for --series.
std::unique_ptr<ResultWriter> makeSeriesWriter();

struct OutputForm {
    const char* flag; ///< the option that chooses it; nullptr for the default
    const char* help; ///< the option's line in --help
    std::unique_ptr<ResultWriter> (*make)();
};

/// The forms of standard output, the default first; the flags exclude one another.
inline constexpr OutputForm kOutputForms[] = {
    {nullptr, "", makeTableWriter},
    {"--csv", "one CSV row per file", makeCsvWriter},
    {"--json", "one JSON document", makeJsonWriter},
};

} // namespace boxdim
