#pragma once

#include <string>

#include "mail/mail_address.h"

namespace sylke {

// One recipient: the checked mailbox that the header names and RCPT TO addresses.
class CMailRecipient {
  public:
    CMailRecipient() = default;
    explicit CMailRecipient(MailAddress mailbox) : m_mailbox(std::move(mailbox)) {}

    const MailAddress& GetMailbox() const { return m_mailbox; }
    // The address as "RCPT TO:" names it, without its angle brackets.
    std::string GetAddress() const { return m_mailbox.Address(); }

  private:
    MailAddress m_mailbox;
};

}  // namespace sylke
