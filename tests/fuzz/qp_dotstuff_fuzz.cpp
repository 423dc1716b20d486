// The body's transfer encoding: quoted-printable decodes back to the text (line ends made
// CR LF), no encoded line passes 76, only 7-bit printable bytes go out; dot-stuffing leaves
// no line that is a lone "." and comes undone by dropping one leading dot per line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "mail/quoted_printable.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RFC 2045 6.7, strictly: "=XX" in capitals, "=" CR LF a soft break.
std::string DecodeQuotedPrintable(const std::string& encoded) {
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '=') {
            decoded += encoded[i];
            continue;
        }
        if (encoded.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
            continue;
        }
        FUZZ_CHECK(i + 2 < encoded.size(), "an escape is whole");
        const int high = HexValue(encoded[i + 1]);
        const int low = HexValue(encoded[i + 2]);
        FUZZ_CHECK(high >= 0 && low >= 0, "an escape is two capital hex digits");
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// The text as the encoder reads it: "\n" and "\r\n" are line breaks, made CR LF.
std::string WithCrLf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const std::string encoded = sylke::EncodeQuotedPrintable(text);
    std::size_t start = 0;
    for (std::size_t end; start <= encoded.size(); start = end + 2) {
        end = encoded.find("\r\n", start);
        if (end == std::string::npos) end = encoded.size();
        const std::string_view line(encoded.data() + start, end - start);
        FUZZ_CHECK(line.size() <= sylke::kMaxEncodedLineLength, "no line past 76");
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(byte == '\t' || (byte >= 32 && byte <= 126), "7-bit printable");
        }
        if (!line.empty()) {
            FUZZ_CHECK(line.back() != ' ' && line.back() != '\t', "no blank ends a line");
        }
        if (end == encoded.size()) break;
    }
    FUZZ_CHECK(DecodeQuotedPrintable(encoded) == WithCrLf(text), "decodes back");

    const std::string stuffed = sylke::DotStuff(encoded + "\r\n");
    std::string unstuffed;
    start = 0;
    for (std::size_t end; (end = stuffed.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        std::string_view line(stuffed.data() + start, end - start);
        FUZZ_CHECK(line != ".", "no lone dot ends the data early");
        if (line.starts_with(".")) {
            FUZZ_CHECK(line.starts_with(".."), "a leading dot is doubled");
            line.remove_prefix(1);
        }
        unstuffed.append(line).append("\r\n");
    }
    FUZZ_CHECK(unstuffed == encoded + "\r\n", "dot-stuffing comes undone");
    return 0;
}
