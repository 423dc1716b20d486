/*
 * Encodes a body as quoted-printable and dot-stuffs a finished message for DATA.
 * EncodeQuotedPrintable cuts the text at LF, drops a CR just before it, and lets EncodeLine write
 * each line with soft breaks and CR LF between lines.
 */
#include "mail/quoted_printable.h"

namespace sylke {

namespace {

void AppendEscape(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '=';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

void EncodeLine(std::string_view line, std::string& out) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool lastOfLine = i + 1 == line.size();
        const bool blank = byte == ' ' || byte == '\t';
        // A blank is literal unless it is the line's last byte, where it becomes "=20" or "=09".
        const bool literal = (byte >= 33 && byte <= 126 && byte != '=') || (blank && !lastOfLine);
        const std::size_t width = literal ? 1 : 3;
        // Room is kept for the "=" of a soft break, unless this is the line's last piece.
        const std::size_t limit = lastOfLine ? kMaxEncodedLineLength : kMaxEncodedLineLength - 1;
        // Example: 80 "a" give 75 and "=" on the first line, then 5; a line of exactly 76 fits
        // whole, as its last byte may use column 76.
        if (column + width > limit) {
            out += "=\r\n";
            column = 0;
        }
        if (literal) {
            out += static_cast<char>(byte);
        } else {
            AppendEscape(out, byte);
        }
        column += width;
    }
}

}  // namespace

std::string EncodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a CR right before LF is dropped; any other CR is encoded as "=0D".
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        EncodeLine(line, out);
        if (end == std::string_view::npos) {
            break;
        }
        out += "\r\n";
        text.remove_prefix(end + 1);
    }
    return out;
}

std::string DotStuff(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (const char c : text) {
        // The text's first byte also counts as a line start.
        if (lineStart && c == '.') {
            out += '.';
        }
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

}  // namespace sylke
