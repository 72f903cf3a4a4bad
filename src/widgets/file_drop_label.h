#pragma once

#include <QLabel>

#include <functional>

// A label that takes one local file named *.json: dropped on it, or chosen in the
// platform's file dialog after a press of any mouse button. With `accepts_text`, text
// dropped on it (rather than a file) is taken too.
class FileDropLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FileDropLabel(const QString& dialog_caption, QWidget* parent = nullptr);

    // Asks the user for a file; empty when cancelled. Tests replace it.
    std::function<QString(QWidget* parent)> choose_file;

    // Whether a drag with these URLs may be dropped: exactly one local file named *.json.
    static bool accepts(const QList<QUrl>& urls);

    bool accepts_text = false;

signals:
    void fileDropped(const QString& path);
    void textDropped(const QString& text);

protected:
    // Called when an acceptable drag enters, and when it leaves or is dropped.
    virtual void drag_started() {}
    virtual void drag_ended() {}

    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
