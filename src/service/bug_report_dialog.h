#pragma once

#include <QDialog>

class APIManager;
class AnimatedLineEdit;
class QPushButton;
class QTextEdit;

// The issue report form: a title and a description, sent to the service.
class BugReportDialog : public QDialog
{
    Q_OBJECT

public:
    BugReportDialog(APIManager* api, QWidget* parent = nullptr);

    // Checks the input, sends it, and closes the form once the report is in.
    void handle_submit();

    APIManager* api;
    AnimatedLineEdit* title_input = nullptr;
    QTextEdit* desc_input = nullptr;
    QPushButton* submit_button = nullptr;
    QPushButton* cancel_button = nullptr;
};
