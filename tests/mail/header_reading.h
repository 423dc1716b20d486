#pragma once
// A mail reader's side of the header fields, written apart from the mail code so that a test
// reading the encoder's output back does not share the encoder's faults. Used by the mail
// tests and the header fuzz target.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/visible_text.h"

namespace sylke::testing_support {

// Base64 (RFC 4648) up to its padding; nothing when a character lies outside the alphabet.
inline std::optional<std::string> DecodeBase64(std::string_view text) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const std::size_t value = alphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The text of an encoded-word of kind 'B' or 'Q' (RFC 2047 4.1, 4.2), decoded; nothing when
// it cannot be: a character outside base64, an "=XX" escape cut short or not hexadecimal.
inline std::optional<std::string> DecodeEncodedText(char kind, std::string_view text) {
    if (kind == 'B') return DecodeBase64(text);
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            out += ' ';
        } else if (text[i] == '=') {
            if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0)
                return std::nullopt;
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// What a reader shows of a name or a subject: control characters and bytes that are not
// UTF-8 escaped, as the program escapes them before they go out.
inline std::string Shown(std::string_view text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at);
        const auto byte = static_cast<unsigned char>(text[at]);
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            shown += VisibleText(text.substr(at, 1));
            ++at;
        } else {
            shown.append(text.substr(at, length));
            at += length;
        }
    }
    return shown;
}

}  // namespace sylke::testing_support
