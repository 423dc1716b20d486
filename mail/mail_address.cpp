#include "mail/mail_address.h"

#include <algorithm>

namespace sylke {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool CanNameAnEnvelope(std::string_view address) {
    const std::size_t at = address.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 == address.size()) return false;
    return std::all_of(address.begin(), address.end(), [](char c) {
        return c > ' ' && c <= '~' && c != '<' && c != '>' && c != '(' && c != ')' && c != ',' &&
               c != ';' && c != '"';
    });
}

}  // namespace

std::optional<NamedAddress> SplitMailbox(std::string_view text) {
    text = Trim(text);
    const std::size_t open = text.find('<');
    if (open == std::string_view::npos) {
        if (text.find('>') != std::string_view::npos) return std::nullopt;
        return NamedAddress{{}, std::string(text)};
    }
    const std::size_t close = text.find('>', open);
    if (close != text.size() - 1 || text.find('<', open + 1) != std::string_view::npos ||
        text.substr(0, open).find('>') != std::string_view::npos) {
        return std::nullopt;
    }
    return NamedAddress{std::string(Trim(text.substr(0, open))),
                        std::string(Trim(text.substr(open + 1, close - open - 1)))};
}

std::optional<std::string> EnvelopeAddressIn(std::string_view text) {
    const std::optional<NamedAddress> parts = SplitMailbox(text);
    if (!parts || !CanNameAnEnvelope(parts->address)) return std::nullopt;
    return parts->address;
}

}  // namespace sylke
