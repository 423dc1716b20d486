#pragma once

#include <string>

namespace sylke {

// The application: answers --help and --version, runs the main window and ends when it closes.
// An unattended run without a usable display builds no window at all; with one, the window
// watches it. Either ends with the run's verdict line on standard output.
class CSylkeApp {
  public:
    CSylkeApp(int& argc, char** argv);
    // The process's exit status.
    int Run();

  private:
    int RunDialog();
    int RunAuto(const std::string& userPlatform);

    int& argc_;
    char** argv_;
};

// Picks the offscreen platform when there is no display and the user chose no platform.
void SelectPlatformForDisplay();

}  // namespace sylke
