#include "core/content/content_scan.h"

#include <chrono>

#include "core/content/content_check.h"
#include "core/content/content_slice.h"
#include "core/report/verdict.h"
#include "text/text.h"

namespace sylke {

std::optional<ContentResult> RunContentCheck(WorkerEvents& events, const ContentSettings& settings,
                                             const ScanResult& listed,
                                             const std::vector<ReportRow>& rows,
                                             std::stop_token stop) {
    if (settings.slices == 0 || !listed.sourceRoot.listed || !listed.mirrorRoot.listed)
        return std::nullopt;
    ContentRequest request;
    request.sourceRoot = listed.sourceRoot.path;
    request.mirrorRoot = listed.mirrorRoot.path;
    for (const ReportRow& row : rows) {
        if (row.kind != RowKind::Paired || row.HasUnfollowedLink()) continue;
        request.folders.push_back(LastPathPart(row.sourceText));
    }
    request.rootFiles = true;
    request.slices = settings.slices;
    request.slice = settings.slice ? *settings.slice % settings.slices
                                   : SliceOfDay(std::chrono::system_clock::now(), settings.slices);
    request.idle = settings.idle;

    ContentResult named;
    named.slice = request.slice;
    named.slices = request.slices;
    named.sliceByDate = settings.sliceByDate;
    const std::string slice = SliceText(named);
    ContentResult result =
        CheckContent(request, stop, [&](std::uint64_t done, std::uint64_t total) {
            // The status line is coalesced by the window: one text per call is cheap.
            events.Status("Vérification du contenu (" + slice +
                          ") : " + HumanSize(static_cast<std::int64_t>(done)) + " sur " +
                          HumanSize(static_cast<std::int64_t>(total)));
        });
    if (result.cancelled || stop.stop_requested()) return std::nullopt;
    result.sliceByDate = settings.sliceByDate;
    return result;
}

}  // namespace sylke
