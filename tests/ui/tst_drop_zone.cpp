/*
 * Sends hand-made drag, drop and mouse events to a drop zone and checks which drags it accepts,
 * which path it reports and how its object name follows the drag. The file chooser is replaced by
 * a lambda, so no dialog opens during the tests.
 */
#include "ui/drop_zone.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class TestDropZone : public QObject
{
    Q_OBJECT

private slots:
    void drag_acceptance_data();
    void drag_acceptance();
    void drop_reports_the_file_and_restores_the_name();
    void any_click_opens_the_chooser();
};

void TestDropZone::drag_acceptance_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("accepted");
    // No row creates its file, so the rows that expect true need the zone to decide from the URL
    // alone.
    const QUrl plan = QUrl::fromLocalFile(QStringLiteral("/tmp/plan.json"));
    QTest::newRow("one .json file") << QList<QUrl>{plan} << true;
    QTest::newRow("upper-case suffix") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/plan.JSON"))} << true;
    QTest::newRow("a folder named .json") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/dir.json"))} << true;
    QTest::newRow(".json.txt") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/plan.json.txt"))} << false;
    QTest::newRow("two .json files") << QList<QUrl>{plan, QUrl::fromLocalFile(QStringLiteral("/tmp/b.json"))} << false;
    // The suffix fits, but the URL does not point to a local file.
    QTest::newRow("a web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.com/plan.json"))} << false;
    QTest::newRow("no URL") << QList<QUrl>{} << false;
}

void TestDropZone::drag_acceptance()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, accepted);
    DropZone zone;
    // A name of its own lets the test see that a refused drag leaves the name untouched.
    zone.setObjectName(QStringLiteral("smallDropZone"));
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QCOMPARE(zone.objectName(), accepted ? QStringLiteral("dropZoneHover") : QStringLiteral("smallDropZone"));
    // Qt passes a leave event on to the widget that accepted the enter, so it is sent only after
    // an accepted drag. The name is then "dropZone", not the one set above.
    if (accepted) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(&zone, &leave);
        QCOMPARE(zone.objectName(), QStringLiteral("dropZone"));
    }
}

void TestDropZone::drop_reports_the_file_and_restores_the_name()
{
    DropZone zone;
    QSignalSpy dropped(&zone, &DropZone::fileDropped);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/plan.json"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &enter);
    // The drop needs the accepted enter before it, for the same routing reason. The signal must
    // carry the plain local path, not the file URL.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &drop);
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.first().first().toString(), QStringLiteral("/tmp/plan.json"));
    QCOMPARE(zone.objectName(), QStringLiteral("dropZone"));
}

void TestDropZone::any_click_opens_the_chooser()
{
    DropZone zone;
    zone.show();
    QSignalSpy dropped(&zone, &DropZone::fileDropped);
    QString answer;
    int asked = 0;
    zone.choose_file = [&](QWidget* parent) {
        ++asked;
        // On failure QCOMPARE executes a bare return, which would not compile in a lambda that
        // returns a QString. The inner lambda returns nothing, so the macro can be used there.
        [&] { QCOMPARE(parent, &zone); }();
        return answer;
    };
    QTest::mouseClick(&zone, Qt::LeftButton); // cancelled
    QCOMPARE(dropped.count(), 0);
    // The chooser captured `answer` by reference, so the next click returns this path.
    answer = QStringLiteral("/home/u/changes.json");
    QTest::mouseClick(&zone, Qt::RightButton);
    // Both clicks asked: the cancelled one, which emitted nothing, and the one with the right
    // button.
    QCOMPARE(asked, 2);
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.first().first().toString(), answer);
}

QTEST_MAIN(TestDropZone)
#include "tst_drop_zone.moc"
