/*
 * Compares the light and dark style sheets as text, then applies them and looks for parse
 * warnings, wrong colours, proportional fonts and unreadable palette pairs. init() gives a test
 * row its own project folder, API manager and window, and cleanup() takes them down in reverse. A
 * message handler installed once by initTestCase() fills a list shared by the tests; init()
 * empties it last, so what the warnings test reads comes from its own body. The font test sets the
 * application's sheet itself and uses widgets outside the window.
 */
#include "service/api_manager.h"
#include "ui/settings_file.h"
#include "service/bug_report_dialog.h"
#include "service/update_dialog.h"
#include "support/project_fixture.h"
#include "ui/about_dialog.h"
#include "widgets/custom_info_box.h"
#include "widgets/custom_message_box.h"
#include "ui/live_link_dialog.h"
#include "ui/results_panel.h"
#include "ui/theme_stylesheets.h"
#include "ui/vantor_zozir_app.h"

#include <QApplication>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

// The two theme sheets: complete, parsed without a warning, and in effect on the
// widgets they name.
class TestThemeStylesheets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void both_sheets_hold_the_same_rules_in_order();
    void every_window_styles_without_a_warning_data();
    void every_window_styles_without_a_warning();
    void colours_take_effect_data();
    void colours_take_effect();
    void monospace_texts_get_a_fixed_width_font_data();
    void monospace_texts_get_a_fixed_width_font();
    void file_dialogs_are_readable_data();
    void file_dialogs_are_readable();

private:
    // Takes the text before " {" on a line, so "#header {" gives "#header"; properties are
    // ignored. Of a selector list broken over several lines, just the line with the brace is kept.
    static QStringList selectors(const QString& sheet)
    {
        QStringList list;
        const QRegularExpression rule(QStringLiteral("^(.*) \\{"), QRegularExpression::MultilineOption);
        for (auto it = rule.globalMatch(sheet); it.hasNext();)
            list.append(it.next().captured(1));
        return list;
    }
    // ensurePolished() makes Qt apply the style sheet first; grab() then renders the widget off
    // screen, so windows on top of it do not matter. The point is in the widget's own coordinates,
    // at a device pixel ratio of 1.
    static QColor colour_at(QWidget* widget, QPoint point)
    {
        widget->ensurePolished();
        return widget->grab().toImage().pixelColor(point);
    }

    std::unique_ptr<ProjectFixture> _project;
    std::unique_ptr<APIManager> _api;
    std::unique_ptr<VantorZozirApp> _window;
    QString _saved_cwd;
};

namespace {
// At file level because the message handler is a plain function pointer: its lambda cannot capture
// a member.
QStringList style_warnings;
}

void TestThemeStylesheets::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    _saved_cwd = QDir::currentPath();
    // Replaces the handler in place without passing messages on: a warning that matches is stored,
    // others are dropped. Qt words these warnings "Could not parse stylesheet of object ...",
    // hence the two patterns.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && (message.contains(QLatin1String("Could not parse")) ||
                                   message.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive)))
            style_warnings.append(message);
    });
}

void TestThemeStylesheets::init()
{
    _project = std::make_unique<ProjectFixture>();
    // The window takes the current directory as its root, so this comes before it is built.
    QDir::setCurrent(_project->root());
    _api = std::make_unique<APIManager>(QStringLiteral("http://127.0.0.1:1/api"));
    _window = std::make_unique<VantorZozirApp>(QJsonObject{{QStringLiteral("username"), QStringLiteral("t")}}, _api.get());
    _window->resize(1000, 740);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    style_warnings.clear();
}

void TestThemeStylesheets::cleanup()
{
    _window.reset();
    _api.reset();
    QDir::setCurrent(_saved_cwd);
    _project.reset();
    QSettings(settings_file::path(), QSettings::IniFormat).clear();
}

// The dark sheet has one rule more, the hover look of the cancel button. Inserted into the light
// list at its dark position, it must make the lists equal, so a rule missing, added or moved in
// one sheet shows as a difference.
void TestThemeStylesheets::both_sheets_hold_the_same_rules_in_order()
{
    QStringList light = selectors(theme_stylesheet(false));
    const QStringList dark = selectors(theme_stylesheet(true));
    QCOMPARE(dark.size(), light.size() + 1);
    // Also guards indexOf() below, which would give -1 for a missing rule.
    QCOMPARE(dark.count(QStringLiteral("#cancelButton:hover")), 1);
    QCOMPARE(light.count(QStringLiteral("#cancelButton:hover")), 0);
    light.insert(dark.indexOf(QStringLiteral("#cancelButton:hover")), QStringLiteral("#cancelButton:hover"));
    QCOMPARE(dark, light);
    // Two sheets cut off at the same place would still match each other, so the ends are pinned
    // too.
    QCOMPARE(light.first(), QStringLiteral("QWidget"));
    QCOMPARE(light.last(), QStringLiteral("#modeSelectorArrow"));
}

void TestThemeStylesheets::every_window_styles_without_a_warning_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << QStringLiteral("light");
    QTest::newRow("dark") << QStringLiteral("dark");
}

// Qt parses a sheet's rules when it styles a widget they could match, so every
// window and dialog is built and drawn once under each sheet.
void TestThemeStylesheets::every_window_styles_without_a_warning()
{
    QFETCH(QString, theme);
    _window->apply_theme(theme);
    _window->grab();
    // The menu is a window of its own and is not drawn by the grab above.
    _window->settings_menu->ensurePolished();
    _window->settings_menu->grab();
    const QJsonObject update{{QStringLiteral("version"), QStringLiteral("9.0")},
                             {QStringLiteral("notes"), QStringLiteral("# New\n\n- one")}};
    // Shared pointers because a braced list copies its elements. The vector dies with the test
    // function, so the dialogs are gone before cleanup() deletes the window they were given.
    const std::vector<std::shared_ptr<QWidget>> dialogs{
        std::make_shared<UpdateDialog>(true, update, theme, _window.get()),
        std::make_shared<UpdateDialog>(false, QJsonObject(), theme, _window.get()),
        std::make_shared<BugReportDialog>(_api.get(), _window.get()),
        std::make_shared<AboutDialog>(theme, _window.get()),
        std::make_shared<LiveLinkDialog>(QStringLiteral("http://x/t"), theme, _window.get()),
        std::make_shared<CustomMessageBox>(QStringLiteral("Logout"), QStringLiteral("Sure?"), _window.get()),
        std::make_shared<CustomInfoBox>(QStringLiteral("Error"), QStringLiteral("Text"), _window.get()),
    };
    for (const auto& dialog : dialogs)
        dialog->grab();
    QCOMPARE(style_warnings, QStringList());
}

// Eight rows a theme, named like "dark: header". The strings in `what` choose the branch in
// colours_take_effect(), where "cancel button" is matched as a prefix and "hovered" as a suffix; a
// name without a branch of its own ends up as the info box title.
void TestThemeStylesheets::colours_take_effect_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QColor>("expected");
    for (const char* theme : {"light", "dark"}) {
        const bool dark = QByteArray(theme) == "dark";
        const auto row = [&](const char* what, const char* colour) {
            QTest::addRow("%s: %s", theme, what) << QString::fromLatin1(theme) << QString::fromLatin1(what)
                                                 << QColor(QString::fromLatin1(colour));
        };
        row("window", dark ? "#212121" : "#f0f0f0");
        row("header", dark ? "#2c2c2c" : "#ffffff");
        row("running button", dark ? "#555555" : "#e0e0e0");
        row("cancel button", dark ? "#3e3e3e" : "#ffffff");
        row("cancel button hovered", dark ? "#4f4f4f" : "#ffffff");
        row("checked live button", dark ? "#e0e0e0" : "#333333");
        row("info box", "#f5f5f5"); // keeps its own light look
        row("info box title", "#000000");
    }
}

void TestThemeStylesheets::colours_take_effect()
{
    QFETCH(QString, theme);
    QFETCH(QString, what);
    QFETCH(QColor, expected);
    _window->apply_theme(theme);
    QPushButton* run = _window->action_button;
    QPushButton* cancel = _window->cancel_button;
    run->show();
    cancel->show();
    QColor seen;
    if (what == QLatin1String("window")) {
        // The window shows through the 1 px gap between the panes.
        auto* left = _window->findChild<QWidget*>(QStringLiteral("leftPane"));
        // Columns run from 0 to width - 1, so x = width is the first pixel to the right of the
        // pane.
        seen = colour_at(_window.get(), left->mapTo(_window.get(), QPoint(left->width(), left->height() / 2)));
    } else if (what == QLatin1String("header")) {
        seen = colour_at(_window->findChild<QWidget*>(QStringLiteral("header")), QPoint(300, 5));
    } else if (what == QLatin1String("running button")) {
        run->setText(QStringLiteral("Running..."));
        run->setEnabled(false);
        seen = colour_at(run, QPoint(run->width() / 2, 3));
    } else if (what.startsWith(QLatin1String("cancel button"))) {
        if (what.endsWith(QLatin1String("hovered"))) {
            QTest::mouseMove(_window.get(), QPoint(1, 1)); // the pointer may still be there from before
            // Hovering starts with an enter event, which needs the pointer to cross the button's
            // edge; QTRY_VERIFY then lets the event loop deliver it.
            QTest::mouseMove(cancel, cancel->rect().center());
            QTRY_VERIFY(cancel->underMouse());
        }
        seen = colour_at(cancel, QPoint(cancel->width() / 2, 3));
    } else if (what == QLatin1String("checked live button")) {
        // With signals blocked, the button's handlers do not run: the test wants the checked look
        // alone.
        _window->live_button->blockSignals(true);
        _window->live_button->setChecked(true);
        seen = colour_at(_window->live_button, QPoint(_window->live_button->width() / 2, 2));
    } else {
        CustomInfoBox box(QStringLiteral("Title"), QStringLiteral("Text"), _window.get());
        if (what == QLatin1String("info box")) {
            seen = colour_at(&box, QPoint(3, 3));
        } else {
            // Text pixels are blended at their edges, so the colour is read from the palette,
            // where polishing has put the sheet's value.
            auto* title = box.findChild<QLabel*>(QStringLiteral("dialogTitle"));
            title->ensurePolished();
            seen = title->palette().color(QPalette::WindowText);
        }
    }
    QCOMPARE(seen.name(), expected.name());
}

// Qt does not resolve a sheet's generic "monospace": the log and the link field must
// still be drawn in a fixed-width font.
void TestThemeStylesheets::monospace_texts_get_a_fixed_width_font_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestThemeStylesheets::monospace_texts_get_a_fixed_width_font()
{
    QFETCH(bool, dark);
    qApp->setStyleSheet(application_stylesheet(dark));
    ResultsPanel results;
    LiveLinkDialog link(QStringLiteral("https://example.com/u"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
    for (QWidget* widget : {static_cast<QWidget*>(results.findChild<QWidget*>(QStringLiteral("logOutput"))),
                            static_cast<QWidget*>(link.link_input)}) {
        widget->ensurePolished();
        // QFontInfo describes the font that was really matched; the QFont itself just repeats what
        // was asked for.
        QVERIFY2(QFontInfo(widget->font()).fixedPitch(), qPrintable(QFontInfo(widget->font()).family()));
    }
    qApp->setStyleSheet(QString());
}

// Dialogs without a style sheet rule of their own, such as Qt's own file dialog, take
// the theme's palette: their text stands out from their background in both themes.
void TestThemeStylesheets::file_dialogs_are_readable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestThemeStylesheets::file_dialogs_are_readable()
{
    QFETCH(bool, dark);
    _window->apply_theme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    const QPalette palette = QApplication::palette();
    for (const auto& [text, background] : {std::pair{QPalette::Text, QPalette::Base},
                                           std::pair{QPalette::WindowText, QPalette::Window},
                                           std::pair{QPalette::ButtonText, QPalette::Button}}) {
        // Lightness runs from 0 to 255: text of #e0e0e0 on #212121 gives 224 - 33 = 191 and
        // passes. abs() lets one limit serve both dark on light and light on dark.
        const int contrast = std::abs(palette.color(text).lightness() - palette.color(background).lightness());
        QVERIFY2(contrast > 120, qPrintable(QStringLiteral("%1 on %2").arg(palette.color(text).name(),
                                                                            palette.color(background).name())));
    }
    // Contrast alone would also hold with the themes swapped: a window of lightness 33 must go
    // with dark, one of 240 with light.
    QCOMPARE(palette.color(QPalette::Window).lightness() < 128, dark);
}

QTEST_MAIN(TestThemeStylesheets)
#include "tst_theme_stylesheets.moc"
