#pragma once

namespace sylke {

// Installs Qt's own French texts (the file and folder dialogs, the standard buttons), from
// the translations that Debian ships with Qt. Once per process; false when none is found.
bool LoadQtFrenchTranslations();

}  // namespace sylke
