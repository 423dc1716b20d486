#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sylke {

// One recipient, held as the text a header line shows: display name, "<", address, ">".
class CMailRecipient {
  public:
    CMailRecipient() = default;
    CMailRecipient(std::string_view address, std::string_view name);

    // Stores a copy of a non-empty text; an empty text leaves the entry unchanged.
    void SetText(std::string_view text);
    const std::optional<std::string>& GetText() const { return m_text; }

    // The address as "RCPT TO:" names it, without its angle brackets. Taken after the
    // last "<", so that a display name holding "<" cannot change where the mail goes.
    std::string GetAddress() const;

  private:
    std::optional<std::string> m_text;
};

}  // namespace sylke
