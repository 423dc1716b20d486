#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_index.h"
#include "core/local_difference.h"
#include "core/mail_options.h"
#include "core/tree_digest.h"

namespace sylke {

enum class MessageIcon { None, Error };

// Where message boxes go. Show blocks the calling thread until the box is dismissed
// (or, with no display, until the line is written).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) = 0;
};

// What the folder walk reports besides its total: facts, never boxes.
class WalkObserver : public MessageSink {
public:
    // A sub-folder's walk has ended (post-order); the status line shows its path.
    virtual void FolderFinished(std::string_view path) = 0;
    // Whether FolderFinished is wanted now: an observer that shows only the latest path may
    // decline, and the walk then does not build the path text.
    virtual bool WantsFinishedFolder() { return true; }
    // Something below could not be looked at, so a total is short: the folder `path` itself
    // could not be opened or listed (`entries` 0), or `entries` of its entries could not be
    // examined. `error` is the errno. Reported with or without messages.
    virtual void Unreadable(std::string_view /*path*/, int /*error*/, std::int64_t /*entries*/) {}
};

struct ListingRow {
    std::string path;        // bytes as built from the root text and the entry name
    std::string size;        // SizeText of the total, as shown
    std::int64_t bytes = 0;  // exact apparent size of everything below
    std::int64_t files = 0;  // entries below that are not folders
    FolderDigest digest{};   // every name, kind and size below
    bool sharedWithSource = false;  // a mirror folder that the source's walk reached too
    bool operator==(const ListingRow&) const = default;
};
using Listing = std::vector<ListingRow>;

// Something below a root that could not be looked at, so a total is short.
struct ShortTotal {
    std::string path;
    std::string reason;
    bool operator==(const ShortTotal&) const = default;
};

// What a listing's rows cannot show: the root itself, the files directly in it, and every
// total that is short.
struct RootSummary {
    std::string path;            // the root's text, as the rows begin with it
    bool listed = false;         // the root could be opened and listed
    std::int64_t fileBytes = 0;  // entries directly in the root that are not folders
    std::int64_t files = 0;
    std::vector<ShortTotal> shortTotals;
    // The total of every folder below the root, for the pass that localises differences.
    std::shared_ptr<const FolderIndex> index{};
    FolderDigest filesDigest{};  // the names, kinds and sizes of the files directly in it
    bool sameAsSource = false;   // the mirror's text names the source folder itself
    // What the summary says; the index only serves a later pass.
    bool operator==(const RootSummary& o) const {
        return path == o.path && listed == o.listed && fileBytes == o.fileBytes &&
               files == o.files && shortTotals == o.shortTotals;
    }
};

struct ListingSnapshot {
    Listing source;
    Listing mirror;
    RootSummary sourceRoot;
    RootSummary mirrorRoot;
    // Where the paired rows that differ differ, once a scan has looked.
    std::vector<RowLocalisation> localisations{};
};

enum class ListingId { Source, Mirror };

// What a run's history adds to its report: the falls of the source that raise the alarm,
// said above the table, and a section on the source since the last check. Empty when no
// history is kept.
struct ReportMemory {
    std::string alarm;
    std::string sinceLastHtml;
};

// What the workers need of the main window. Every call may come from a worker thread;
// the window carries it out on its own thread while the caller waits.
class SylkeView : public MessageSink {
public:
    // Text of an edit control (IDC_SOURCE, IDC_MIRROR, IDC_EMAIL, ...), as bytes.
    virtual std::string ControlText(int controlId) = 0;
    // True only when the check box is in the checked state.
    virtual bool IsChecked(int controlId) = 0;

    // The scan's writes carry its stop token: once the scan is cancelled (which happens on
    // the window's thread), a write that arrives later is dropped there.
    virtual void AppendRow(ListingId listing, ListingRow row, const std::stop_token& scan) = 0;
    // May be coalesced: the newest text wins.
    virtual void SetScanStatus(std::string_view text, const std::stop_token& scan) = 0;

    // Once a root has been walked: its summary, kept beside its listing until it is cleared.
    virtual void SetRootSummary(ListingId listing, RootSummary summary,
                                const std::stop_token& scan) = 0;

    // Once both roots have been walked: where the differing rows differ.
    virtual void SetLocalisations(std::vector<RowLocalisation> localisations,
                                  const std::stop_token& scan) = 0;

    // Both listings, read in one call so that a scan started meanwhile cannot mix them.
    virtual ListingSnapshot SnapshotListings() = 0;
    // The mail settings that have no field in the window.
    virtual MailOptions SendOptions() { return {}; }
    // What the run's history adds to the report.
    virtual ReportMemory Memory() { return {}; }
    // Whole seconds of the last scan.
    virtual std::int64_t ElapsedSeconds() = 0;

    // Something went wrong that an unattended run must not keep quiet about (a short total,
    // a delivery not made). The window decides how it is told; the default ignores it.
    virtual void ReportTrouble(std::string_view /*what*/) {}
};

// The record handed to a worker thread.
struct WorkerParams {
    SylkeView* pDlg = nullptr;
    std::uint8_t bShowMessages = 0;
};

}  // namespace sylke
