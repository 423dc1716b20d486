#pragma once

#include <string>
#include <vector>

#include "app/sylke_dlg.h"

// Records the message boxes of a dialog instead of showing them.
struct MessageLog {
    struct Box {
        std::string text;
        std::string caption;
        sylke::MessageIcon icon;
    };
    std::vector<Box> boxes;

    void Attach(sylke::CSylkeDlg& dialog) {
        dialog.SetMessageHook(
            [this](const std::string& text, const std::string& caption, sylke::MessageIcon icon) {
                boxes.push_back({text, caption, icon});
            });
    }
};
