#pragma once

#include <string>

#include "mail/mail_address.h"

namespace sylke {

// One recipient: the checked mailbox that the header names and RCPT TO addresses.
class CMailRecipient {
  public:
    CMailRecipient() = default;
    explicit CMailRecipient(MailAddress mailbox) : mailbox_(std::move(mailbox)) {}

    const MailAddress& GetMailbox() const { return mailbox_; }
    // The address as "RCPT TO:" names it, without its angle brackets.
    std::string GetAddress() const { return mailbox_.Address(); }

  private:
    MailAddress mailbox_;
};

}  // namespace sylke
