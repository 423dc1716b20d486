#pragma once
// A test's own folder for a run of the program: the pair's two trees "src" and "mir", the
// sylke.ini the case writes, and the file report "rapport.html".
#include <gtest/gtest.h>

#include <string>

#include "sylke_run.h"

namespace sylke::test {

class PairFolderTest : public ::testing::Test {
  public:
    fs::path Dir() const { return tmp_.path(); }
    std::string Src() const { return (Dir() / "src").string(); }
    std::string Mir() const { return (Dir() / "mir").string(); }

    // Two trees that concord: a first-level folder with a file at some depth in each.
    void SameTrees() const {
        for (const std::string& root : {Src(), Mir()}) {
            MakeFile(root + "/photos/2026/a.jpg", 10 * 1024);
            MakeFile(root + "/docs/b.txt", 700);
        }
    }

    std::string Report() const { return ReadAll(Dir() / "rapport.html"); }
    bool ReportWritten() const { return fs::exists(Dir() / "rapport.html"); }

  private:
    TempFolder tmp_;
};

}  // namespace sylke::test
