#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sylke {

// RFC 5321 4.5.3.1: the longest local part and domain a server must take.
inline constexpr std::size_t kMaxLocalPartLength = 64;
inline constexpr std::size_t kMaxDomainLength = 255;

// One mailbox as the settings write it ("Name <local@domain>", "<addr>" or "addr"), checked:
// the domain already in its ASCII form (an internationalised one through IDNA 2008), the
// local part as typed (UTF-8 allowed, which then needs SMTPUTF8).
struct MailAddress {
    std::string name;    // the display name, unquoted; empty when none
    std::string local;   // the local part, unquoted
    std::string domain;  // ASCII: LDH labels, or an address literal "[...]"

    // "local@domain" as the envelope and the header carry it.
    std::string Address() const;
    // True when the local part holds a byte past ASCII: only SMTPUTF8 can carry it.
    bool NeedsUtf8() const;
    bool operator==(const MailAddress&) const = default;
};

// A mailbox, or why the text is not one, in words for the user.
struct ParsedMailbox {
    std::optional<MailAddress> mailbox;
    std::string error;
};
ParsedMailbox ParseMailbox(std::string_view text);

// Mailboxes separated by "," or ";" (outside quotes and angle brackets). A piece without
// an "@" is the start of a display name ("Dupont, Jean <jean@example.fr>"). Empty pieces
// are skipped. On the first piece that is not a mailbox: no list, and why.
struct ParsedMailboxList {
    std::vector<MailAddress> mailboxes;
    std::string error;
};
ParsedMailboxList ParseMailboxList(std::string_view text);

}  // namespace sylke
