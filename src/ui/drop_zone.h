#pragma once

#include <QLabel>

#include <functional>

// Takes one JSON file, dropped on it or chosen in a file dialog after a click.
class DropZone : public QLabel
{
    Q_OBJECT

public:
    explicit DropZone(QWidget* parent = nullptr);

    QWidget* icon;
    QLabel* text_label;

    // Asks the user for a file; empty when cancelled. Tests replace it.
    std::function<QString(QWidget* parent)> choose_file;

    // Whether a drag with these URLs may be dropped: one local file named *.json.
    static bool accepts(const QList<QUrl>& urls);

signals:
    void fileDropped(const QString& path);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _rename(const QString& object_name);
};
