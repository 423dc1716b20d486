/*
 * Formats and parses the short texts of a listing and its failure messages: grouped digits, sizes
 * in whole kibibytes, elapsed time, local time, and captions naming a source unit and a line.
 * SizeText builds on GroupDigits, and ParseSizeText reads such grouped text back into a signed
 * number. FormatLocalTime depends on the process time zone through localtime_r.
 */
#include "text/text.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

namespace sylke {

std::string GroupDigits(std::string_view number) {
    const std::size_t len = number.size();
    if (len == 0) return {};
    // The output size is every character plus one separator per group after the first. For 4
    // characters that is 4 + 3 / 3 = 5, as in "1 234". The string is filled from its right end
    // backward.
    std::string out(len + (len - 1) / 3, ' ');
    std::size_t o = out.size();
    for (std::size_t i = 1; i <= len; ++i) {
        // A separator goes before the fourth, seventh and every later third character counted from
        // the right.
        if (i > 1 && i % 3 == 1) out[--o] = ' ';
        out[--o] = number[len - i];
    }
    return out;
}

std::string SizeText(std::int64_t bytes) {
    const std::int64_t units = bytes / 1024;
    // Printed unsigned, as the listing always was; a negative total cannot come from the walk.
    return GroupDigits(std::to_string(static_cast<std::uint64_t>(units)));
}

namespace {
void AppendTwoDigits(std::string& out, std::int64_t value) {
    std::array<char, 24> buf{};
    // "%02lld" pads to at least two digits but never shortens a larger value.
    const int n = std::snprintf(buf.data(), buf.size(), "%02lld", static_cast<long long>(value));
    out.append(buf.data(), static_cast<std::size_t>(n));
}
}  // namespace

std::string FormatElapsed(std::int64_t seconds, std::string_view format) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (++i == format.size()) break;  // a trailing percent sign ends the text
        const std::int64_t days = seconds / 86400;
        switch (format[i]) {
            case 'D':
                out += std::to_string(days);
                break;
            case 'H':
                // Each field is the remainder within the next larger unit: for 90000 seconds,
                // hours are 25 - 1 * 24 = 1.
                AppendTwoDigits(out, seconds / 3600 - days * 24);
                break;
            case 'M':
                AppendTwoDigits(out, seconds / 60 - (seconds / 3600) * 60);
                break;
            case 'S':
                AppendTwoDigits(out, seconds - (seconds / 60) * 60);
                break;
            case '%':
                out += '%';
                break;
            default:
                break;
        }
    }
    return out;
}

std::string FormatLocalTime(std::time_t when, const char* format) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return {};
    std::array<char, 128> buf{};
    // strftime returns 0 when the result and its terminator exceed 128 bytes. In that case, as
    // with an empty result, the string is empty.
    const std::size_t n = std::strftime(buf.data(), buf.size(), format, &local);
    return std::string(buf.data(), n);
}

std::string ErrorCaption(int line) {
    return "Fichier : " + std::string(kFctFileName) + " Ligne : " + std::to_string(line);
}

std::string ErrorCaptionWithItem(int line, std::string_view item) {
    return ErrorCaption(line) + " ==>" + std::string(item);
}

std::string ErrorCaptionWithRecipient(int line, std::string_view address) {
    return ErrorCaption(line) + " | " + std::string(address) + " ";
}

std::int64_t ParseSizeText(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != ' ') digits += c;
    std::size_t i = 0;
    while (i < digits.size() && (digits[i] == '\t' || digits[i] == '\n' || digits[i] == '\v' ||
                                 digits[i] == '\f' || digits[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
    // Accumulate negatively so that the most negative value reads whole; saturate like strtoll.
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        if (overflow) continue;
        std::int64_t next = 0;
        // value holds minus the number read so far: "+12" goes 0, -1, -12 and is negated at the
        // end. After an overflow, the remaining digits are still consumed but ignored.
        overflow = __builtin_mul_overflow(value, 10, &next) ||
                   __builtin_sub_overflow(next, digits[i] - '0', &value);
    }
    if (overflow)
        return negative ? std::numeric_limits<std::int64_t>::min()
                        : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    // A positive text that lands exactly on the minimum, such as 9223372036854775808, cannot be
    // negated, so it saturates to the maximum.
    return value == std::numeric_limits<std::int64_t>::min()
               ? std::numeric_limits<std::int64_t>::max()
               : -value;
}

std::string LastPathPart(std::string_view path) {
    // Without a slash the whole path is returned, and a trailing slash gives an empty name.
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace sylke
