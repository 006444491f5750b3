// SPDX-License-Identifier: GPL-2.0-or-later
#include <frontend/epsilon.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace frontend {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// strtod follows LC_NUMERIC, which a Qt application sets from the user's
// environment; the normalized text always uses a full stop, so convert it
// under the "C" locale.
double toDoubleC(const std::string& text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(text.c_str(), nullptr, cLocale);
}

} // namespace

std::optional<double> parseEpsilon(std::string_view text, std::string_view decimalSeparator) {
    if (decimalSeparator.empty()) {
        decimalSeparator = ".";
    }
    std::size_t pos = 0;
    while (pos < text.size() && isBlank(text[pos])) {
        ++pos;
    }
    std::size_t end = text.size();
    while (end > pos && isBlank(text[end - 1])) {
        --end;
    }
    const std::string_view body = text.substr(pos, end - pos);

    // The normalized number that strtod reads: ASCII, full stop as point.
    std::string normalized;
    std::size_t i = 0;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
        normalized += body[i++];
    }
    std::size_t digits = 0;
    while (i < body.size() && isDigit(body[i])) {
        normalized += body[i++];
        ++digits;
    }
    if (body.substr(i).starts_with(decimalSeparator)) {
        i += decimalSeparator.size();
        normalized += '.';
        while (i < body.size() && isDigit(body[i])) {
            normalized += body[i++];
            ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        normalized += body[i++];
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            normalized += body[i++];
        }
        std::size_t exponentDigits = 0;
        while (i < body.size() && isDigit(body[i])) {
            normalized += body[i++];
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return std::nullopt;
        }
    }
    if (i != body.size()) {
        return std::nullopt;
    }
    return toDoubleC(normalized);
}

} // namespace frontend
