#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/watch_options.h"
#include "core/report/report_request.h"
#include "core/scan_request.h"
#include "settings/control_ids.h"
#include "settings/settings_reader.h"
#include "settings/settings_writer.h"

namespace sylke {

// The controls that show a text setting.
inline constexpr std::array kTextFieldIds = {IDC_SOURCE,      IDC_MIRROR, IDC_EMAIL,
                                             IDC_SMTP_SERVER, IDC_FROM,   IDC_FILE_NAME};

// The settings file as plain values, for a run that needs no window; it can also be played
// onto the window, which then shows what the run uses.
class SettingsRecord final : public SettingsTarget {
  public:
    void SetControlText(int controlId, std::string_view text) override;
    void CheckBox(int controlId) override;
    void DisableControl(int controlId) override;
    void SetMailOptions(const MailOptions& options) override { values.mail = options; }
    void SetContentCheck(unsigned slices) override { values.contentSlices = slices; }
    void SetCompareRule(const CompareRule& rule) override { values.compare = rule; }
    void SetWatchOptions(const WatchOptions& options) override { watch = options; }

    // Gives `target` every value and state this record holds.
    void ReplayTo(SettingsTarget& target) const;

    SavedSettings values;
    WatchOptions watch;

  private:
    std::vector<int> disabled_;
};

// What a scan and a report of these settings need. `unattended`: the content check leaves
// the disk to everything else.
ScanRequest ScanRequestOf(const SavedSettings& settings, bool unattended);
ReportRequest ReportRequestOf(const SavedSettings& settings);

}  // namespace sylke
