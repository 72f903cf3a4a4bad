/*
 * Turns one table of style rules into the light or the dark application style sheet and builds the
 * palette that goes with it. theme_stylesheet walks the table in order, skips rules the chosen
 * theme does not have, joins shared and own declarations, and puts the given fixed-width family
 * into font lists. application_stylesheet calls it with the family that fixed_width_family finds
 * on this system. theme_palette is independent of the table but repeats several of its colours, so
 * a colour changed in one place usually has to change in the other.
 */
#include "ui/theme_stylesheets.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStyle>

namespace {

// One rule of the sheets: its selector, the declarations both themes share, and those
// of each theme. A null light part marks a rule that only the dark sheet has.
struct Rule
{
    // Goes before the braces as it stands. It may list several selectors separated by commas,
    // which then share the declarations. Names after # match a widget's object name, and names
    // after a dot match its "class" property, so renaming either in a widget drops its style
    // without an error.
    const char* selector;
    // Written before the theme's own part, so the own part wins where the two meet. The bug
    // report's line edits depend on this: the shared part sets "border: none" and each theme then
    // adds a bottom border, which the other order would wipe out.
    const char* both;
    // An empty string and null differ: "" keeps the rule with only its shared part, as for
    // QTreeView::item, while null leaves the whole rule out of the light sheet, as for
    // #cancelButton:hover.
    const char* light;
    const char* dark;
};

// The order of the rows carries meaning. When two selectors are equally specific, the later one
// wins: a selected tree row under the mouse matches both :hover and :selected, and gets the
// selected colours because that rule comes second. A more specific selector wins wherever it
// stands, so the first row, QWidget, only sets a text colour for widgets that nothing else
// colours. Keep a semicolon at the end of each part, since parts are joined with nothing but a
// space.
constexpr Rule RULES[] = {
    // Window, panes and header
    {"QWidget", "", "color: #333;", "color: #e0e0e0;"},
    {"#main_window, #bugReportDialog, #updateDialog, #aboutDialog, #customMessageBox, #liveLinkDialog, "
     "#secretFindingsDialog, #driftDialog, #instructionChoiceDialog", "",
     "background-color: #f0f0f0;", "background-color: #212121;"},
    {"#header", "padding: 0 20px;", "background-color: white; border-bottom: 1px solid #e0e0e0;",
     "background-color: #2c2c2c; border-bottom: 1px solid #3e3e3e;"},
    {"#leftPane, #rightPane", "", "background-color: white;", "background-color: #2c2c2c;"},
    // Explorer pane
    {"#explorerTitle", "font-size: 16px; font-weight: 500; padding-left: 5px;", "color: #555;", "color: #bdbdbd;"},
    {"#liveButton", "font-size: 11px; font-weight: 500; background-color: transparent; border-radius: 6px; padding: 2px 8px;",
     "color: #888; border: 1px solid #e0e0e0;", "color: #9E9E9E; border: 1px solid #555;"},
    {"#liveButton:checked", "", "background-color: #333; color: white; border-color: #333;",
     "background-color: #e0e0e0; color: #212121; border-color: #e0e0e0;"},
    {"#liveStatusBadge", "font-size: 11px; font-weight: 500; border-radius: 6px; padding: 2px 6px;",
     "color: #b3261e; background-color: #fce8e6; border: 1px solid #f6aea9;",
     "color: #f2b8b5; background-color: #4a2624; border: 1px solid #8c3b36;"},
    {"#fileExplorer", "border: none; font-size: 14px;", "background-color: white;", "background-color: #2c2c2c;"},
    {"QTreeView::item", "padding: 4px 0;", "", ""},
    {"QTreeView::item:hover", "", "background-color: #f5f5f5;", "background-color: #3e3e3e;"},
    {"QTreeView::item:selected", "", "background-color: #e0e0e0; color: #000;", "background-color: #555; color: #ffffff;"},
    {"QHeaderView::section", "border: none;", "background-color: white;", "background-color: #2c2c2c;"},
    // Menus
    {"QMenu", "border-radius: 8px; padding: 6px; font-size: 14px;", "background-color: white; border: 1px solid #e0e0e0;",
     "background-color: #2c2c2c; border: 1px solid #3e3e3e; color: #e0e0e0;"},
    {"QMenu::item", "padding: 8px 20px; margin: 0 4px; border-radius: 6px;", "", ""},
    {"QMenu::item:selected", "", "background-color: #f5f5f5; color: #333;", "background-color: #3e3e3e; color: #ffffff;"},
    {"QMenu::separator", "height: 1px; margin: 6px 0;", "background: #f0f0f0;", "background: #3e3e3e;"},
    {"QMenu::indicator", "width: 13px; height: 13px;", "", ""},
    // Drop zones and the right pane's bottom buttons, with the buttons that share their look
    {"#dropZone, #smallDropZone", "border-radius: 8px;", "border: 2px dashed #cccccc; background-color: #f9f9f9;",
     "border: 2px dashed #777; background-color: #333;"},
    {"#dropZone:hover, #smallDropZone:hover", "", "background-color: #f5f5f5; border-color: #a0a0a0;",
     "background-color: #3a3a3a; border-color: #999;"},
    {"#dropZoneText", "font-size: 16px;", "color: #888;", "color: #bdbdbd;"},
    {"#cancelButton", "font-size: 14px; padding: 11px 24px; border-radius: 8px; margin-right: 10px;",
     "border: 1px solid #ccc; background-color: white; color: #333;",
     "border: 1px solid #777; background-color: #3e3e3e; color: #e0e0e0;"},
    {"#cancelButton:hover", "", nullptr, "background-color: #4f4f4f; border-color: #888;"},
    {"#runButton, .dialogActionButton, #liveLinkCopyButton",
     "font-size: 14px; font-weight: 500; padding: 12px 24px; border-radius: 8px; border: none;",
     "background-color: rgba(30, 30, 30, 0.9); color: white;", "background-color: #f5f5f5; color: #121212;"},
    {"#runButton:hover:enabled, .dialogActionButton:hover:enabled, #liveLinkCopyButton:hover:enabled", "",
     "background-color: rgba(0, 0, 0, 1.0);", "background-color: #ffffff;"},
    {"#runButton:disabled, .dialogActionButton:disabled, #liveLinkCopyButton:disabled", "",
     "background-color: #e0e0e0; color: #a0a0a0;", "background-color: #555; color: #999;"},
    // Change preview
    {"#previewPanel", "border: none;", "background-color: white;", "background-color: #2c2c2c;"},
    {"#previewTitle", "font-size: 18px; font-weight: 500; padding-bottom: 5px;", "color: #333;", "color: #e0e0e0;"},
    {"#previewTree", "border-radius: 6px; font-size: 14px;", "border: 1px solid #e0e0e0; background-color: white;",
     "border: 1px solid #555; background-color: #333;"},
    // Results panel and the header's settings button
    {"#resultsPanel", "border: none;", "background-color: white;", "background-color: #2c2c2c;"},
    {"#statusTitle", "font-size: 26px; font-weight: 500;", "", "color: #f5f5f5;"},
    {"#statusSummary", "font-size: 16px;", "color: #777;", "color: #bdbdbd;"},
    {"#settingsButton, #revertIconButton", "background-color: transparent; border: none; border-radius: 8px;", "",
     "color: #e0e0e0;"},
    {"#settingsButton:hover, #revertIconButton:hover", "", "background-color: #f0f0f0;", "background-color: #3e3e3e;"},
    {"#detailsButton", "font-size: 14px; background: transparent; border: none; text-decoration: underline; padding: 5px;",
     "color: #555;", "color: #f5f5f5;"},
    {"#detailsButton:hover", "", "color: #000;", "color: #ffffff;"},
    {"#logOutput", "font-family: 'Monaco', 'Courier New', monospace; font-size: 13px; border-radius: 6px; padding: 10px;",
     "border: 1px solid #e0e0e0; background-color: #fdfdfd; color: #333;",
     "border: 1px solid #555; background-color: #292929; color: #e0e0e0;"},
    // About dialog
    {"#aboutVersionLabel", "font-size: 12px;", "color: #888;", "color: #9E9E9E;"},
    {"#aboutCopyrightLabel", "font-size: 12px;", "color: #888;", "color: #9E9E9E;"},
    // Secondary buttons
    {".dialogSecondaryButton", "border: none; border-radius: 8px; padding: 12px 24px; font-weight: 500;",
     "background-color: #e8e8e8; color: #333;", "background-color: #3e3e3e; color: #e0e0e0;"},
    {".dialogSecondaryButton:hover", "", "background-color: #ddd;", "background-color: #4f4f4f;"},
    // Dialogs
    {"#bugReportDialog #dialogIntro", "font-size: 14px;", "color: #555;", "color: #bdbdbd;"},
    {"#bugReportDialog QTextEdit, #updateDialog #notesDisplay", "border-radius: 8px; padding: 8px;",
     "border: 1px solid #ccc; background-color: #fff;",
     "border: 1px solid #555; background-color: #2c2c2c; color: #e0e0e0;"},
    {"#bugReportDialog QTextEdit:focus, #updateDialog #notesDisplay:focus", "", "border-color: #333;",
     "border-color: #f5f5f5;"},
    {"#updateDialog #dialogIcon, #liveLinkDialog #dialogIcon", "margin-bottom: 5px;", "", ""},
    {"#updateDialog #dialogTitle, #customMessageBox #dialogTitle, #liveLinkDialog #dialogTitle, "
     "#secretFindingsDialog #dialogTitle, #driftDialog #dialogTitle, #instructionChoiceDialog #dialogTitle",
     "font-size: 20px; font-weight: bold;", "color: #000;", "color: #fff;"},
    {"#updateDialog #dialogSubtitle, #customMessageBox #dialogSubtitle, #liveLinkDialog #dialogSubtitle, "
     "#secretFindingsDialog #dialogSubtitle, #driftDialog #dialogSubtitle, #instructionChoiceDialog #dialogSubtitle",
     "font-size: 14px;", "color: #555;", "color: #bdbdbd;"},
    {"#secretFindingsDialog #secretFindingsList, #driftDialog #driftFilesList, "
     "#instructionChoiceDialog #instructionChoiceList", "border-radius: 6px; font-size: 13px;",
     "border: 1px solid #e0e0e0; background-color: white; color: #333;",
     "border: 1px solid #555; background-color: #2c2c2c; color: #e0e0e0;"},
    // The instructions' scroll bar: a thin handle on no track, as the page needs it.
    {"#instructionsScroll QScrollBar:vertical", "background: transparent; width: 10px; margin: 0;", "", ""},
    {"#instructionsScroll QScrollBar::handle:vertical", "border-radius: 4px; min-height: 30px; margin: 0 2px;",
     "background: #c4c4c4;", "background: #5f5f5f;"},
    {"#instructionsScroll QScrollBar::add-line:vertical, #instructionsScroll QScrollBar::sub-line:vertical",
     "height: 0; border: none;", "", ""},
    {"#instructionsScroll QScrollBar::add-page:vertical, #instructionsScroll QScrollBar::sub-page:vertical",
     "background: transparent;", "", ""},
    // Tables keep their text off the border, headers and rows alike.
    {"#secretFindingsList QHeaderView::section, #driftFilesList QHeaderView::section", "padding: 4px 4px; border: none;",
     "background-color: white; color: #555;", "background-color: #2c2c2c; color: #bdbdbd;"},
    {"#secretFindingsList, #driftFilesList, #instructionChoiceList", "padding: 2px 8px;", "", ""},
    {"QListWidget#instructionChoiceList::item:selected", "", "background-color: #e8f0fe; color: #174ea6;",
     "background-color: #3c4a5e; color: #ffffff;"},
    {"#liveLinkDialog #liveLinkStatus", "font-size: 12px;", "color: #777;", "color: #9E9E9E;"},
    {"#liveLinkDialog #liveLinkSize", "font-size: 12px;", "color: #555;", "color: #BDBDBD;"},
    {"#liveLinkDialog #liveLinkBudget", "font-size: 12px; border-radius: 6px; padding: 8px;",
     "color: #8a4b00; background-color: #fff4e5;", "color: #ffcc80; background-color: #3a2e1f;"},
    {"#liveLinkDialog #liveLinkInput",
     "font-family: 'Monaco', 'Courier New', monospace; border-radius: 6px; padding: 10px; text-align: center;",
     "border: 1px solid #e0e0e0; background-color: #f8f9fa;",
     "border: 1px solid #555; background-color: #333; color: #e0e0e0;"},
    {"#bugReportDialog QLineEdit", "background-color: transparent; border: none; font-size: 14px; padding: 8px;",
     "color: #333; border-bottom: 2px solid #ccc;", "color: #e0e0e0; border-bottom: 2px solid #555;"},
    {"#bugReportDialog QLineEdit:focus", "", "border-bottom-color: #333;", "border-bottom-color: #f5f5f5;"},
    // Instructions panel
    {"#instructionsPanel", "background-color: transparent;", "", ""},
    {"#instructionsTitle", "font-size: 20px; font-weight: bold;", "color: #333;", "color: #f5f5f5;"},
    {"#instructionsStepTitle", "font-size: 15px; font-weight: 500;", "color: #333;", "color: #e0e0e0;"},
    {"#instructionsStepDesc", "font-size: 14px;", "color: #777;", "color: #bdbdbd;"},
    {"#modeSelectorFrame", "background-color: transparent; border-radius: 8px;", "border: 1px solid #b0b0b0;",
     "border: 1px solid #555555;"},
    {"#modeSelectorFrame:hover", "", "background-color: #f0f0f0; border-color: #a0a0a0;",
     "background-color: #333333; border-color: #666666;"},
    {"#modeSelectorButton", "background-color: transparent; border: none;", "", ""},
    {"#modeSelectorText", "font-size: 20px; font-weight: 500; background-color: transparent; border: none;",
     "color: #333;", "color: #e0e0e0;"},
    {"#modeSelectorArrow", "background-color: transparent; border: none;", "", "font-size: 16px; color: #e0e0e0;"},
};

} // namespace

// Builds the sheet as one string with a line for each rule. The row for QTreeView::item, for
// example, becomes "QTreeView::item { padding: 4px 0; }" in both themes. The result depends only
// on the two arguments, so it needs no running application.
QString theme_stylesheet(bool dark, const QString& fixed_family)
{
    // The quotes keep a family name with spaces together: Some Mono becomes 'Some Mono',
    // monospace. With no family given, the word is later replaced by itself and the sheet keeps
    // the table's text.
    const QString monospace = fixed_family.isEmpty() ? QStringLiteral("monospace")
                                                     : QStringLiteral("'%1', monospace").arg(fixed_family);
    QString sheet;
    for (const Rule& rule : RULES) {
        const char* own = dark ? rule.dark : rule.light;
        // Has to come before the pointer is read below, since a missing part is null.
        if (!own)
            continue;
        QString declarations = QLatin1String(rule.both);
        // The space goes in only between two parts that both have text; a rule with an empty
        // shared part starts straight with its own.
        if (*own)
            declarations += (declarations.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1String(own);
        // Only declarations are searched, not selectors. The log's list 'Monaco', 'Courier New',
        // monospace becomes 'Monaco', 'Courier New', 'Some Mono', monospace. Inserted text is not
        // searched again, so the word at its end is not expanded a second time.
        declarations.replace(QLatin1String("monospace"), monospace);
        sheet += QLatin1String(rule.selector) + QStringLiteral(" { ") + declarations + QStringLiteral(" }\n");
    }
    return sheet;
}

namespace {

// The family the system's fixed-width font resolves to (its name may be a generic
// alias such as "monospace"), or failing that any fixed-width family there is.
QString fixed_width_family()
{
    const QFontInfo system(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The match can turn out to be a proportional font, and naming that one would break the
    // alignment of text meant to stand in columns.
    if (system.fixedPitch())
        return system.family();
    // The first fixed-width family in the database's order is taken, without a preference among
    // them.
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family))
            return family;
    }
    // With no such family, the empty name makes theme_stylesheet leave plain "monospace" in the
    // lists.
    return QString();
}

} // namespace

QString application_stylesheet(bool dark)
{
    // The family is looked up on each call, so a changed system font is picked up the next time a
    // theme is applied. The font database needs a running QGuiApplication.
    return theme_stylesheet(dark, fixed_width_family());
}

QPalette theme_palette(bool dark)
{
    // Starting from the style's own palette, not the one in use, means that a switch from dark to
    // light carries no dark colour over. Roles not set below keep the style's value.
    QPalette palette = QApplication::style()->standardPalette();
    if (!dark) {
        palette.setColor(QPalette::Link, QColor(0x1a, 0x73, 0xe8));
        return palette;
    }
    // These match the dark sheet: window is the background of the dialogs, base that of the panes
    // and menus, and text the general text colour.
    const QColor window(0x21, 0x21, 0x21);
    const QColor base(0x2c, 0x2c, 0x2c);
    const QColor text(0xe0, 0xe0, 0xe0);
    // Active and inactive windows get the same colours, so a window does not change its look when
    // it loses focus. Disabled is set apart further down.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, QColor(0x3e, 0x3e, 0x3e));
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Highlight, QColor(0x55, 0x55, 0x55));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, QColor(0x9e, 0x9e, 0x9e));
        palette.setColor(group, QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
        palette.setColor(group, QPalette::LinkVisited, QColor(0xc5, 0x8a, 0xf9));
        // The five bevel shades must run from light to dark, as styles draw raised and sunken
        // edges with them: Light 55, Midlight 44, then Mid 3a, Dark 18 and black for Shadow, with
        // Button at 3e between Midlight and Mid.
        palette.setColor(group, QPalette::Light, QColor(0x55, 0x55, 0x55));
        palette.setColor(group, QPalette::Midlight, QColor(0x44, 0x44, 0x44));
        palette.setColor(group, QPalette::Mid, QColor(0x3a, 0x3a, 0x3a));
        palette.setColor(group, QPalette::Dark, QColor(0x18, 0x18, 0x18));
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    // Disabled text drops from e0 to 80, so that it reads as out of use on the same window colour.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    // Disabled fields and buttons each go one step darker than when enabled: fields from 2c to 21,
    // buttons from 3e to 2c.
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::Button, base);
    return palette;
}
