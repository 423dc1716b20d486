#include "app/settings_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "app/command_line.h"
#include "core/control_ids.h"

namespace sylke {
namespace {

// Records what the reader applies, as the dialog would show it.
struct RecordingTarget final : SettingsTarget {
    std::map<int, std::string> texts;
    std::set<int> checked;
    std::set<int> disabled;
    void SetControlText(int id, std::string_view text) override { texts[id] = std::string(text); }
    void CheckBox(int id) override { checked.insert(id); }
    void DisableControl(int id) override { disabled.insert(id); }
};

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("sylke-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "sylke.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    RecordingTarget Read(const std::string& contents) {
        std::ofstream(path_, std::ios::binary) << contents;
        RecordingTarget target;
        ReadSettings(target, path_.c_str());
        return target;
    }

    std::filesystem::path dir_;
    std::string path_;
};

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
        {"CR LF line ends", "source=/data\r\nmirroir=/backup\r\n",
         {{IDC_SOURCE, "/data"}, {IDC_MIRROR, "/backup"}}},
        {"value kept as written", "source= /my data \"x\"\n", {{IDC_SOURCE, " /my data \"x\""}}},
        {"value after the first =", "from=a=b\n", {{IDC_FROM, "a=b"}}},
        {"mirror named after source sets both", "mirroir=/backup/source\n",
         {{IDC_SOURCE, "/backup/source"}, {IDC_MIRROR, "/backup/source"}}},
        {"later source line wins", "mirroir=/backup/source\nsource=/data\n",
         {{IDC_SOURCE, "/data"}, {IDC_MIRROR, "/backup/source"}}},
        {"host name holding email", "serveur_smtp=email.fai.fr\n",
         {{IDC_SMTP_SERVER, "email.fai.fr"}, {IDC_EMAIL, "email.fai.fr"}}},
        {"skipped lines", "# source=/a\n source=/b\n\nsource=/c\n", {{IDC_SOURCE, "/c"}}},
        {"semicolon and tab lines are read", ";source=/a\n\tmirroir=/b\n",
         {{IDC_SOURCE, "/a"}, {IDC_MIRROR, "/b"}}},
        {"no = gives the whole line", "nomfichier\n", {{IDC_FILE_NAME, "nomfichier"}}},
        {"key found anywhere in the line", "ma source=/x\n", {{IDC_SOURCE, "/x"}}},
        {"keys are case-sensitive", "Source=/x\nEMAIL=y\n", {}},
        {"unknown key", "destination=/x\n", {}},
        {"last line without line end", "source=/x", {{IDC_SOURCE, "/x"}}},
        {"bytes that are not UTF-8 pass unchanged", "source=/d\xe9j\xe0\n",
         {{IDC_SOURCE, "/d\xe9j\xe0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingTarget t = Read(c.file);
        EXPECT_EQ(t.texts, c.texts);
        EXPECT_TRUE(t.checked.empty());
        EXPECT_TRUE(t.disabled.empty());
    }
}

TEST_F(SettingsFile, OutputTypeRowsAddUp) {
    struct Case {
        const char* name;
        std::string file;
        std::set<int> checked;
        std::set<int> disabled;
    };
    const Case cases[] = {
        {"0: e-mail only", "type_sortie=0\n", {IDC_CHECK_EMAIL}, {IDC_FILE_NAME}},
        {"1: file only", "type_sortie=1\n", {IDC_CHECK_FILE}, {IDC_FROM, IDC_SMTP_SERVER, IDC_EMAIL}},
        {"2: both", "type_sortie=2\r\n", {IDC_CHECK_FILE, IDC_CHECK_EMAIL}, {}},
        {"digit then blank", "type_sortie=1 \n", {}, {}},
        {"leading zero", "type_sortie=01\n", {}, {}},
        {"other value", "type_sortie=3\n", {}, {}},
        {"0 then 1 add up",
         "type_sortie=0\ntype_sortie=1\n",
         {IDC_CHECK_FILE, IDC_CHECK_EMAIL},
         {IDC_FILE_NAME, IDC_FROM, IDC_SMTP_SERVER, IDC_EMAIL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingTarget t = Read(c.file);
        EXPECT_EQ(t.checked, c.checked);
        EXPECT_EQ(t.disabled, c.disabled);
    }
}

TEST_F(SettingsFile, MissingFileChangesNothing) {
    RecordingTarget target;
    ReadSettings(target, (dir_ / "absent.ini").c_str());
    EXPECT_TRUE(target.texts.empty());
    EXPECT_TRUE(target.checked.empty());
}

TEST_F(SettingsFile, DefaultNameIsLookedUpInTheCurrentFolder) {
    std::ofstream(path_) << "source=/from-cwd\n";
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    RecordingTarget here;
    ReadSettings(here);
    std::filesystem::current_path(dir_.parent_path());
    RecordingTarget elsewhere;
    ReadSettings(elsewhere);
    std::filesystem::current_path(previous);
    EXPECT_EQ(here.texts[IDC_SOURCE], "/from-cwd");
    EXPECT_FALSE(elsewhere.texts.count(IDC_SOURCE));
}

TEST(AutoModeTest, OnlyExactlyOneArgumentDashAuto) {
    struct Case {
        std::vector<const char*> argv;
        bool automatic;
    };
    const Case cases[] = {
        {{"sylke", "-auto"}, true},
        {{"sylke"}, false},
        {{"sylke", "-auto "}, false},
        {{"sylke", "-auto", "x"}, false},
        {{"sylke", "-AUTO"}, false},
        {{"sylke", "/auto"}, false},
        {{"sylke", ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
        EXPECT_EQ(IsAutoMode(static_cast<int>(c.argv.size()), c.argv.data()), c.automatic);
    }
}

}  // namespace
}  // namespace sylke
