#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_address.h"

namespace sylke {

// An encoded-word holds at most this, delimiters included (RFC 2047 2).
inline constexpr std::size_t kMaxEncodedWordLength = 75;
// Lines are folded before they pass this (RFC 2047 2 asks it of lines with encoded-words,
// RFC 5322 2.1.1 asks 78 of all).
inline constexpr std::size_t kFoldedLineLength = 76;
// No header line ever passes this (RFC 5322 2.1.1), CR LF not counted.
inline constexpr std::size_t kMaxHeaderLineLength = 998;

// The pieces of a header value, to be joined by one blank each; a field folds only
// between two pieces. Every piece fits on a folded line after any field name of up to
// 11 characters, except an address that is longer by itself (never past 998 octets).

// Unstructured text (Subject, X-Mailer): its words as they are when it is printable ASCII
// with short words, otherwise UTF-8 encoded-words of whole characters. Text that merely
// looks like an encoded-word is encoded too, so that a reader shows it as written.
std::vector<std::string> UnstructuredWords(std::string_view text);

// A display name: atoms as they are, a quoted-string when it holds specials, encoded-words
// when it holds non-ASCII, control characters, something like an encoded-word or a word
// too long for a line.
std::vector<std::string> PhraseWords(std::string_view name);

// A mailbox: its display name, then "<local@domain>".
std::vector<std::string> MailboxWords(const MailAddress& mailbox);

// "Name: value\r\n", the value's pieces joined by blanks and folded before a line would
// pass kFoldedLineLength.
std::string FoldField(std::string_view name, const std::vector<std::string>& words);

}  // namespace sylke
