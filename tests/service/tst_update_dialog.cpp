/*
 * Builds UpdateDialog from a flag, a JSON offer and a theme name, then checks its wording,
 * buttons, icon, release notes and the addresses it opens. Most checks read the widgets straight
 * after construction, so the constructor has to settle texts, sizes and visibility; the dialog is
 * shown only where layout or closing matters. A UrlCatcher is created before the links or buttons
 * are used and records what would be opened. Release notes are treated as foreign text: they may
 * be formatted, but may not load files or open anything except web pages.
 */
#include "build_settings.h"
#include "service/release_notes_view.h"
#include "service/update_dialog.h"
#include "support/empty_resources.h"
#include "support/gui/url_catcher.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextEdit>

#include <sys/stat.h>

class TestUpdateDialog : public QObject
{
    Q_OBJECT

private slots:
    void variants_data();
    void variants();
    void icon_by_theme_data();
    void icon_by_theme();
    void release_notes_data();
    void release_notes();
    void release_notes_load_nothing_data();
    void release_notes_load_nothing();
    void release_note_links_open_only_the_web();
    void open_download_page_closes_first();
    void later_only_closes();
};

namespace {
// The default argument is a null string, which leaves the notes member out altogether. A string
// that is empty but not null would be stored as an empty member.
QJsonObject offer(const QString& notes = {})
{
    QJsonObject update{{QStringLiteral("version"), QStringLiteral("1.2.0")}};
    if (!notes.isNull())
        update.insert(QStringLiteral("notes"), notes);
    return update;
}
} // namespace

void TestUpdateDialog::variants_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    // Each entry joins a button's text and its class property with a colon, so wording and style
    // are compared together.
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("update available") << true << QStringLiteral("A New Update is Available!")
                                      << QStringLiteral("Version <b>1.2.0</b> is available. Click below to go to the download page.")
                                      << QStringList{QStringLiteral("Later:dialogSecondaryButton"),
                                                     QStringLiteral("Open Download Page:dialogActionButton")};
    // The offer passed in this row names 1.2.0 as well, yet the subtitle shows 1.0.6: without an
    // update the dialog speaks of the running program and not of the offer.
    QTest::newRow("up to date") << false << QStringLiteral("You're Up to Date!")
                                << QStringLiteral("Vantor Zozir <b>1.0.6</b> is the latest version available.")
                                << QStringList{QStringLiteral("OK:dialogActionButton")};
}

void TestUpdateDialog::variants()
{
    QFETCH(bool, available);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QStringList, buttons);
    UpdateDialog dialog(available, offer(), QStringLiteral("light"));
    QCOMPARE(dialog.objectName(), QStringLiteral("updateDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Check for Updates"));
    QCOMPARE(dialog.title_label->text(), title);
    QCOMPARE(dialog.subtitle_label->text(), subtitle);
    // The subtitle carries bold tags, and its format is set outright so that Qt does not have to
    // guess it from the text.
    QCOMPARE(dialog.subtitle_label->textFormat(), Qt::RichText);
    QStringList seen;
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        seen.append(button->text() + QLatin1Char(':') + button->property("class").toString());
    // The lists are compared in order, so Later has to come before Open Download Page among the
    // dialog's children.
    QCOMPARE(seen, buttons);
    QCOMPARE(dialog.width(), 480);
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(!dialog.icon_label->pixmap().isNull());
}

void TestUpdateDialog::icon_by_theme_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("present"); // the only icon file there
    QTest::addColumn<int>("size");        // 0: no icon shown
    QTest::newRow("dark update") << true << QStringLiteral("dark") << QStringLiteral("download_dark.svg") << 64;
    QTest::newRow("light update") << true << QStringLiteral("light") << QStringLiteral("download_light.svg") << 64;
    // A theme name the dialog does not know falls back to the light icon.
    QTest::newRow("other theme, light icon") << true << QStringLiteral("blue") << QStringLiteral("download_light.svg") << 64;
    // The fallback does not work the other way: with the dark theme a light file is not used in
    // place of a missing dark one, so no icon is shown.
    QTest::newRow("dark asks for the dark file") << true << QStringLiteral("dark") << QStringLiteral("download_light.svg") << 0;
    QTest::newRow("dark up to date") << false << QStringLiteral("dark") << QStringLiteral("checkmark_dark.svg") << 56;
    QTest::newRow("light up to date") << false << QStringLiteral("light") << QStringLiteral("checkmark_light.svg") << 56;
    QTest::newRow("missing icon") << false << QStringLiteral("light") << QString() << 0;
}

void TestUpdateDialog::icon_by_theme()
{
    QFETCH(bool, available);
    QFETCH(QString, theme);
    QFETCH(QString, present);
    QFETCH(int, size);
    const EmptyResources empty;
    // The path is relative, so the folder is made in the current directory. It has to be filled
    // before the dialog is built, as the pixmap is read right after construction.
    QDir().mkpath(QStringLiteral("icons"));
    // QFile::copy does not overwrite, so this also demands a folder without leftovers: three rows
    // copy download_light.svg, and the second would fail if the first one's file were still there.
    if (!present.isEmpty())
        QVERIFY(QFile::copy(QStringLiteral(":/icons/") + present, QStringLiteral("icons/") + present));
    UpdateDialog dialog(available, offer(), theme);
    // A null pixmap has height 0, which is how the rows with size 0 state that no icon was found.
    QCOMPARE(dialog.icon_label->pixmap().height(), size);
    QVERIFY(!dialog.title_label->text().isEmpty());
}

void TestUpdateDialog::release_notes_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("shown"); // the rendered text; empty: hidden
    QTest::newRow("markdown") << QStringLiteral("## Fixed\n\n- **faster** runs") << QStringLiteral("Fixed\nfaster runs");
    QTest::newRow("html stays text") << QStringLiteral("<b>bold</b>") << QStringLiteral("<b>bold</b>");
    // Notes made up of blanks, tabs and line breaks count as no notes.
    QTest::newRow("blank") << QStringLiteral(" \n\t\n ") << QString();
    QTest::newRow("none") << QString() << QString();
}

void TestUpdateDialog::release_notes()
{
    QFETCH(QString, notes);
    QFETCH(QString, shown);
    UpdateDialog with_notes(true, offer(notes), QStringLiteral("light"));
    // The same offer without notes gives the height to compare with.
    UpdateDialog without(true, offer(), QStringLiteral("light"));
    // The dialogs are never shown, so isVisible would be false either way. isVisibleTo asks
    // whether the notes would appear once the dialog does.
    QCOMPARE(with_notes.notes_display->isVisibleTo(&with_notes), !shown.isEmpty());
    if (shown.isEmpty()) {
        // Hidden notes must not leave a gap in the layout.
        QCOMPARE(with_notes.height(), without.height());
        return;
    }
    // A heading and a list item are separate blocks. Paragraph separators are turned into line
    // feeds, so that either form of block break matches the expected text.
    QCOMPARE(with_notes.notes_display->toPlainText().trimmed().replace(QStringLiteral("\u2029"), QStringLiteral("\n")),
             shown);
    QVERIFY(with_notes.notes_display->isReadOnly());
    QVERIFY(with_notes.height() > without.height());
}

// Notes load nothing: an image naming a FIFO would block the window for ever and one
// of /dev/zero would never end; each shows as its alt text.
void TestUpdateDialog::release_notes_load_nothing_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("shown");
    // The path of the FIFO is known only once the test has made its directory, so the row holds
    // the mark @fifo and the test puts the path in.
    QTest::newRow("an image of a FIFO") << QStringLiteral("before ![a FIFO](@fifo) after")
                                        << QStringLiteral("before a FIFO after");
    QTest::newRow("an image of /dev/zero") << QStringLiteral("![zero](/dev/zero)") << QStringLiteral("zero");
    QTest::newRow("a remote image") << QStringLiteral("![remote](http://127.0.0.1:1/x.png)") << QStringLiteral("remote");
    QTest::newRow("an image inside a link") << QStringLiteral("[![inner](file:///dev/zero)](https://example.com)")
                                            << QStringLiteral("inner");
}

void TestUpdateDialog::release_notes_load_nothing()
{
    QFETCH(QString, notes);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
#ifdef Q_OS_WIN
    // No FIFOs here: a local file that is there must stay unloaded all the same.
    QFile local(fifo);
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write(QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="));
    local.close();
#else
    // If the FIFO were not made, the image would name a missing file, and seeing its alt text
    // would prove nothing.
    QCOMPARE(::mkfifo(qPrintable(fifo), 0600), 0);
#endif
    UpdateDialog dialog(true, offer(notes.replace(QStringLiteral("@fifo"), fifo)), QStringLiteral("light"));
    dialog.show();
    QTextDocument* document = dialog.notes_display->document();
    // A text document asks for its images while it is laid out. Forcing the layout makes an
    // attempted load happen here and not after the checks.
    document->documentLayout()->documentSize(); // lays everything out
    QCOMPARE(dialog.notes_display->toPlainText().trimmed(), shown);
    // The right text is not enough: a fragment that kept an image format could still ask for its
    // file at a later layout or repaint.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isImageFormat());
    }
}

void TestUpdateDialog::release_note_links_open_only_the_web()
{
    UrlCatcher catcher;
    UpdateDialog dialog(true, offer(QStringLiteral("[site](https://example.com/notes) [file](file:///etc/passwd)")),
                        QStringLiteral("dark"));
    // Emitting the signal directly needs no mouse position and can also try schemes that the notes
    // do not contain. The four addresses must leave exactly one entry in the catcher, the https
    // one.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "https://example.com/notes"})
        emit dialog.notes_display->anchorClicked(QUrl(QString::fromLatin1(url)));
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/notes"))});
}

void TestUpdateDialog::open_download_page_closes_first()
{
    UrlCatcher catcher;
    UpdateDialog dialog(true, offer(), QStringLiteral("light"));
    dialog.show();
    // Starts as true, so the last check fails if the catcher's callback never runs.
    bool visible_when_opened = true;
    // Reads the visibility at the moment the address is opened; afterwards the dialog is hidden
    // whichever step came first.
    catcher.on_open = [&] { visible_when_opened = dialog.isVisible(); };
    QTest::mouseClick(dialog.open_button, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The address is the constant DOWNLOAD_PAGE_URL. The offer here holds nothing but a version
    // and has no say in it.
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QString::fromUtf8(DOWNLOAD_PAGE_URL))});
    QVERIFY(!visible_when_opened);
}

void TestUpdateDialog::later_only_closes()
{
    UrlCatcher catcher;
    UpdateDialog dialog(true, offer(), QStringLiteral("light"));
    dialog.show();
    QTest::mouseClick(dialog.later_button, Qt::LeftButton);
    // Rejected is also the result of a dialog that has not finished, so it is the visibility check
    // below that shows the click closed it.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QVERIFY(catcher.opened.isEmpty());
}

QTEST_MAIN(TestUpdateDialog)
#include "tst_update_dialog.moc"
