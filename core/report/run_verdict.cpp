/*
 * Turns a tree verdict, an alarm, the delivery outcome and a trouble count into one status and
 * verdict line, and picks the mail subject tail from the same facts. Trouble outranks an alarm,
 * and an alarm outranks a difference.
 */
#include "core/report/run_verdict.h"

namespace sylke {

RunVerdict DecideRun(const Verdict& tree, std::string_view alarm, bool delivered, int troubles) {
    RunVerdict v;
    v.alarm = std::string(alarm);
    v.differingFolders = tree.differingFolders;
    if (troubles > 0 || !delivered || !tree.complete) {
        v.status = 2;
        v.outcome = RunOutcome::Trouble;
        return v;
    }
    if (!alarm.empty()) {
        v.status = 1;
        v.outcome = RunOutcome::Alarm;
        // The tree's line is appended only when the tree differs, as in "alerte: X; différent:
        // ..."; a concordant tree adds nothing after the alarm.
        v.words = "alerte: " + v.alarm + (tree.concordant ? std::string() : "; " + tree.line);
        return v;
    }
    v.status = tree.concordant ? 0 : 1;
    v.outcome = tree.concordant ? RunOutcome::Concordant : RunOutcome::Different;
    v.words = tree.line;
    return v;
}

std::string SubjectVerdict(const Verdict& tree, std::string_view alarm) {
    // A run that could not read everything is an incident first: its falls may be its own.
    if (!tree.complete) return alarm.empty() ? " - INCIDENT" : " - INCIDENT - ALERTE";
    if (!alarm.empty()) return " - ALERTE";
    return tree.concordant ? " - concordant" : " - DIFFERENT";
}

}  // namespace sylke
