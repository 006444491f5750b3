// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reading one field of a point file in place: the reader's inner loop.

#include <measure/value_rule.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace measure::detail {

inline constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

inline constexpr uint64_t kWholePowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

inline bool isDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

inline bool endsField(char c) {
    return c == '\t' || c == '\n';
}

// magnitude with its sign bit set when negative: no branch on a sign that random data
// flips at every field.
inline double withSign(double magnitude, bool negative) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) |
                                 (static_cast<uint64_t>(negative) << 63));
}

inline uint64_t load8(const char* p) {
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// One bit (the byte's top bit) for each byte of a little-endian word that is not an
// ASCII digit. Each byte is tested on its own: no carry crosses into the next byte.
inline uint64_t nonDigitBytes(uint64_t word) {
    constexpr uint64_t kHigh = 0x8080808080808080;
    const uint64_t t = word ^ 0x3030303030303030; // digits become 0..9
    return (((t & ~kHigh) + 0x7676767676767676) | t) & kHigh;
}

// The number written by the first count (1 to 8) bytes of word, all digits. The digits
// move to the top of the word, so the bytes below them read as leading zeros; a borrow
// from the bytes after them only runs further up and is shifted out.
inline uint64_t digitsValue(uint64_t word, unsigned count) {
    uint64_t v = (word - 0x3030303030303030) << (8 * (8 - count));
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FF) * 0x000F424000000064) +
            (((v >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >>
           32;
}

// A field of up to 7 whole digits, or of up to 7 whole and 7 decimal digits, read eight bytes
// at a time from q (after the sign), where sixteen bytes can be read: the end of the field,
// with value set, or nullptr for any other field.
[[gnu::always_inline]] inline const char* readShortField(const char* q, bool negative, double& value) {
    const uint64_t head = load8(q);
    const uint64_t headMask = nonDigitBytes(head);
    if (headMask == 0) {
        return nullptr;
    }
    const auto whole = static_cast<unsigned>(__builtin_ctzll(headMask)) / 8;
    const char stop = q[whole];
    const uint64_t wholeValue = whole == 0 ? 0 : digitsValue(head, whole);
    if (endsField(stop) && whole != 0) {
        value = withSign(static_cast<double>(wholeValue), negative);
        return q + whole;
    }
    if (stop != '.' && stop != ',') {
        return nullptr;
    }
    const char* const fraction = q + whole + 1;
    const uint64_t tail = load8(fraction);
    const uint64_t tailMask = nonDigitBytes(tail);
    const auto digits = static_cast<unsigned>(__builtin_ctzll(tailMask | (uint64_t{1} << 63))) / 8;
    if (tailMask != 0 && endsField(fraction[digits]) && whole + digits != 0) {
        const uint64_t all =
            wholeValue * kWholePowersOfTen[digits] + (digits == 0 ? 0 : digitsValue(tail, digits));
        value = withSign(static_cast<double>(all) / kPowersOfTen[digits], negative);
        return fraction + digits;
    }
    return nullptr;
}

// The same byte by byte, for longer digit strings and fields near the end of the text; any
// field that is not a plain decimal of up to 15 digits goes through the value rule.
inline const char* readLongField(const char* p, const char* q, bool negative, double& value) {
    const char* const digitsStart = q;
    uint64_t digits = 0; // wraps for long digit strings, which take the value rule
    while (isDigit(*q)) {
        digits = digits * 10 + static_cast<uint64_t>(*q - '0');
        ++q;
    }
    const auto wholeDigits = static_cast<size_t>(q - digitsStart);
    if (endsField(*q) && wholeDigits - 1 < 15) {
        value = negative ? -static_cast<double>(digits) : static_cast<double>(digits);
        return q;
    }
    if (*q == '.' || *q == ',') {
        const char* const fractionStart = ++q;
        while (isDigit(*q)) {
            digits = digits * 10 + static_cast<uint64_t>(*q - '0');
            ++q;
        }
        const auto fractionDigits = static_cast<size_t>(q - fractionStart);
        if (endsField(*q) && wholeDigits + fractionDigits - 1 < 15) {
            const double magnitude = static_cast<double>(digits) / kPowersOfTen[fractionDigits];
            value = negative ? -magnitude : magnitude;
            return q;
        }
    }
    while (!endsField(*q)) {
        ++q;
    }
    value = readValue(std::string_view(p, static_cast<size_t>(q - p)));
    return q;
}

// Reads one field that starts at p, in text where an LF comes before limit, and returns
// the TAB or LF that ends it. Plain decimals of up to 15 digits, the usual field, are
// read in place: such a digit string is an exact double, and so is a power of ten up to
// 10^15, so one division gives the correctly rounded value, the value rule's. Anything
// else goes through the value rule.
inline const char* readField(const char* p, const char* limit, double& value) {
    const bool negative = *p == '-';
    const char* q = p + (negative ? 1 : 0);
    if (limit - q >= 16) {
        if (const char* end = readShortField(q, negative, value)) {
            return end;
        }
    }
    return readLongField(p, q, negative, value);
}

} // namespace measure::detail
