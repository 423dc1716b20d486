/*
 * Exercises the settings reader end to end: each fixture test writes text to a temporary
 * sylke.ini, lets ReadSettings apply it to a RecordingTarget, then compares what the target
 * recorded and the returned SettingsResult with a table of cases. SplitSettingsLine is checked
 * alone, without a file, and the last two tests cover the command-line parsers IsAutoMode,
 * ParseCommandLine and UnknownArgument. Warnings hold lines that set nothing and errors hold
 * refused values; both are SettingsNote pairs of a line number and a French message, compared
 * exactly. Each row runs under SCOPED_TRACE so a failure names the case.
 */
#include "settings/settings_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "settings/command_line.h"
#include "settings/control_ids.h"

namespace sylke {
namespace {

// Records what the reader applies, as the dialog would show it.
struct RecordingTarget final : SettingsTarget {
    // Last text per control id: a later SetControlText for the same id overwrites the earlier one,
    // so the map holds only the final value, which is what the "later line wins" rows compare.
    std::map<int, std::string> texts;
    // Ids only, so the comparison ignores call order and repeated calls for the same box.
    std::set<int> checked;
    std::set<int> disabled;
    // One entry per SetMailOptions call; the mail test asserts exactly one even when no mail key
    // appears, so a read is expected to send the options once, defaults included.
    std::vector<MailOptions> mail;
    void SetControlText(int id, std::string_view text) override { texts[id] = std::string(text); }
    void CheckBox(int id) override { checked.insert(id); }
    void DisableControl(int id) override { disabled.insert(id); }
    void SetMailOptions(const MailOptions& options) override { mail.push_back(options); }
    // Like mail, one entry per call; ContentCheck expects exactly one value per read, 0 when the
    // key is absent.
    void SetContentCheck(unsigned slices) override { content.push_back(slices); }
    std::vector<unsigned> content;
    // One rule per call; the compare test expects exactly one, holding the defaults when no key is
    // given.
    void SetCompareRule(const CompareRule& rule) override { compare.push_back(rule); }
    std::vector<CompareRule> compare;
    // One entry per SetWatchOptions call; WatchOptions asserts a single entry for every row.
    std::vector<WatchOptions> watch;
    void SetWatchOptions(const WatchOptions& options) override { watch.push_back(options); }
};

// Gives each test its own sylke.ini in a per-process temporary folder, which TearDown deletes with
// everything created in it.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps two test runs started at once from sharing one folder.
        dir_ = std::filesystem::temp_directory_path() /
               ("sylke-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "sylke.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Each call overwrites the same path, so the rows of one loop never see one another's text;
    // result is filled only when the caller asks for it.
    RecordingTarget Read(const std::string& contents, SettingsResult* result = nullptr) {
        // Binary mode writes CR LF pairs and NUL bytes unchanged, and the temporary stream is
        // flushed and closed at the end of this statement, before ReadSettings opens the file.
        std::ofstream(path_, std::ios::binary) << contents;
        RecordingTarget target;
        const SettingsResult r = ReadSettings(target, path_.c_str());
        if (result != nullptr) *result = r;
        return target;
    }

    std::filesystem::path dir_;
    std::string path_;
};

// The key is the text before the first "=" and the value everything after it, both trimmed of
// spaces, tabs and a trailing CR. An empty key still splits (it is refused later, with its own
// warning); only a line with no "=" at all gives no result.
TEST(SplitSettingsLine, KeyBeforeTheFirstEqualsValueAfterBothTrimmed) {
    struct Case {
        std::string_view line;
        std::optional<std::pair<std::string_view, std::string_view>> split;
    };
    const Case cases[] = {
        {"source=/data", {{"source", "/data"}}},
        {"  source =  /my data  ", {{"source", "/my data"}}},
        {"\tsource\t=\t/d\t\r", {{"source", "/d"}}},
        {"from=a=b", {{"from", "a=b"}}},
        {"mirroir=/mnt/backup/source_copy", {{"mirroir", "/mnt/backup/source_copy"}}},
        {"= 1", {{"", "1"}}},
        {"type_sortie=", {{"type_sortie", ""}}},
        {"nomfichier", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const std::optional<SettingsLine> got = SplitSettingsLine(c.line);
        // ASSERT stops the test here, so the dereferences below never run on an empty optional.
        ASSERT_EQ(got.has_value(), c.split.has_value());
        if (got) {
            EXPECT_EQ(got->key, c.split->first);
            EXPECT_EQ(got->value, c.split->second);
        }
    }
}

// Each text key fills exactly one control id. The key must be the whole trimmed text before "="
// and match case exactly; "#" or ";" as the first non-blank character makes a comment, while other
// leading blanks are only trimmed. A UTF-8 mark before the first key is skipped and other bytes
// reach the field as they stand.
TEST_F(SettingsFile, TextKeysFillTheirFields) {
    struct Case {
        const char* name;
        std::string file;
        std::map<int, std::string> texts;
    };
    const Case cases[] = {
        {"every key, LF",
         "email=a@b.fr\nserveur_smtp=smtp.fai.fr\nsource=/data\nmirroir=/backup\nfrom=Moi\n"
         "nomfichier=rapport\n",
         {{IDC_EMAIL, "a@b.fr"},
          {IDC_SMTP_SERVER, "smtp.fai.fr"},
          {IDC_SOURCE, "/data"},
          {IDC_MIRROR, "/backup"},
          {IDC_FROM, "Moi"},
          {IDC_FILE_NAME, "rapport"}}},
        {"CR LF line ends",
         "source=/data\r\nmirroir=/backup\r\n",
         {{IDC_SOURCE, "/data"}, {IDC_MIRROR, "/backup"}}},
        {"blanks around key and value removed, quotes kept",
         "source = /my data \"x\" \n",
         {{IDC_SOURCE, "/my data \"x\""}}},
        {"value after the first =", "from=a=b\n", {{IDC_FROM, "a=b"}}},
        {"a key named inside a value sets nothing else",
         "mirroir=/mnt/backup/source_copy\n",
         {{IDC_MIRROR, "/mnt/backup/source_copy"}}},
        {"host name holding email",
         "serveur_smtp=email.fai.fr\n",
         {{IDC_SMTP_SERVER, "email.fai.fr"}}},
        {"later line wins", "source=/a\nsource=/data\n", {{IDC_SOURCE, "/data"}}},
        {"comments and blank lines",
         "# source=/a\n; source=/b\n  # source=/c\n\n \t\nsource=/d\n",
         {{IDC_SOURCE, "/d"}}},
        {"an indented line is a setting",
         " source=/b\n\tmirroir=/m\n",
         {{IDC_SOURCE, "/b"}, {IDC_MIRROR, "/m"}}},
        {"no = sets nothing", "nomfichier\n", {}},
        {"key must be the whole text before =", "ma source=/x\nsources=/y\n", {}},
        {"keys are case-sensitive", "Source=/x\nEMAIL=y\n", {}},
        {"empty value empties the field", "source=\n", {{IDC_SOURCE, ""}}},
        {"last line without line end", "source=/x", {{IDC_SOURCE, "/x"}}},
        {"UTF-8 mark before the first key", "\xEF\xBB\xBFsource=/x\n", {{IDC_SOURCE, "/x"}}},
        {"bytes that are not UTF-8 pass unchanged",
         "source=/d\xe9j\xe0\n",
         {{IDC_SOURCE, "/d\xe9j\xe0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingTarget t = Read(c.file);
        EXPECT_EQ(t.texts, c.texts);
        // Text keys alone never check or disable a control; only type_sortie does.
        EXPECT_TRUE(t.checked.empty());
        EXPECT_TRUE(t.disabled.empty());
    }
}

TEST_F(SettingsFile, LinesThatSetNothingAreWarnedWithTheirNumber) {
    SettingsResult result;
    Read("# commentaire\nsource=/x\nnomfichier\n= 1\nma source=/y\ndestination=/z\n\nSource=/w\n",
         &result);
    const std::vector<SettingsNote> expected{
        {3, "pas de « = », ligne ignorée"},
        {4, "rien avant « = », ligne ignorée"},
        {5, "clé inconnue « ma source », ligne ignorée"},
        {6, "clé inconnue « destination », ligne ignorée"},
        {8, "clé inconnue « Source », ligne ignorée"},
    };
    // Lines that set nothing are only warnings and leave errors empty.
    EXPECT_EQ(result.warnings, expected);
    EXPECT_TRUE(result.errors.empty());
    // FormatSettingsNote prefixes the file name and the line number: note {6, "..."} becomes
    // "sylke.ini ligne 6 : ...".
    EXPECT_EQ(FormatSettingsNote(expected[3]),
              "sylke.ini ligne 6 : clé inconnue « destination », ligne ignorée");
}

TEST_F(SettingsFile, OutputTypeFromItsLastLineAndNotAtAllWhenOneIsWrong) {
    struct Case {
        const char* name;
        std::string file;
        std::set<int> checked;
        std::set<int> disabled;
        std::vector<SettingsNote> errors;
    };
    const Case cases[] = {
        {"0: e-mail only", "type_sortie=0\n", {IDC_CHECK_EMAIL}, {IDC_FILE_NAME}, {}},
        {"1: file only",
         "type_sortie=1\n",
         {IDC_CHECK_FILE},
         {IDC_FROM, IDC_SMTP_SERVER, IDC_EMAIL},
         {}},
        {"2: both", "type_sortie=2\r\n", {IDC_CHECK_FILE, IDC_CHECK_EMAIL}, {}, {}},
        {"blanks around the digit",
         "type_sortie = 2 \n",
         {IDC_CHECK_FILE, IDC_CHECK_EMAIL},
         {},
         {}},
        {"no line", "source=/x\n", {}, {}, {}},
        {"the last line wins",
         "type_sortie=0\ntype_sortie=1\n",
         {IDC_CHECK_FILE},
         {IDC_FROM, IDC_SMTP_SERVER, IDC_EMAIL},
         {}},
        {"3",
         "type_sortie=3\n",
         {},
         {},
         {{1, "type_sortie « 3 » invalide : 0 (email), 1 (fichier) ou 2 (les deux) attendu"}}},
        {"leading zero",
         "type_sortie=01\n",
         {},
         {},
         {{1, "type_sortie « 01 » invalide : 0 (email), 1 (fichier) ou 2 (les deux) attendu"}}},
        {"empty",
         "type_sortie=\n",
         {},
         {},
         {{1, "type_sortie «  » invalide : 0 (email), 1 (fichier) ou 2 (les deux) attendu"}}},
        {"a wrong line beside a good one",
         "type_sortie=2\ntype_sortie=x\n",
         {},
         {},
         {{2, "type_sortie « x » invalide : 0 (email), 1 (fichier) ou 2 (les deux) attendu"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsResult result;
        const RecordingTarget t = Read(c.file, &result);
        EXPECT_EQ(t.checked, c.checked);
        EXPECT_EQ(t.disabled, c.disabled);
        EXPECT_EQ(result.errors, c.errors);
    }
}

// Options are compared as a whole, in the order security, port, user, password, CA file. The
// password keeps every "=" after the first one, "aucune" brings security back to none, and
// security names match case exactly. A port must be a decimal from 1 to 65535 without leading
// zeros, so "0000025" is refused even though it reads as 25. Refused values are errors and leave
// the field at its default.
TEST_F(SettingsFile, MailOptions) {
    struct Case {
        const char* name;
        std::string file;
        MailOptions options;
        std::vector<SettingsNote> errors;
    };
    const Case cases[] = {
        {"none given", "source=/x\n", {}, {}},
        {"every key",
         "securite_smtp=starttls\nport_smtp= 587 \nutilisateur_smtp=moi@fai.fr\n"
         "motdepasse_smtp=s3cr=t\nca_smtp=/etc/ca.pem\n",
         {SmtpSecurity::StartTls, 587, "moi@fai.fr", "s3cr=t", "/etc/ca.pem"},
         {}},
        {"tls", "securite_smtp=tls\n", {SmtpSecurity::Tls, 0, "", "", ""}, {}},
        {"aucune", "securite_smtp=tls\nsecurite_smtp=aucune\n", {}, {}},
        {"port bounds",
         "port_smtp=1\nport_smtp=65535\n",
         {SmtpSecurity::None, 65535, "", "", ""},
         {}},
        {"unknown security",
         "securite_smtp=ssl\n",
         {},
         {{1, "securite_smtp « ssl » invalide : aucune, starttls ou tls attendu"}}},
        {"security is case-sensitive",
         "securite_smtp=TLS\n",
         {},
         {{1, "securite_smtp « TLS » invalide : aucune, starttls ou tls attendu"}}},
        {"bad ports",
         "port_smtp=0\nport_smtp=65536\nport_smtp=25x\nport_smtp=-1\nport_smtp=\nport_smtp="
         "0000025\n",
         {},
         {{1, "port_smtp « 0 » invalide : un nombre de 1 à 65535 attendu"},
          {2, "port_smtp « 65536 » invalide : un nombre de 1 à 65535 attendu"},
          {3, "port_smtp « 25x » invalide : un nombre de 1 à 65535 attendu"},
          {4, "port_smtp « -1 » invalide : un nombre de 1 à 65535 attendu"},
          {5, "port_smtp «  » invalide : un nombre de 1 à 65535 attendu"},
          {6, "port_smtp « 0000025 » invalide : un nombre de 1 à 65535 attendu"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsResult result;
        const RecordingTarget t = Read(c.file, &result);
        // ASSERT first, so t.mail[0] below is never read from an empty vector.
        ASSERT_EQ(t.mail.size(), 1u);
        EXPECT_EQ(t.mail[0], c.options);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_TRUE(result.warnings.empty());
    }
}

// verification_contenu takes a whole number from 0 to 1000, 0 meaning no check and also the value
// when the key is absent. In the refused row every line fails, so the value stays 0 and each line
// brings its own error.
TEST_F(SettingsFile, ContentCheck) {
    const std::string bad = " invalide : un nombre de 0 (aucune) à 1000 attendu";
    const struct {
        const char* name;
        std::string file;
        unsigned slices;
        std::vector<SettingsNote> errors;
    } cases[] = {
        {"absent: none", "source=/x\n", 0, {}},
        {"one slice in thirty", "verification_contenu = 30 \n", 30, {}},
        {"bounds, the last line wins",
         "verification_contenu=1\nverification_contenu=1000\n",
         1000,
         {}},
        {"0 turns it off", "verification_contenu=7\nverification_contenu=0\n", 0, {}},
        {"values that are not 0 to 1000",
         "verification_contenu=1001\nverification_contenu=-1\nverification_contenu=\n"
         "verification_contenu=3.5\nverification_contenu=trente\nverification_contenu=10000\n",
         0,
         {{1, "verification_contenu « 1001 »" + bad},
          {2, "verification_contenu « -1 »" + bad},
          {3, "verification_contenu «  »" + bad},
          {4, "verification_contenu « 3.5 »" + bad},
          {5, "verification_contenu « trente »" + bad},
          {6, "verification_contenu « 10000 »" + bad}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsResult result;
        const RecordingTarget t = Read(c.file, &result);
        EXPECT_EQ(t.content, std::vector<unsigned>{c.slices});
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_TRUE(result.warnings.empty());
    }
}

// Defaults are dates compared within 2 s (2'000'000'000 ns) and rights not compared. ecart_dates
// is a count of seconds turned into nanoseconds, with "," or "." as the decimal mark: "0,01" gives
// 10'000'000 ns and "5400.5" gives 5'400'500'000'000 ns. Values finer than a nanosecond
// (0.0000000001 s), above 1000000 s, negative, with a unit, or starting with "." are refused and
// keep the default.
TEST_F(SettingsFile, WhatMustAgreeBesideNamesKindsAndSizes) {
    const std::string seconds = " invalide : un nombre de secondes de 0 à 1000000 attendu";
    const std::string yesNo = " invalide : oui ou non attendu";
    // Arguments follow CompareRule's field order: dates, tolerance in nanoseconds, rights.
    const auto rule = [](bool dates, std::int64_t toleranceNs, bool rights) {
        return CompareRule{dates, toleranceNs, rights};
    };
    const struct {
        const char* name;
        std::string file;
        CompareRule rule;
        std::vector<SettingsNote> errors;
    } cases[] = {
        {"absent: dates within 2 s, no rights",
         "source=/x\n",
         rule(true, 2'000'000'000, false),
         {}},
        {"no dates, rights", "dates=non\ndroits=oui\n", rule(false, 2'000'000'000, true), {}},
        {"a tolerance with decimals", "ecart_dates=0,01\n", rule(true, 10'000'000, false), {}},
        {"to the nanosecond", "ecart_dates=0\n", rule(true, 0, false), {}},
        {"an hour and a half", "ecart_dates = 5400.5 \n", rule(true, 5'400'500'000'000, false), {}},
        {"values that cannot be used",
         "dates=yes\necart_dates=-1\necart_dates=2s\necart_dates=1000001\necart_dates=0."
         "0000000001\n"
         "ecart_dates=.5\ndroits=\n",
         rule(true, 2'000'000'000, false),
         {{1, "dates « yes »" + yesNo},
          {2, "ecart_dates « -1 »" + seconds},
          {3, "ecart_dates « 2s »" + seconds},
          {4, "ecart_dates « 1000001 »" + seconds},
          {5, "ecart_dates « 0.0000000001 »" + seconds},
          {6, "ecart_dates « .5 »" + seconds},
          {7, "droits «  »" + yesNo}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsResult result;
        const RecordingTarget t = Read(c.file, &result);
        EXPECT_EQ(t.compare, std::vector<CompareRule>{c.rule});
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_TRUE(result.warnings.empty());
    }
}

TEST_F(SettingsFile, FromMustBeOneMailboxWithAnAddress) {
    const std::string hint = " (une adresse attendue, « Nom <adresse@domaine> »)";
    struct Case {
        const char* from;
        std::string error;  // empty: taken
    };
    const Case cases[] = {
        {"Sylke <sylke@example.org>", ""},
        {"sylke@example.org", ""},
        {"Élodie <mailb@exämple.org>", ""},
        {"", ""},
        {"sylke", "pas de « @ »"},
        // One mailbox whose name holds a comma: quoted when it goes out.
        {"Dupont, Jean <jean@example.org>", ""},
        {"Sylke <a@b.org> SIZE=1", "texte après « > »"},
        {"a@b.org, c@d.org", "plusieurs adresses, une seule attendue"},
        {"Sauvegardes du bureau", "blanc dans l'adresse (un nom s'écrit « Nom <adresse> »)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        SettingsResult result;
        Read(std::string("from=") + c.from + "\n", &result);
        // A warning only: the mail alone needs a sender.
        EXPECT_TRUE(result.errors.empty());
        if (c.error.empty()) {
            EXPECT_TRUE(result.warnings.empty());
        } else {
            EXPECT_EQ(result.warnings,
                      (std::vector<SettingsNote>{{1, "from « " + std::string(c.from) +
                                                         " » invalide : " + c.error + hint}}));
        }
    }
}

// Fields in order are history path, drop-alarm percent, metrics file path, name, and window in
// days. A default-built WatchOptions already holds kDefaultShrinkPercent, so refused percentages
// leave that default in place. alerte_baisse takes 0 to 100 with an optional trailing "%", and
// alerte_fenetre takes 0 to 365 days.
TEST_F(SettingsFile, WatchOptions) {
    struct Case {
        const char* name;
        std::string file;
        WatchOptions options;
        std::vector<SettingsNote> errors;
    };
    const Case cases[] = {
        {"none given: the alarm at its default", "source=/x\n", {}, {}},
        {"every key",
         "historique=/var/lib/sylke/h.db\nalerte_baisse=35\nprometheus=/var/lib/ne/s.prom\n"
         "nom=photos-maison\n",
         {"/var/lib/sylke/h.db", 35, "/var/lib/ne/s.prom", "photos-maison"},
         {}},
        {"off, and a percent sign", "alerte_baisse=0\nalerte_baisse=0 %\n", {"", 0, "", ""}, {}},
        {"bounds", "alerte_baisse=100\n", {"", 100, "", ""}, {}},
        {"not percentages",
         "alerte_baisse=101\nalerte_baisse=vingt\nalerte_baisse=-5\nalerte_baisse=\n",
         {},
         {{1, "alerte_baisse « 101 » invalide : un pourcentage de 0 à 100 attendu"},
          {2, "alerte_baisse « vingt » invalide : un pourcentage de 0 à 100 attendu"},
          {3, "alerte_baisse « -5 » invalide : un pourcentage de 0 à 100 attendu"},
          {4, "alerte_baisse «  » invalide : un pourcentage de 0 à 100 attendu"}}},
        {"a window for slow falls, and none",
         "alerte_fenetre=30\nalerte_fenetre=0\n",
         {"", kDefaultShrinkPercent, "", "", 0},
         {}},
        {"windows that are no days",
         "alerte_fenetre=366\nalerte_fenetre=sept\nalerte_fenetre=-1\n",
         {},
         {{1, "alerte_fenetre « 366 » invalide : un nombre de jours de 0 à 365 attendu"},
          {2, "alerte_fenetre « sept » invalide : un nombre de jours de 0 à 365 attendu"},
          {3, "alerte_fenetre « -1 » invalide : un nombre de jours de 0 à 365 attendu"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsResult result;
        const RecordingTarget t = Read(c.file, &result);
        // ASSERT first, so t.watch[0] below is never read from an empty vector.
        ASSERT_EQ(t.watch.size(), 1u);
        EXPECT_EQ(t.watch[0], c.options);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_TRUE(result.warnings.empty());
    }
}

// Only a regular file of bounded size is read: a FIFO once held the run for ever, and a link
// to /dev/zero filled the memory.
TEST_F(SettingsFile, UnreadableFileAppliesNothingAndSaysWhy) {
    struct Case {
        const char* name;
        std::filesystem::path path;
        int error;
        std::string refusal;
    };
    // A folder carrying the .ini name, to check that the kind of file is looked at before any
    // reading.
    std::filesystem::create_directories(dir_ / "folder.ini");
    // The pipe has no writer; the reader is expected to refuse it from its kind, naming it as a
    // FIFO.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.ini").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero.ini");
    const std::string line = "source=/data\n";
    // Builds a file one byte over the limit: (kSettingsFileMaxBytes − 13) '#' characters, a
    // newline and the 13-byte source line add up to kSettingsFileMaxBytes + 1 bytes, which is
    // 1048577 in the refusal below.
    std::ofstream(dir_ / "large.ini")
        << std::string(kSettingsFileMaxBytes - line.size(), '#') << "\n"
        << line;
    const Case cases[] = {
        {"missing", dir_ / "absent.ini", ENOENT, ""},
        {"a folder", dir_ / "folder.ini", 0, "c'est un dossier, pas un fichier ordinaire"},
        {"a FIFO", dir_ / "fifo.ini", 0, "c'est un tube (FIFO), pas un fichier ordinaire"},
        {"a link to /dev/zero", dir_ / "zero.ini", 0,
         "c'est un périphérique caractère, pas un fichier ordinaire"},
        {"one byte past 1 MiB", dir_ / "large.ini", 0,
         "trop grand : 1048577 octets, 1048576 au plus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget target;
        const SettingsResult result = ReadSettings(target, c.path.c_str());
        EXPECT_EQ(result.openError, c.error);
        EXPECT_EQ(result.refusal, c.refusal);
        EXPECT_FALSE(result.Readable());
        EXPECT_TRUE(target.texts.empty());
        EXPECT_TRUE(target.checked.empty());
        EXPECT_TRUE(target.mail.empty());
    }
    // An empty file is readable; it just sets nothing.
    SettingsResult empty;
    Read("", &empty);
    EXPECT_TRUE(empty.Readable());
    // 1 MiB itself is still a settings file.
    SettingsResult largest;
    // One '#' fewer than the oversized file, so the total is exactly kSettingsFileMaxBytes, and
    // the source line at its very end must still be applied.
    const RecordingTarget read =
        Read(std::string(kSettingsFileMaxBytes - line.size() - 1, '#') + "\n" + line, &largest);
    EXPECT_TRUE(largest.Readable()) << largest.refusal;
    EXPECT_EQ(read.texts.at(IDC_SOURCE), "/data");
}

// A NUL ends a path early: "/a/src\0/../../b/src" would scan /a/src while the report named the
// whole text. The line sets nothing and is an error naming it.
TEST_F(SettingsFile, ANulByteRefusesItsLine) {
    SettingsResult result;
    const std::string contents = std::string("source=/b/src\nsource=/a/src") + '\0' +
                                 "/../../b/src\n# note" + '\0' + "\nmirroir=/m\n";
    const RecordingTarget target = Read(contents, &result);
    EXPECT_EQ(target.texts.at(IDC_SOURCE), "/b/src");
    EXPECT_EQ(target.texts.at(IDC_MIRROR), "/m");
    EXPECT_EQ(result.errors,
              (std::vector<SettingsNote>{{2, "octet NUL dans la ligne, ligne refusée"},
                                         {3, "octet NUL dans la ligne, ligne refusée"}}));
}

// Without a path, ReadSettings looks for sylke.ini in the current working folder, so the same call
// finds the file from dir_ and reports ENOENT from its parent folder.
TEST_F(SettingsFile, DefaultNameIsLookedUpInTheCurrentFolder) {
    std::ofstream(path_) << "source=/from-cwd\n";
    // The working folder is put back before any check, so no later code runs from inside dir_,
    // which TearDown removes.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    RecordingTarget here;
    ReadSettings(here);
    // The temporary folder above dir_ is assumed to hold no sylke.ini of its own.
    std::filesystem::current_path(dir_.parent_path());
    RecordingTarget elsewhere;
    const SettingsResult missing = ReadSettings(elsewhere);
    std::filesystem::current_path(previous);
    EXPECT_EQ(here.texts[IDC_SOURCE], "/from-cwd");
    EXPECT_FALSE(elsewhere.texts.count(IDC_SOURCE));
    EXPECT_EQ(missing.openError, ENOENT);
}

// Automatic mode needs argc of exactly 2 and argv[1] equal to "-auto" byte for byte: no trailing
// blank, no other case, no "/" form, no extra argument.
TEST(AutoModeTest, OnlyExactlyOneArgumentDashAuto) {
    struct Case {
        std::vector<const char*> argv;
        bool automatic;
    };
    const Case cases[] = {
        {{"sylke", "-auto"}, true},       {{"sylke"}, false},          {{"sylke", "-auto "}, false},
        {{"sylke", "-auto", "x"}, false}, {{"sylke", "-AUTO"}, false}, {{"sylke", "/auto"}, false},
        {{"sylke", ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
        EXPECT_EQ(IsAutoMode(static_cast<int>(c.argv.size()), c.argv.data()), c.automatic);
    }
}

// Each word is accepted only as the sole argument; with no argument the result is Window.
// Otherwise the result is Unknown, and UnknownArgument names the first argument not accepted: "x"
// after "-auto", "--help" after "--version", "x" itself when it comes first, and even an empty
// string.
TEST(CommandLineTest, AnythingButTheWordsAloneIsUnknown) {
    struct Case {
        std::vector<const char*> argv;
        Command command;
        std::string unknown;  // the argument named for Unknown
    };
    const Case cases[] = {
        {{"sylke"}, Command::Window, ""},
        {{"sylke", "-auto"}, Command::Auto, ""},
        {{"sylke", "--help"}, Command::Help, ""},
        {{"sylke", "--version"}, Command::Version, ""},
        {{"sylke", "--distant"}, Command::Distant, ""},
        // The walk-only mode takes nothing from its command line: no path, no option.
        {{"sylke", "--distant", "/etc"}, Command::Unknown, "/etc"},
        {{"sylke", "-distant"}, Command::Unknown, "-distant"},
        {{"sylke", "-Auto"}, Command::Unknown, "-Auto"},
        {{"sylke", "auto"}, Command::Unknown, "auto"},
        {{"sylke", ""}, Command::Unknown, ""},
        {{"sylke", "-auto", "x"}, Command::Unknown, "x"},
        {{"sylke", "--version", "--help"}, Command::Unknown, "--help"},
        {{"sylke", "x", "-auto"}, Command::Unknown, "x"},
        // Qt's own options are not the program's.
        {{"sylke", "-platform", "offscreen"}, Command::Unknown, "-platform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
        const int argc = static_cast<int>(c.argv.size());
        EXPECT_EQ(ParseCommandLine(argc, c.argv.data()), c.command);
        if (c.command == Command::Unknown) {
            EXPECT_EQ(UnknownArgument(argc, c.argv.data()), c.unknown);
        }
    }
}

}  // namespace
}  // namespace sylke
