#include "delivery/file_delivery.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "core/report/report_html.h"
#include "core/report_file.h"
#include "text/text.h"

namespace sylke {

std::string ReportFileName(const std::string& fileName) {
    return fileName.ends_with(".html") ? fileName : fileName + ".html";
}

int WriteReportFile(const std::string& fileName, std::string& html) {
    // Appended in place: a report of many thousand rows is not copied for its last line.
    html += FileEnding(FormatLocalTime(std::time(nullptr), "%d/%m/%Y"));
    return ReplaceFileAtomically(ReportFileName(fileName), html);
}

std::string AbsolutePath(const std::string& name) {
    if (name.starts_with('/')) return name;
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return name;
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd + (cwd.ends_with('/') ? "" : "/") + name;
}

}  // namespace sylke
