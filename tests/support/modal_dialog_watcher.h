#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <functional>

// Answers the next modal dialog from inside its own event loop: records its title and
// text labels, then runs `answer` on it (accept by default).
class ModalDialogWatcher : public QObject
{
public:
    explicit ModalDialogWatcher(std::function<void(QDialog*)> answer = [](QDialog* dialog) { dialog->accept(); })
        : _answer(std::move(answer))
    {
        connect(&_timer, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            _timer.stop();
            seen = true;
            if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle")))
                title = label->text();
            if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("dialogSubtitle")))
                text = label->text();
            size = dialog->size();
            _answer(dialog);
        });
        _timer.start(5);
    }

    bool seen = false;
    QString title;
    QString text;
    QSize size;

private:
    std::function<void(QDialog*)> _answer;
    QTimer _timer;
};
