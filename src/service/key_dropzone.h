#pragma once

#include <QLabel>

#include <functional>

// The login window's large drop target for a key file.
class KeyDropzone : public QLabel
{
    Q_OBJECT

public:
    explicit KeyDropzone(QWidget* parent = nullptr);

    void set_loading(bool is_loading);

    QWidget* icon;
    QLabel* text_label;
    // Asks the user for a key file; empty when cancelled. Tests replace it.
    std::function<QString(QWidget* parent)> choose_file;

    static inline const QString IDLE_TEXT = QStringLiteral("Drag & drop your Vantor Key file here\nor click to select");

signals:
    void fileDropped(const QString& path);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
