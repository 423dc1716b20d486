#pragma once

#include <string>

#include "core/history/watch_options.h"
#include "core/remote/remote_options.h"
#include "core/report/mail_options.h"
#include "core/report/report_request.h"
#include "core/scan_request.h"
#include "core/walk/tree_digest.h"

namespace sylke {

// Every key of sylke.ini as one value, read once: the unattended run takes it whole, the
// window shows it in its fields and gives it back edited.
struct Settings {
    std::string source;        // source
    std::string mirror;        // mirroir
    std::string email;         // email
    std::string smtpServer;    // serveur_smtp
    std::string from;          // from
    std::string fileName;      // nomfichier
    bool fileOutput = false;   // type_sortie 1 or 2
    bool emailOutput = false;  // type_sortie 0 or 2
    MailOptions mail;  // securite_smtp, port_smtp, utilisateur_smtp, motdepasse_smtp, ca_smtp
    unsigned contentSlices = 0;  // verification_contenu; 0: none
    CompareRule compare{};       // dates, ecart_dates, droits
    WatchOptions watch;          // historique, json, prometheus, nom, alerte_baisse, alerte_fenetre
    RemoteOptions remote;        // ssh, sylke_distant
    bool operator==(const Settings&) const = default;
};

// What a scan and a report of these settings need. `unattended`: the content check leaves
// the disk to everything else.
ScanRequest ScanRequestOf(const Settings& settings, bool unattended);
ReportRequest ReportRequestOf(const Settings& settings);

}  // namespace sylke
