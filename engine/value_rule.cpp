#include "engine/value_rule.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace engine {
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

double readValue(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();

    while (p != end && isSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }

    // Mantissa: digits with at most one decimal mark, at least one digit in all.
    const char* const mantissa = p;
    uint64_t integer = 0;
    int digitCount = 0;
    const char* mark = nullptr;
    for (; p != end; ++p) {
        const char c = *p;
        if (isDigit(c)) {
            integer = integer * 10 + static_cast<uint64_t>(c - '0');
            ++digitCount;
        } else if ((c == '.' || c == ',') && mark == nullptr) {
            mark = p;
        } else {
            break;
        }
    }
    if (digitCount == 0) {
        return 0.0;
    }
    const char* const mantissaEnd = p;

    // Exponent: a letter, an optional sign and at least one digit; otherwise not part of it.
    const char* exponentEnd = mantissaEnd;
    if (p != end && (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D')) {
        const char* q = p + 1;
        if (q != end && (*q == '+' || *q == '-')) {
            ++q;
        }
        if (q != end && isDigit(*q)) {
            while (q != end && isDigit(*q)) {
                ++q;
            }
            exponentEnd = q;
        }
    }

    double value = 0.0;
    if (mark == nullptr && exponentEnd == mantissaEnd && digitCount <= 15) {
        // Whole numbers below 10^15 are exact doubles: the common case of pixel files.
        value = static_cast<double>(integer);
    } else {
        const bool plain = (mark == nullptr || *mark == '.') &&
                           (exponentEnd == mantissaEnd || (*mantissaEnd == 'e' || *mantissaEnd == 'E'));
        if (plain) {
            value = convertPlain(mantissa, exponentEnd);
        } else {
            std::string copy(mantissa, exponentEnd);
            for (char& c : copy) {
                if (c == ',') {
                    c = '.';
                } else if (c == 'd' || c == 'D') {
                    c = 'e';
                }
            }
            value = convertPlain(copy.data(), copy.data() + copy.size());
        }
    }
    return negative ? -value : value;
}

} // namespace engine
