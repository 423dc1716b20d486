#pragma once

namespace sylke {

// The application: runs the main window modally and ends when it closes.
class CSylkeApp {
  public:
    CSylkeApp(int& argc, char** argv);
    // The process's exit status.
    int Run();

  private:
    int& argc_;
    char** argv_;
};

// Picks the offscreen platform when there is no display and the user chose no platform.
void SelectPlatformForDisplay();

}  // namespace sylke
