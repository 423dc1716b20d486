// The settings writer: what it makes of an existing file, and how it replaces it.
#include "settings/settings_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "settings/settings_reader.h"

namespace sylke {
namespace {

// Every text field is filled and only file output is on, so the writer emits type_sortie=1, while
// e-mail output and mail options stay at their defaults and write no lines.
Settings Sample() {
    Settings s;
    s.source = "/data";
    s.mirror = "/mnt/backup/source_copy";
    s.email = "moi@exemple.fr";
    s.smtpServer = "smtp.exemple.fr";
    s.from = "Sylke";
    s.fileName = "rapport";
    s.fileOutput = true;
    return s;
}

// The writer's fixed key order for a new file. Its first line, "source=/data\n", is 13 bytes long,
// which is what substr(13) below removes.
const std::string kSampleLines =
    "source=/data\nmirroir=/mnt/backup/source_copy\ntype_sortie=1\nnomfichier=rapport\n"
    "email=moi@exemple.fr\nserveur_smtp=smtp.exemple.fr\nfrom=Sylke\n";

// UpdateSettingsText keeps comments, blank lines, unknown keys and lines without "=" where they
// stand. It rewrites each key it owns at its first occurrence, drops any repeats, and appends the
// keys not yet present in the fixed order. A file whose first line ends in CR LF gets CR LF on
// every line it writes, including the unterminated last line once it is completed.
TEST(UpdateSettingsText, KeepsWhatItDoesNotOwn) {
    struct Case {
        const char* name;
        std::string existing;
        std::string expected;
    };
    const Case cases[] = {
        {"new file: every field, in a fixed order", "", kSampleLines},
        {"comments, blanks and unknown lines stay where they were",
         "# nuit\n\n; ancien\nsource=/old\ninconnu=1\nsans egal\nmirroir=/x\n",
         "# nuit\n\n; ancien\nsource=/data\ninconnu=1\nsans egal\nmirroir=/mnt/backup/source_copy\n"
         "type_sortie=1\nnomfichier=rapport\nemail=moi@exemple.fr\nserveur_smtp=smtp.exemple.fr\n"
         "from=Sylke\n"},
        {"blanks around the key: updated in place", "  from = X\nsource=/a\n",
         "from=Sylke\nsource=/data\nmirroir=/mnt/backup/source_copy\ntype_sortie=1\n"
         "nomfichier=rapport\nemail=moi@exemple.fr\nserveur_smtp=smtp.exemple.fr\n"},
        {"a repeated key is written once, where it first stood",
         "source=/a\n# c\nsource=/b\n" + kSampleLines.substr(13),
         "source=/data\n# c\n" + kSampleLines.substr(13)},
        {"a commented key is a comment", "#source=/a\n;email=x\n",
         "#source=/a\n;email=x\n" + kSampleLines},
        {"a key inside another line's value is not that key", "mirroir=/source=/x\n",
         "mirroir=/mnt/backup/source_copy\nsource=/data\ntype_sortie=1\nnomfichier=rapport\n"
         "email=moi@exemple.fr\nserveur_smtp=smtp.exemple.fr\nfrom=Sylke\n"},
        {"CR LF file stays CR LF, last line without end", "# a\r\nsource=/a\r\nautre=1",
         "# a\r\nsource=/data\r\nautre=1\r\nmirroir=/mnt/backup/source_copy\r\ntype_sortie=1\r\n"
         "nomfichier=rapport\r\nemail=moi@exemple.fr\r\nserveur_smtp=smtp.exemple.fr\r\n"
         "from=Sylke\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateSettingsText(c.existing, Sample()), c.expected) << c.name;
}

// type_sortie is 2, 1 or 0 from the two boxes and is left out, with any old line removed, when
// neither box is on. Mail options at their defaults write no line and delete existing ones; others
// follow "from=" in the order security, port, user, password, CA file, with the password written
// as is even though it holds "=", ";" and "#".
TEST(UpdateSettingsText, OutputTypeAndMailKeys) {
    struct Case {
        const char* name;
        bool file, email;
        MailOptions mail;
        std::string existing;
        std::string expectedTail;  // what follows "from=Sylke\n"
    };
    MailOptions tls;
    tls.security = SmtpSecurity::Tls;
    tls.port = 2465;
    tls.user = "moi";
    tls.password = "s3cret=;#";
    tls.caFile = "/etc/ca.pem";
    MailOptions startTls;
    startTls.security = SmtpSecurity::StartTls;
    const Case cases[] = {
        {"both boxes", true, true, {}, "", ""},
        {"e-mail only", false, true, {}, "", ""},
        {"neither box: no type_sortie, an old one removed",
         false,
         false,
         {},
         "type_sortie=2\n",
         ""},
        {"every mail option", true, false, tls, "",
         "securite_smtp=tls\nport_smtp=2465\nutilisateur_smtp=moi\nmotdepasse_smtp=s3cret=;#\n"
         "ca_smtp=/etc/ca.pem\n"},
        {"defaults remove the lines that said otherwise",
         true,
         false,
         {},
         "port_smtp=587\nsecurite_smtp=starttls\nca_smtp=/x\n",
         ""},
        {"starttls, usual port", true, false, startTls, "", "securite_smtp=starttls\n"},
    };
    for (const Case& c : cases) {
        Settings s = Sample();
        s.fileOutput = c.file;
        s.emailOutput = c.email;
        s.mail = c.mail;
        const std::string text = UpdateSettingsText(c.existing, s);
        // The expected type_sortie line for the row's boxes; it sits between mirroir and
        // nomfichier in the writer's order.
        const std::string type = c.file && c.email ? "type_sortie=2\n"
                                 : c.file          ? "type_sortie=1\n"
                                 : c.email         ? "type_sortie=0\n"
                                                   : "";
        EXPECT_EQ(text, "source=/data\nmirroir=/mnt/backup/source_copy\n" + type +
                            "nomfichier=rapport\nemail=moi@exemple.fr\n"
                            "serveur_smtp=smtp.exemple.fr\nfrom=Sylke\n" +
                            c.expectedTail)
            << c.name;
    }
}

// contentSlices 0 writes no verification_contenu line and removes an old one; any other value
// replaces the line in place or is appended after the sample lines.
TEST(UpdateSettingsText, ContentCheck) {
    const struct {
        const char* name;
        unsigned slices;
        std::string existing;
        std::string expected;  // around the sample's lines: "[...]"
    } cases[] = {
        {"none: no line added", 0, "", "[...]"},
        {"none: an old line removed", 0, "verification_contenu=30\n", "[...]"},
        {"set: appended", 30, "", "[...]verification_contenu=30\n"},
        {"set: updated in place", 7, "verification_contenu=30\n# fin\n",
         "verification_contenu=7\n# fin\n[...]"},
    };
    for (const auto& c : cases) {
        Settings s = Sample();
        s.contentSlices = c.slices;
        std::string expected = c.expected;
        // "[...]" is 5 characters long; it is swapped for the whole kSampleLines text.
        expected.replace(expected.find("[...]"), 5, kSampleLines);
        EXPECT_EQ(UpdateSettingsText(c.existing, s), expected) << c.name;
    }
}

// UnsavableKey names the key whose value the reader would not read back unchanged: leading or
// trailing blanks (space, tab, form feed), a line break, or a NUL byte. Inner spaces and an empty
// value can be saved and give "". The password is checked too.
TEST(UnsavableKey, ValuesTheReaderWouldChange) {
    struct Case {
        // A pointer to a member lets one table change a different string field of Settings in each
        // row.
        std::string Settings::*field;
        std::string value;
        const char* key;  // "" when it can be saved
    };
    const Case cases[] = {
        {&Settings::source, "/a b/c", ""},
        {&Settings::source, "/data ", "source"},
        {&Settings::mirror, "\t/m", "mirroir"},
        {&Settings::mirror, "/m\f", "mirroir"},
        {&Settings::fileName, "a\nb", "nomfichier"},
        {&Settings::from, "a\rb", "from"},
        {&Settings::email, std::string("a\0b", 3), "email"},
        {&Settings::smtpServer, "", ""},
    };
    for (const Case& c : cases) {
        Settings s = Sample();
        s.*(c.field) = c.value;
        EXPECT_EQ(UnsavableKey(s), c.key) << c.value;
    }
    Settings s = Sample();
    s.mail.password = "mot de passe ";
    EXPECT_EQ(UnsavableKey(s), "motdepasse_smtp");
}

class SettingsFileWrite : public ::testing::Test {
  protected:
    // Same per-process folder scheme as the reader tests, under a different prefix; remove_all
    // first drops anything left by an earlier run with the same process id.
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("sylke-writer-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "sylke.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Keeps only the permission and special bits; if stat fails, st stays zeroed and the result is
    // 0.
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    // Counts the entries of dir_, so a leftover temporary file from a replacement shows up as an
    // extra one.
    int FilesInDir() const {
        return static_cast<int>(std::distance(std::filesystem::directory_iterator(dir_),
                                              std::filesystem::directory_iterator()));
    }

    std::filesystem::path dir_;
    std::string path_;
};

// The existing file's 0640 mode is carried over to the file that replaces it, and its comment line
// stays ahead of the sample lines.
TEST_F(SettingsFileWrite, ReplacesTheFileKeepingItsModeAndNothingElseBehind) {
    Write(path_, "# garde-moi\nsource=/old\n");
    ::chmod(path_.c_str(), 0640);
    ASSERT_EQ(WriteSettingsFile(path_, Sample()), 0);
    EXPECT_EQ(Read(path_), "# garde-moi\n" + kSampleLines);
    EXPECT_EQ(Mode(path_), 0640u);
    EXPECT_EQ(FilesInDir(), 1);  // no temporary file left
}

// A new file that will hold a password gets no group or other permission bits; one without a
// password is created with the usual read bits.
TEST_F(SettingsFileWrite, NewFileWithAPasswordIsPrivate) {
    Settings s = Sample();
    s.mail.password = "secret";
    ASSERT_EQ(WriteSettingsFile(path_, s), 0);
    EXPECT_EQ(Mode(path_) & 077, 0u);
    const std::string other = (dir_ / "other.ini").string();
    ASSERT_EQ(WriteSettingsFile(other, Sample()), 0);
    EXPECT_NE(Mode(other) & 044, 0u);  // readable as any new file without one
}

// Writing through a symbolic link updates the file it points to and leaves the link in place.
TEST_F(SettingsFileWrite, ALinkIsFollowed) {
    const std::string real = (dir_ / "real.ini").string();
    Write(real, "; lien\n");
    std::filesystem::create_symlink(real, path_);
    ASSERT_EQ(WriteSettingsFile(path_, Sample()), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(Read(real), "; lien\n" + kSampleLines);
}

// An unsavable value returns EINVAL before anything is written, so the old text stays. A missing
// folder and an empty path both return ENOENT, and none of the failures leaves a temporary file in
// dir_.
TEST_F(SettingsFileWrite, FailuresLeaveTheEarlierFile) {
    Write(path_, "source=/old\n");
    Settings bad = Sample();
    bad.source = "/trailing ";
    EXPECT_EQ(WriteSettingsFile(path_, bad), EINVAL);
    EXPECT_EQ(Read(path_), "source=/old\n");
    EXPECT_EQ(WriteSettingsFile((dir_ / "missing" / "sylke.ini").string(), Sample()), ENOENT);
    EXPECT_EQ(WriteSettingsFile("", Sample()), ENOENT);
    EXPECT_EQ(FilesInDir(), 1);
}

// A file that begins with a UTF-8 mark: the first key is still the writer's to replace, so
// no old value stays on disk and none comes back when the reader reads the saved file.
TEST_F(SettingsFileWrite, AMarkedFileLeavesNoOldValueBehind) {
    struct Case {
        const char* name;
        std::string firstLine;  // after the mark
        const char* gone;       // text the saved file must no longer hold
    };
    const Case cases[] = {
        {"an old password", "motdepasse_smtp=ancien", "ancien"},
        {"TLS, saved as none", "securite_smtp=tls", "securite_smtp"},
        {"a login, cleared", "utilisateur_smtp=moi", "utilisateur_smtp"},
        {"an address, cleared", "email=ancien@exemple.fr", "ancien@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row begins with the UTF-8 mark directly before an owned key, followed by a comment
        // and an old source line.
        Write(path_, "\xEF\xBB\xBF" + c.firstLine + "\n# garde-moi\nsource=/old\n");
        Settings s = Sample();
        s.email.clear();              // cleared in the window
        s.from = "sylke@exemple.fr";  // a name alone is read back with a warning
        ASSERT_EQ(WriteSettingsFile(path_, s), 0);
        const std::string saved = Read(path_);
        EXPECT_TRUE(saved.starts_with("\xEF\xBB\xBF")) << "the mark is kept";
        EXPECT_EQ(saved.find("\xEF\xBB\xBF", 1), std::string::npos) << "and not doubled";
        EXPECT_EQ(saved.find(c.gone), std::string::npos) << saved;
        EXPECT_NE(saved.find("# garde-moi\n"), std::string::npos);

        // This overload reads the file into a Settings value and returns it together with the
        // notes, instead of applying them to a target.
        const SettingsRead read = ReadSettings(path_.c_str());
        const Settings& back = read.settings;
        ASSERT_TRUE(read.notes.Readable());
        EXPECT_TRUE(read.notes.warnings.empty());
        EXPECT_EQ(back.email, "");
        EXPECT_EQ(back.source, "/data");
        EXPECT_EQ(back.mail.security, SmtpSecurity::None);
        EXPECT_EQ(back.mail.user, "");
        EXPECT_EQ(back.mail.password, "");
    }
}

}  // namespace
}  // namespace sylke
