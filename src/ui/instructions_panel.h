#pragma once

#include <QWidget>

class DropZone;
class ModeSelectorButton;
class QAction;
class QBoxLayout;
class QMenu;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// The how-to page in its two modes, "Copy Instructions", and the drop zones.
class InstructionsPanel : public QWidget
{
    Q_OBJECT

public:
    explicit InstructionsPanel(QWidget* parent_app, QWidget* parent = nullptr);

    void switch_mode(const QString& mode);
    void show_mode_menu();
    void copy_ai_instructions();

    QWidget* app;
    QMenu* mode_menu;
    QAction* action_create;
    QAction* action_modify;
    ModeSelectorButton* mode_button;
    QStackedWidget* instruction_stack;
    QPushButton* copy_button_create;
    QPushButton* copy_button_modify;
    DropZone* drop_zone_create;
    DropZone* drop_zone_modify;
    QPushButton* paste_button_create;
    QPushButton* paste_button_modify;

signals:
    void fileDropped(const QString& path);
    void copyInstructionsClicked();
    // "Paste Answer": the window takes the clipboard's text as the AI's answer.
    void pasteAnswerClicked();
    // Text dropped on a drop zone: the AI's answer.
    void answerDropped(const QString& text);

private:
    QWidget* _page(QPushButton* copy_button, const QList<std::pair<QString, QString>>& later_steps, DropZone* drop_zone,
                   QPushButton* paste_button);
    QPushButton* _paste_button();
    QWidget* _create_page();
    QWidget* _modify_page();
    void _add_step(QVBoxLayout* layout, const QString& number, const QString& title, const QList<QWidget*>& widgets);
    QPushButton* _copy_button();
    DropZone* _drop_zone(const QString& text);
    static QWidget* _description(const QString& text);
};
