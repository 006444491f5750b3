// SPDX-License-Identifier: GPL-2.0-or-later
// The JSON document: built as nlohmann::ordered_json (members in the order written), then
// laid out as boxdim has always written it.
#include <boxdim/report.h>

#include "writers.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace boxdim {

using measure::Estimate;
using measure::GeneralizedDimension;
using measure::LacunarityPoint;
using measure::Measurement;
using measure::PassCount;
using measure::RangeFit;
namespace {

using Json = nlohmann::ordered_json;

Json rangeJson(const Measurement& r) {
    if (!r.range) {
        return nullptr;
    }
    const RangeFit& f = *r.range;
    return {{"first", f.first},
            {"last", f.last},
            {"automatic", f.automatic},
            {"eps_min", r.passes[f.first].eps},
            {"eps_max", r.passes[f.last].eps},
            {"slope", f.slope},
            {"r2", f.r2},
            {"slope_low", f.slopeLow},
            {"slope_high", f.slopeHigh},
            {"fit_slope", f.fitSlope},
            {"median_slope", f.medianSlope}};
}

Json selfSimilarJson(const Measurement& r) {
    if (!r.selfSimilar) {
        return nullptr;
    }
    const measure::SelfSimilarity& s = *r.selfSimilar;
    return {{"base", s.base},
            {"factor", s.factor},
            {"dimension", s.dimension},
            {"eps_min", s.finestSide},
            {"eps_max", s.coarsestSide}};
}

Json passesJson(const Measurement& r) {
    Json passes = Json::array();
    for (const PassCount& pass : r.passes) {
        Json item = {{"eps", pass.eps}, {"N", pass.boxes}};
        if (r.offsets > 1) {
            item["mean_N"] = pass.meanBoxes;
        }
        passes.push_back(std::move(item));
    }
    return passes;
}

// The members after the range: self-similarity, offsets, and those present only when
// there is something to say.
void addEstimates(Json& file, const Measurement& r) {
    file["self_similar"] = selfSimilarJson(r);
    file["offsets"] = r.offsets;
    if (r.overflowPasses > 0) {
        // Only where it happens, so that every other document stays as it was.
        file["overflow_passes"] = r.overflowPasses;
    }
    if (!r.dimensions.empty()) {
        Json& dq = file["dq"] = Json::array();
        for (const GeneralizedDimension& d : r.dimensions) {
            dq.push_back({{"q", d.q}, {"D", d.dimension}});
        }
    }
    if (!r.lacunarity.empty()) {
        Json& lacunarity = file["lacunarity"] = Json::array();
        for (const LacunarityPoint& l : r.lacunarity) {
            lacunarity.push_back({{"r", l.size}, {"lambda", l.lambda}});
        }
    }
}

Json fileJson(const Measurement& r) {
    Json file = {{"file", r.file}, {"ok", r.ok}};
    if (!r.ok) {
        file["error"] = r.error;
        return file;
    }
    file["kind"] = r.depth > 0 ? "volume" : r.picture ? "picture" : "points";
    file["points"] = r.points;
    if (r.picture) {
        file["width"] = r.width;
        file["height"] = r.height;
        if (r.depth > 0) {
            file["depth"] = r.depth;
        }
        file["rule"] = r.rule;
        if (r.threshold > 0) {
            file["threshold"] = r.threshold;
        }
    } else {
        file["columns"] = r.columns;
    }
    file["engine_slope"] = r.engineSlope;
    file["range"] = rangeJson(r);
    addEstimates(file, r);
    file["passes"] = passesJson(r);
    if (!r.estimates.empty()) {
        // The estimators' results by name, after every other member.
        Json& estimates = file["estimates"] = Json::object();
        for (const Estimate& e : r.estimates) {
            estimates[e.name] = {
                {"value", e.value}, {"low", e.low}, {"high", e.high}, {"notes", e.notes}, {"drift", e.drift}};
        }
    }
    return file;
}

// One value in boxdim's layout: ", " between members and items, ": " after a key. A
// double is its shortest round-trip text (shortestNumber), and null when it is not
// finite, as JSON has no NaN or infinity; a string with invalid UTF-8 in it (a file
// name) has each bad byte replaced by U+FFFD rather than refused.
void writeValue(std::ostream& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out << '{';
        const char* separator = "";
        for (const auto& [key, member] : value.items()) {
            out << separator << Json(key).dump() << ": ";
            writeValue(out, member);
            separator = ", ";
        }
        out << '}';
        break;
    }
    case Json::value_t::array: {
        out << '[';
        const char* separator = "";
        for (const Json& item : value) {
            out << separator;
            writeValue(out, item);
            separator = ", ";
        }
        out << ']';
        break;
    }
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        out << (std::isfinite(number) ? shortestNumber(number) : "null");
        break;
    }
    default:
        out << value.dump(-1, ' ', false, Json::error_handler_t::replace);
        break;
    }
}

// The document: its members as writeValue lays them out, but each item of an array among
// them (each file) on a line of its own.
void writeDocument(std::ostream& out, const Json& document) {
    out << '{';
    const char* separator = "";
    for (const auto& [key, member] : document.items()) {
        out << separator << Json(key).dump() << ": ";
        separator = ", ";
        if (!member.is_array()) {
            writeValue(out, member);
            continue;
        }
        out << '[';
        const char* itemSeparator = "\n  ";
        for (const Json& item : member) {
            out << itemSeparator;
            writeValue(out, item);
            itemSeparator = ",\n  ";
        }
        out << "\n]";
    }
    out << "}\n";
}

class JsonWriter : public ResultWriter {
  public:
    void add(std::ostream& /*out*/, const Measurement& result) override { m_results.push_back(result); }
    void end(std::ostream& out) override { writeJson(out, m_results); }

  private:
    std::vector<Measurement> m_results;
};

} // namespace

void writeJson(std::ostream& out, const std::vector<Measurement>& results) {
    Json document = {{"version", kJsonVersion}, {"files", Json::array()}};
    Json& files = document["files"];
    for (const Measurement& r : results) {
        files.push_back(fileJson(r));
    }
    writeDocument(out, document);
}

std::unique_ptr<ResultWriter> makeJsonWriter() {
    return std::make_unique<JsonWriter>();
}

} // namespace boxdim
