#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sylke {

struct NamedAddress {
    std::string name;
    std::string address;
};

// "Name <addr>", "<addr>" or "addr": the parts, blanks around them dropped. None when the
// angle brackets are not a single pair closing the text.
std::optional<NamedAddress> SplitMailbox(std::string_view text);

// The address a mailbox text holds, when it holds one that can name an envelope: an "@",
// printable ASCII, no blank. None for a plain name such as "Sauvegardes".
std::optional<std::string> EnvelopeAddressIn(std::string_view text);

}  // namespace sylke
