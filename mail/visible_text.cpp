/*
 * Renders raw bytes for a terminal. ASCII controls become \n, \r, \t or \xHH, and well-formed
 * UTF-8 is kept except C1 controls. Every other byte becomes \xHH, judged by Utf8SequenceLength's
 * RFC 3629 check.
 */
#include "mail/visible_text.h"

namespace sylke {
namespace {

// Writes \x and two lowercase hex digits, high nibble first: 0x1B gives \x1b.
void AppendHexEscape(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Precondition: at < bytes.size(), since the lead byte is read unchecked. Leads 0x80 to 0xC1 and
// 0xF5 to 0xFF begin nothing, and a sequence cut off by the end of bytes also gives 0.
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
    // Only the second byte has a narrowed range: ED A0 80 is refused here because A0 exceeds 0x9F.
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
            // C1 controls (U+0080..U+009F) act on terminals as ESC sequences do.
            if (byte == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0) {
                // C1 controls are encoded C2 80 to C2 9F; both bytes are escaped, so C2 85 shows
                // as \xc2\x85.
                AppendHexEscape(out, byte);
                AppendHexEscape(out, static_cast<unsigned char>(bytes[at + 1]));
            } else {
                out.append(bytes.substr(at, length));
            }
            at += length;
            // at has already passed the whole sequence, so the shared ++at below must be skipped.
            continue;
        } else {
            AppendHexEscape(out, byte);
        }
        ++at;
    }
    return out;
}

}  // namespace sylke
