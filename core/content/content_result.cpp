#include "core/content/content_result.h"

#include "core/error_text.h"

namespace sylke {

std::string FaultText(const ContentProblem& problem) {
    switch (problem.fault) {
        case ContentFault::ReadError:
            return "illisible : " + ErrorText(problem.error);
        case ContentFault::Shrank:
            return "raccourci pendant la lecture";
        case ContentFault::Grew:
            return "allongé pendant la lecture";
        case ContentFault::Vanished:
            return "disparu pendant la vérification";
        case ContentFault::NotAFile:
            return "n'est plus un fichier";
        case ContentFault::FolderUnread:
            return "dossier illisible : " + ErrorText(problem.error);
    }
    return "illisible";
}

std::string SliceText(const ContentResult& result) {
    std::string text =
        "tranche " + std::to_string(result.slice + 1) + " sur " + std::to_string(result.slices);
    if (result.sliceByDate) text += ", choisie d'après la date faute de pouvoir noter la rotation";
    return text;
}

std::string_view TopFolderOf(std::string_view relativePath) {
    const std::size_t slash = relativePath.find('/');
    return slash == std::string_view::npos ? std::string_view{} : relativePath.substr(0, slash);
}

}  // namespace sylke
