#pragma once

namespace sylke {

// The application: answers --help and --version, picks a platform that can run (offscreen
// for an unattended run without a usable display), runs the main window and ends when it
// closes; an unattended run ends with its verdict line on standard output.
class CSylkeApp {
  public:
    CSylkeApp(int& argc, char** argv);
    // The process's exit status.
    int Run();

  private:
    int RunDialog(bool autoMode);

    int& argc_;
    char** argv_;
};

// Picks the offscreen platform when there is no display and the user chose no platform.
void SelectPlatformForDisplay();

}  // namespace sylke
