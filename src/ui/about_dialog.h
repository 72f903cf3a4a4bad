#pragma once

#include <QDialog>

// What Vantor Zozir is, a word from the people who make it, and its version.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(const QString& theme = QStringLiteral("light"), QWidget* parent = nullptr);
};
