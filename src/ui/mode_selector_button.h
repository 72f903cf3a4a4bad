#pragma once

#include <QWidget>

class QLabel;

// A label with a drop-down arrow that acts as a button; it reports the press.
class ModeSelectorButton : public QWidget
{
    Q_OBJECT

public:
    explicit ModeSelectorButton(QWidget* parent = nullptr);

    void setText(const QString& text);

    QLabel* text_label;
    QLabel* arrow_label;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
