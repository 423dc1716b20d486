/*
 * Turns a content problem into the report's French words. Only read errors and unreadable folders
 * add the system's errno message.
 */
#include "core/content_result.h"

#include <cstring>

namespace sylke {

std::string FaultText(const ContentProblem& problem) {
    switch (problem.fault) {
        case ContentFault::ReadError:
            return std::string("illisible (") + std::strerror(problem.error) + ")";
        case ContentFault::Shrank: return "raccourci pendant la lecture";
        case ContentFault::Grew: return "allongé pendant la lecture";
        case ContentFault::Vanished: return "disparu pendant la vérification";
        case ContentFault::NotAFile: return "n'est plus un fichier";
        case ContentFault::FolderUnread:
            return std::string("dossier illisible (") + std::strerror(problem.error) + ")";
    }
    // Reached only when the fault holds a value none of the cases above names.
    return "illisible";
}

}  // namespace sylke
