#pragma once

#include <QLineEdit>

// A line edit whose style sheet background and borders are painted, so that the
// issue form's title field can show the theme's underline. It takes QLineEdit's
// arguments.
class AnimatedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit AnimatedLineEdit(QWidget* parent = nullptr);
    explicit AnimatedLineEdit(const QString& text, QWidget* parent = nullptr);
};
