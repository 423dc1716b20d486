/*
 * Keeps a recipient as one text of the form name<address> and recovers the bare address from it.
 * An empty text leaves whatever was stored before, so an unset text yields an empty address.
 */
#include "mail/CMailRecipient.h"

namespace sylke {

CMailRecipient::CMailRecipient(std::string_view address, std::string_view name) {
    std::string text;
    text.reserve(name.size() + address.size() + 2);
    text.append(name).append("<").append(address).append(">");
    SetText(text);
}

void CMailRecipient::SetText(std::string_view text) {
    if (!text.empty()) {
        m_text = std::string(text);
    }
}

std::string CMailRecipient::GetAddress() const {
    if (!m_text) {
        return {};
    }
    std::string_view text = *m_text;
    // The last '<' is used, so "Ann<a@b>" gives "a@b". Text with no '<' is returned whole, minus a
    // trailing '>'.
    const std::size_t open = text.rfind('<');
    if (open != std::string_view::npos) {
        text.remove_prefix(open + 1);
    }
    if (!text.empty() && text.back() == '>') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

}  // namespace sylke
