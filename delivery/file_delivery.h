#pragma once

#include <string>

namespace sylke {

// The report file's name as written: ".html" added unless it ends so.
std::string ReportFileName(const std::string& fileName);

// Writes `html` with the file's ending to ReportFileName(fileName), replacing any earlier
// report at once. Returns 0 or the errno that stopped it.
int WriteReportFile(const std::string& fileName, const std::string& html);

// `name` as an absolute path: a relative name lands in whatever folder the program started in.
std::string AbsolutePath(const std::string& name);

}  // namespace sylke
