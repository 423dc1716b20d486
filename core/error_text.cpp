/*
 * Turns errno values into French text followed by the errno's symbolic name, and builds the reason
 * shown for a short total.
 */
#include "core/error_text.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "text/text.h"

namespace sylke {
namespace {

const char* FrenchError(int error) {
    switch (error) {
        case EACCES:
            return "accès refusé";
        case EPERM:
            return "opération non permise";
        case EIO:
            return "erreur d'entrée-sortie";
        case ELOOP:
            return "trop de niveaux de liens symboliques";
        case ENAMETOOLONG:
            return "nom trop long";
        case EMFILE:
        case ENFILE:
            return "trop de fichiers ouverts";
        case ENOENT:
            return "introuvable";
        case ENOTDIR:
            return "n'est pas un dossier";
        case ENOMEM:
            return "mémoire insuffisante";
        case EOVERFLOW:
            return "taille impossible à compter";
        case ESTALE:
            return "partage réseau perdu";
        default:
            return nullptr;
    }
}

}  // namespace

std::string ErrorText(int error) {
    // Caught first: -1 is not an errno, so it gets fixed words.
    if (error == kVanishedDuringWalk) return "disparu pendant la vérification";
    const char* name = ::strerrorname_np(error);
    const char* french = FrenchError(error);
    std::string text =
        french != nullptr ? french : std::error_code(error, std::generic_category()).message();
    // The name is added only when strerrorname_np returns one; a value it does not know gets none.
    if (name != nullptr) text += std::string(" (") + name + ")";
    return text;
}

std::string ShortTotalReason(int error, std::int64_t entries) {
    // entries 0 means the whole folder failed.
    if (entries == 0 && error == EOVERFLOW) return "total trop grand : " + ErrorText(error);
    if (entries == 0 && error == kVanishedDuringWalk) return ErrorText(error);
    if (entries == 0) return "dossier illisible : " + ErrorText(error);
    // For example, 3 entries with EACCES give "3 entrées illisibles : accès refusé (EACCES)"; 1
    // entry takes the singular.
    return GroupDigits(std::to_string(entries)) +
           (entries == 1 ? " entrée illisible : " : " entrées illisibles : ") + ErrorText(error);
}

}  // namespace sylke
