#pragma once

// Numeric ids of the main dialog's controls. Code and tests find controls by them.
namespace sylke {

enum ControlId : int {
    IDC_BROWSE_SOURCE = 1005,
    IDC_SOURCE = 1003,
    IDC_MIRROR = 1006,
    IDC_BROWSE_MIRROR = 1007,
    IDC_LIST_SOURCE = 1009,
    IDC_SCAN = 1010,
    IDC_QUIT = 1011,
    IDC_ABOUT = 1012,
    IDC_CANCEL_CLEAR = 1013,
    IDC_REPORT = 1014,
    IDC_EMAIL = 1015,
    IDC_SMTP_SERVER = 1016,
    IDC_STATUS = 1017,
    IDC_LIST_MIRROR = 1021,
    IDC_CHECK_FILE = 1022,
    IDC_CHECK_EMAIL = 1023,
    IDC_FROM = 1025,
    IDC_FILE_NAME = 1026,
    IDC_SEND_OPTIONS = 1027,
    IDC_SAVE_SETTINGS = 1028,
    IDC_CONTENT_CHECK = 1029,
};

}  // namespace sylke
