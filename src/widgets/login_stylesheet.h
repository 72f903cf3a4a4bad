#pragma once

#include <QString>

// The sheet of the login window, which the info box carries too.
inline const QString LOGIN_STYLESHEET = QStringLiteral(R"(
#loginWindow { background-color: #f5f5f5; }
#keyDropzone {
    border: 3px dashed #cccccc; border-radius: 12px; background-color: #fafafa;
    min-height: 280px; min-width: 450px;
}
#keyDropzone:hover { border-color: #a0a0a0; background-color: #f5f5f5; }
#keyDropzoneText { font-size: 16px; color: #666; font-weight: 500; }
#dropzoneIcon { min-height: 64px; min-width: 64px; }
#statusLabel { color: #d93025; font-size: 13px; font-weight: 500; padding-top: 15px; min-height: 25px; }
#createKeyLink { font-size: 13px; color: #555; }
#customMessageBox { background-color: #f5f5f5; }
#customMessageBox #dialogTitle { font-size: 20px; font-weight: bold; }
.dialogActionButton { font-size: 14px; font-weight: 500; padding: 10px; border-radius: 8px; border: none; }
.dialogActionButton { background-color: #333; color: white; padding: 12px 24px; }
.dialogActionButton:hover { background-color: #444; }
)");
