#pragma once

#include <QDialog>

class QHBoxLayout;
class QPushButton;

// The common frame of the program's question and notice dialogs: title, text and a
// button row, 400 px wide and as tall as the wrapped text needs.
class MessageDialog : public QDialog
{
    Q_OBJECT

protected:
    MessageDialog(const QString& title, const QString& text, QWidget* parent);

    QHBoxLayout* button_row() const { return _button_row; }
    // Fixes the width, sizes the dialog to its contents and freezes that size.
    void freeze_size();

private:
    QHBoxLayout* _button_row;
};
