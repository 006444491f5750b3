// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/value_rule.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace measure {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// Converts "digits[.digits][e[sign]digits]" (no sign, "." as the mark) to the nearest double.
double convertPlain(const char* begin, const char* end) {
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone when it over- or underflows; strtod gives
        // HUGE_VAL or a value rounded toward zero, as the rule wants (the programs never
        // change the C locale, so its decimal mark is ".").
        const std::string copy(begin, end);
        return std::strtod(copy.c_str(), nullptr);
    }
    (void)ptr;
    return value;
}

} // namespace

namespace {

// The parts of a number found at the start of a text.
struct NumberText {
    bool negative = false;
    const char* mantissa = nullptr; // digits with at most one decimal mark
    const char* mantissaEnd = nullptr;
    const char* mark = nullptr;        // the decimal mark, if any
    const char* exponentEnd = nullptr; // mantissaEnd when there is no exponent
    uint64_t integer = 0;              // the digits as a whole number (wraps for long ones)
    int digitCount = 0;
};

// Leading blanks, a sign, then digits with at most one decimal mark.
const char* scanMantissa(const char* p, const char* end, NumberText& number) {
    while (p != end && isSpace(*p)) {
        ++p;
    }
    if (p != end && (*p == '+' || *p == '-')) {
        number.negative = *p == '-';
        ++p;
    }
    number.mantissa = p;
    for (; p != end; ++p) {
        const char c = *p;
        if (isDigit(c)) {
            number.integer = number.integer * 10 + static_cast<uint64_t>(c - '0');
            ++number.digitCount;
        } else if ((c == '.' || c == ',') && number.mark == nullptr) {
            number.mark = p;
        } else {
            break;
        }
    }
    number.mantissaEnd = p;
    return p;
}

// Exponent: a letter, an optional sign and at least one digit; otherwise not part of it.
const char* scanExponent(const char* p, const char* end) {
    if (p == end || (*p != 'e' && *p != 'E' && *p != 'd' && *p != 'D')) {
        return p;
    }
    const char* q = p + 1;
    if (q != end && (*q == '+' || *q == '-')) {
        ++q;
    }
    if (q == end || !isDigit(*q)) {
        return p;
    }
    while (q != end && isDigit(*q)) {
        ++q;
    }
    return q;
}

// The magnitude of a scanned number with at least one digit.
double magnitudeOf(const NumberText& number) {
    if (number.mark == nullptr && number.exponentEnd == number.mantissaEnd && number.digitCount <= 15) {
        // Whole numbers below 10^15 are exact doubles: the common case of pixel files.
        return static_cast<double>(number.integer);
    }
    const bool plain = (number.mark == nullptr || *number.mark == '.') &&
                       (number.exponentEnd == number.mantissaEnd ||
                        (*number.mantissaEnd == 'e' || *number.mantissaEnd == 'E'));
    if (plain) {
        return convertPlain(number.mantissa, number.exponentEnd);
    }
    std::string copy(number.mantissa, number.exponentEnd);
    for (char& c : copy) {
        if (c == ',') {
            c = '.';
        } else if (c == 'd' || c == 'D') {
            c = 'e';
        }
    }
    return convertPlain(copy.data(), copy.data() + copy.size());
}

} // namespace

double readValue(std::string_view text) {
    const char* const end = text.data() + text.size();
    NumberText number;
    const char* p = scanMantissa(text.data(), end, number);
    if (number.digitCount == 0) {
        return 0.0;
    }
    number.exponentEnd = scanExponent(p, end);
    const double value = magnitudeOf(number);
    return number.negative ? -value : value;
}

} // namespace measure
