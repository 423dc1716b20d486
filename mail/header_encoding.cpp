#include "mail/header_encoding.h"

#include "mail/base64.h"

namespace sylke {

namespace {

constexpr std::string_view kWordStart = "=?UTF-8?B?";
constexpr std::string_view kWordEnd = "?=";
// Whole groups of three bytes fit in what the delimiters leave.
constexpr std::size_t kBytesPerWord =
    (kMaxEncodedWordLength - kWordStart.size() - kWordEnd.size()) / 4 * 3;

bool IsPlainAscii(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 32 && byte != '\t') || byte > 126) return false;
    }
    return true;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string EncodeHeaderText(std::string_view text) {
    if (IsPlainAscii(text)) return std::string(text);
    std::string out;
    while (!text.empty()) {
        std::size_t take = std::min(text.size(), kBytesPerWord);
        // A character is never split between two words; a broken sequence may be.
        for (std::size_t back = 0; take < text.size() && back < 3 && IsContinuation(text[take]);
             ++back) {
            --take;
        }
        if (take == 0) take = std::min(text.size(), kBytesPerWord);
        if (!out.empty()) out += "\r\n ";
        out.append(kWordStart).append(EncodeBase64(text.substr(0, take))).append(kWordEnd);
        text.remove_prefix(take);
    }
    return out;
}

std::string EncodeMailboxText(std::string_view text) {
    if (IsPlainAscii(text)) return std::string(text);
    const std::size_t open = text.rfind('<');
    if (open == std::string_view::npos || !IsPlainAscii(text.substr(open))) {
        return EncodeHeaderText(text);
    }
    const std::string_view name = Trim(text.substr(0, open));
    return EncodeHeaderText(name) + " " + std::string(text.substr(open));
}

}  // namespace sylke
