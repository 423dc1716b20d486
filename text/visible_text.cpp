#include "text/visible_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace sylke {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

void AppendHexEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

// \u and four hex digits, or \U and eight past the first plane, as C and Python write them.
void AppendCodePointEscape(std::string& out, char32_t code) {
    const int digits = code > 0xFFFF ? 8 : 4;
    out += digits == 8 ? "\\U" : "\\u";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kDigits[(code >> shift) & 0xF];
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

struct CodeRange {
    char32_t first, last;
};

// Format characters (Unicode category Cf) and the line and paragraph separators (Zl, Zp):
// invisible, yet they end a line for some readers or turn the text after them around (U+202E
// shows "exe.txt" as "txt.exe"). Unicode 15.
constexpr std::array<CodeRange, 21> kInvisible{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool IsInvisible(char32_t code) {
    const auto after = std::upper_bound(kInvisible.begin(), kInvisible.end(), code,
                                        [](char32_t c, const CodeRange& r) { return c < r.first; });
    return after != kInvisible.begin() && code <= std::prev(after)->last;
}

// The code point of a well-formed UTF-8 sequence.
char32_t Decode(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = byte(0) & kLeadBits[sequence.size()];
    for (std::size_t i = 1; i < sequence.size(); ++i) code = (code << 6) | (byte(i) & 0x3F);
    return code;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const std::size_t left = bytes.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    // Second-byte ranges of RFC 3629 exclude overlong forms, surrogates and code points past
    // U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!IsContinuation(byte(i))) return 0;
    }
    return length;
}

std::string VisibleText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            AppendHexEscape(out, byte);
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (const std::size_t length = Utf8SequenceLength(bytes, at); length != 0) {
            const std::string_view sequence = bytes.substr(at, length);
            const char32_t code = Decode(sequence);
            // C1 controls (U+0080..U+009F) act on terminals as ESC sequences do.
            if (code < 0xA0) {
                AppendHexEscape(out, byte);
                AppendHexEscape(out, static_cast<unsigned char>(bytes[at + 1]));
            } else if (IsInvisible(code)) {
                AppendCodePointEscape(out, code);
            } else {
                out.append(sequence);
            }
            at += length;
            continue;
        } else {
            AppendHexEscape(out, byte);
        }
        ++at;
    }
    return out;
}

}  // namespace sylke
