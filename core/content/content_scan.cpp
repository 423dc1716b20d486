#include "core/content/content_scan.h"

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "core/content/content_check.h"
#include "core/content/content_hash.h"
#include "core/content/content_slice.h"
#include "core/remote/remote_client.h"
#include "core/report/verdict.h"
#include "core/unique_fd.h"
#include "core/walk/walk_syscalls.h"
#include "text/text.h"

namespace sylke {

namespace {

// One side's hashes of the slice: asked of its connection, or read here.
std::optional<HashedSlice> SideHashes(const std::string& root, RemoteConnection* link,
                                      const SliceToHash& what, ContentSide side,
                                      const DigestKey& key, const std::stop_token& stop) {
    if (link != nullptr) return link->Hashes(what, stop);
    UniqueFd fd(OpenFolder(AT_FDCWD, root.c_str(), true));
    if (!fd.valid()) {
        HashedSlice none;
        none.problems.push_back({"", side, ContentFault::FolderUnread, errno});
        return none;
    }
    return HashSlice(fd.get(), what, side, key, stop);
}

// Both sides hashed at once, each where its files lie.
std::optional<ContentResult> CheckByHashes(const ContentRequest& request, const DigestKey& key,
                                           const RemoteLinks& links, const std::stop_token& stop) {
    SliceToHash what;
    what.folders = request.folders;
    what.rootFiles = request.rootFiles;
    what.slices = request.slices;
    what.slice = request.slice;
    what.idle = request.idle;
    std::optional<HashedSlice> source, mirror;
    {
        std::jthread other([&] {
            mirror =
                SideHashes(request.mirrorRoot, links.mirror, what, ContentSide::Mirror, key, stop);
        });
        source = SideHashes(request.sourceRoot, links.source, what, ContentSide::Source, key, stop);
    }
    if (!source || !mirror) return std::nullopt;
    for (ContentProblem& p : mirror->problems) p.side = ContentSide::Mirror;
    return CompareHashedSlices(*source, *mirror, request.slices, request.slice);
}

}  // namespace

std::optional<ContentResult> RunContentCheck(WorkerEvents& events, const ContentSettings& settings,
                                             const ScanResult& listed,
                                             const std::vector<ReportRow>& rows,
                                             std::stop_token stop, const RemoteLinks& links) {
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
    if (links.Any()) {
        events.Status("Vérification du contenu (" + slice + ") : empreintes des deux côtés");
        std::optional<ContentResult> hashed =
            CheckByHashes(request, listed.hasher.Key(), links, stop);
        if (!hashed || stop.stop_requested()) return std::nullopt;
        hashed->sliceByDate = settings.sliceByDate;
        return hashed;
    }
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
