/*
 * Writes small project trees to disk, marks paths as shared through PathVisibility and compares
 * what CombinedCodeText makes of them with the exact bytes expected. A file passes several gates
 * on its way into the text: its share mark, the check for zero bytes near its start, the size
 * limit and the check for valid UTF-8. The first two drop it without a trace, while the last two
 * leave a section with a message in place of its lines. Sections follow path order and are
 * separated by two blank lines, with none after the last. Further tests cover links, folder
 * rights, the backup folder and output in pieces.
 */
#include "engine/text_id.h"
#include "sharing/combined_code_text.h"
#include "sharing/path_visibility.h"
#include "support/project_fixture.h"

#include <QTest>

#ifndef Q_OS_WIN
#include <sys/wait.h>
#include <unistd.h>
#endif

using Files = QList<std::pair<QString, QByteArray>>;

// The combined code text of small project trees, byte for byte.
class TestCombinedCodeText : public QObject
{
    Q_OBJECT

private slots:
    void builds_the_text_data();
    void builds_the_text();
    void links();
    void unreadable_folder_is_left_out();
    void walk_skips_unshared_folders_with_the_same_result();
    void a_text_change_between_builds_shows();
    void the_backup_folder_is_never_in_the_text();
    void files_over_the_limit_show_their_size_data();
    void files_over_the_limit_show_their_size();
    void a_link_is_offered_with_its_target();
    void written_in_pieces_is_the_built_text();
};

namespace {

// Ends every line with a line feed, the last one included: numbered(2) is "l1\nl2\n", which counts
// as two lines and not three.
QByteArray numbered(int count)
{
    QByteArray file;
    for (int i = 1; i <= count; ++i)
        file += "l" + QByteArray::number(i) + '\n';
    return file;
}

// The section expected for numbered(count), with line numbers padded on the right to the given
// width. With 10 lines and width 2 the first line reads "1  | l1" and the last "10 | l10". The
// break comes before each line, so the section ends without one.
QByteArray section_of(int count, int width)
{
    QByteArray body = "--- FILE: f.txt ---";
    for (int i = 1; i <= count; ++i)
        body += '\n' + QByteArray::number(i).leftJustified(width, ' ') + " | l" + QByteArray::number(i);
    return body;
}

// Toggles the paths in list order, and the order matters because a toggle acts on what the earlier
// ones left. The list src, src/lib, src/lib/b.txt shares src, takes src/lib out again and then
// puts b.txt back.
PathVisibility sharing(const QStringList& paths)
{
    PathVisibility visibility;
    for (const QString& path : paths)
        visibility.toggle(path);
    return visibility;
}

} // namespace

void TestCombinedCodeText::builds_the_text_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("shared");
    QTest::addColumn<QByteArray>("expected");

    // Names are compared folder by folder, so a/b.txt comes before a.txt: "a" is shorter than
    // "a.txt". Compared as plain strings they would be the other way round, since a dot sorts
    // before a slash. Elsewhere than on Windows, Z.md leads because capitals have lower code
    // points. The ten lines of Z.md need numbers two wide, and logo.png drops out for its zero
    // bytes.
    QTest::newRow("worked example")
        << Files{{QStringLiteral("a.txt"), "one\r\ntwo\r\n"},
                 {QStringLiteral("a/b.txt"), ""},
                 {QStringLiteral("logo.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
                 {QStringLiteral("Z.md"), "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n"}}
        << QStringList{QStringLiteral("a.txt"), QStringLiteral("a"), QStringLiteral("logo.png"), QStringLiteral("Z.md")}
#ifdef Q_OS_WIN // names sort without regard to case there
        << QByteArray("--- FILE: a/b.txt ---\n"
                      "1 | (empty file)\n"
                      "\n\n"
                      "--- FILE: a.txt ---\n"
                      "1 | one\n2 | two\n"
                      "\n\n"
                      "--- FILE: Z.md ---\n"
                      "1  | a\n2  | b\n3  | c\n4  | d\n5  | e\n6  | f\n7  | g\n8  | h\n9  | i\n10 | j");
#else
        << QByteArray("--- FILE: Z.md ---\n"
                      "1  | a\n2  | b\n3  | c\n4  | d\n5  | e\n6  | f\n7  | g\n8  | h\n9  | i\n10 | j\n"
                      "\n\n"
                      "--- FILE: a/b.txt ---\n"
                      "1 | (empty file)\n"
                      "\n\n"
                      "--- FILE: a.txt ---\n"
                      "1 | one\n2 | two");
#endif
    QTest::newRow("nothing shared") << Files{{QStringLiteral("a.txt"), "x"}} << QStringList() << QByteArray();
    // The size is given because a QByteArray made from a bare literal stops at the first zero
    // byte, which would leave the plain text "ab" and no binary file.
    QTest::newRow("only a binary file shared")
        << Files{{QStringLiteral("b.bin"), QByteArray("ab\0cd", 5)}} << QStringList{QStringLiteral("b.bin")}
        << QByteArray();
    // The number column is as wide as the last line number. The rows sit on both sides of each
    // step: 9 lines need width 1, 10 and 99 need 2, and 100 need 3.
    QTest::newRow("9 lines") << Files{{QStringLiteral("f.txt"), numbered(9)}} << QStringList{QStringLiteral("f.txt")}
                             << section_of(9, 1);
    QTest::newRow("10 lines") << Files{{QStringLiteral("f.txt"), numbered(10)}}
                              << QStringList{QStringLiteral("f.txt")} << section_of(10, 2);
    QTest::newRow("99 lines") << Files{{QStringLiteral("f.txt"), numbered(99)}}
                              << QStringList{QStringLiteral("f.txt")} << section_of(99, 2);
    QTest::newRow("100 lines") << Files{{QStringLiteral("f.txt"), numbered(100)}}
                               << QStringList{QStringLiteral("f.txt")} << section_of(100, 3);
    // CR LF is one break and not two, a lone CR is a break as well, and the last line counts
    // without a terminator.
    QTest::newRow("CR LF, lone CR, no final terminator")
        << Files{{QStringLiteral("f.txt"), "a\r\nb\rc"}} << QStringList{QStringLiteral("f.txt")}
        << QByteArray("--- FILE: f.txt ---\n1 | a\n2 | b\n3 | c");
    // Eight different separators make nine lines. The literal is split after \x1c, \x1d and \x1e
    // because a hex escape swallows all hex digits that follow, and the next letters d, e and f
    // are such digits.
    QTest::newRow("every other line boundary")
        << Files{{QStringLiteral("f.txt"), "a\vb\fc\x1c" "d\x1d" "e\x1e" "f\xc2\x85g\xe2\x80\xa8h\xe2\x80\xa9i"}}
        << QStringList{QStringLiteral("f.txt")}
        << QByteArray("--- FILE: f.txt ---\n1 | a\n2 | b\n3 | c\n4 | d\n5 | e\n6 | f\n7 | g\n8 | h\n9 | i");
    // Blanks at the end of a line are kept, and so is the no-break space, so lines must not be
    // trimmed.
    QTest::newRow("tabs, blanks and other characters pass unchanged")
        << Files{{QStringLiteral("f.txt"), "\tx  \n caf\xc3\xa9 \xf0\x9f\x98\x80 \xc2\xa0\n"}}
        << QStringList{QStringLiteral("f.txt")}
        << QByteArray("--- FILE: f.txt ---\n1 | \tx  \n2 |  caf\xc3\xa9 \xf0\x9f\x98\x80 \xc2\xa0");
    // One line feed makes one empty line, shown as a number, a bar and a blank. That differs from
    // a file of no bytes, which gets the (empty file) note.
    QTest::newRow("a file of one LF") << Files{{QStringLiteral("f.txt"), "\n"}} << QStringList{QStringLiteral("f.txt")}
                                      << QByteArray("--- FILE: f.txt ---\n1 | ");
    QTest::newRow("a file of two LF") << Files{{QStringLiteral("f.txt"), "\n\n"}}
                                      << QStringList{QStringLiteral("f.txt")}
                                      << QByteArray("--- FILE: f.txt ---\n1 | \n2 | ");
    QTest::newRow("a byte-order mark stays in line 1")
        << Files{{QStringLiteral("f.txt"), "\xef\xbb\xbfone\n"}} << QStringList{QStringLiteral("f.txt")}
        << QByteArray("--- FILE: f.txt ---\n1 | \xef\xbb\xbfone");
    // The search for zero bytes covers the first 2048 bytes only. The letters fill offsets 0 to
    // 2047 and the zero stands at 2049, so the file counts as text and the zero is passed on as it
    // is.
    QTest::newRow("zero byte after the first 2048 bytes")
        << Files{{QStringLiteral("f.txt"), QByteArray(2048, 'a') + QByteArray("b\0c\n", 4)}}
        << QStringList{QStringLiteral("f.txt")}
        << QByteArray("--- FILE: f.txt ---\n1 | ") + QByteArray(2048, 'a') + QByteArray("b\0c", 3);
    // The counterpart of the row above: the zero is the 2048th byte, at offset 2047, the last one
    // looked at, and the file is left out.
    QTest::newRow("zero byte at byte 2048") << Files{{QStringLiteral("f.txt"), QByteArray(2047, 'a') + '\0'}}
                                            << QStringList{QStringLiteral("f.txt")} << QByteArray();
    // The zero bytes decide before the encoding is checked. Otherwise the leading 0xff, which is
    // not valid UTF-8, would give an error section in place of silence.
    QTest::newRow("UTF-16 is left out")
        << Files{{QStringLiteral("u.txt"), QByteArray("\xff\xfeh\0i\0\n\0", 8)}, {QStringLiteral("v.txt"), "v"}}
        << QStringList{QStringLiteral("u.txt"), QStringLiteral("v.txt")}
        << QByteArray("--- FILE: v.txt ---\n1 | v");
    // Without a zero byte the file passes as text and then fails the UTF-8 check. The letters c, a
    // and f take offsets 0 to 2, so the bad byte is at 3. The message replaces the whole content,
    // and the next file follows as usual.
    QTest::newRow("Latin-1 is a reading error")
        << Files{{QStringLiteral("l.txt"), "caf\xe9\n"}, {QStringLiteral("m.txt"), "m"}}
        << QStringList{QStringLiteral("l.txt"), QStringLiteral("m.txt")}
        << QByteArray("--- FILE: l.txt ---\n(Error reading file: invalid UTF-8: byte 0xe9 at offset 3 does not "
                      "form a valid character)\n\n\n--- FILE: m.txt ---\n1 | m");
    // UTF-8 forbids these sequences although they are built from lead and continuation bytes. The
    // error names the byte where the sequence starts.
    QTest::newRow("surrogates and overlong forms are invalid")
        << Files{{QStringLiteral("s.txt"), "\xed\xa0\x80"}, {QStringLiteral("t.txt"), "\xc0\xaf"}}
        << QStringList{QStringLiteral("s.txt"), QStringLiteral("t.txt")}
        << QByteArray("--- FILE: s.txt ---\n(Error reading file: invalid UTF-8: byte 0xed at offset 0 does not "
                      "form a valid character)\n\n\n--- FILE: t.txt ---\n(Error reading file: invalid UTF-8: byte "
                      "0xc0 at offset 0 does not form a valid character)");
    // The last two names tell code points from UTF-16 units. U+FB00 comes before U+1F600, but a
    // QString stores the latter as a surrogate pair starting at 0xD83D, so comparing units would
    // swap them. The docs folder is not shared and must not appear.
    QTest::newRow("hidden names are shared with their folder, by components and code points")
        << Files{{QStringLiteral("src/.env"), "E=1"},
                 {QStringLiteral("src/a.txt"), "a"},
                 {QStringLiteral("src/a/b.txt"), "b"},
                 {QString::fromUtf8("src/\xc3\xa9.txt"), "e"},
                 {QString::fromUtf8("src/\xef\xac\x80.txt"), "ff"},
                 {QString::fromUtf8("src/\xf0\x9f\x98\x80.txt"), "smile"},
                 {QStringLiteral("docs/x.md"), "x"}}
        << QStringList{QStringLiteral("src")}
        << QByteArray("--- FILE: src/.env ---\n1 | E=1\n\n\n--- FILE: src/a/b.txt ---\n1 | b\n\n\n"
                      "--- FILE: src/a.txt ---\n1 | a\n\n\n--- FILE: src/\xc3\xa9.txt ---\n1 | e\n\n\n"
                      "--- FILE: src/\xef\xac\x80.txt ---\n1 | ff\n\n\n--- FILE: src/\xf0\x9f\x98\x80.txt ---\n1 | smile");
    // The nearest mark wins: c.txt follows its unshared folder, while b.txt has a mark of its own.
    // The walk therefore has to enter src/lib even though that folder is not shared.
    QTest::newRow("a shared file inside an unshared folder")
        << Files{{QStringLiteral("src/lib/b.txt"), "b"}, {QStringLiteral("src/lib/c.txt"), "c"},
                 {QStringLiteral("src/a.txt"), "a"}}
        << QStringList{QStringLiteral("src"), QStringLiteral("src/lib"), QStringLiteral("src/lib/b.txt")}
        << QByteArray("--- FILE: src/a.txt ---\n1 | a\n\n\n--- FILE: src/lib/b.txt ---\n1 | b");
}

void TestCombinedCodeText::builds_the_text()
{
    QFETCH(Files, files);
    QFETCH(QStringList, shared);
    QFETCH(QByteArray, expected);
    ProjectFixture project;
    // Files are written in the order of the row, which often differs from the expected order, so
    // the sorting has to come from the build.
    for (const auto& [path, bytes] : files)
        project.write(path, bytes);
    QCOMPARE(CombinedCodeText::build(project.root(), sharing(shared)), expected);
}

void TestCombinedCodeText::links()
{
    NEEDS_LINKS();
    ProjectFixture project;
    project.write(QStringLiteral("real/file.txt"), "real\n");
    project.write(QStringLiteral("outside.txt"), "outside\n");
    QVERIFY(make_link(project.at(QStringLiteral("real/file.txt")), project.at(QStringLiteral("to_file"))));
    QVERIFY(make_link(project.at(QStringLiteral("real")), project.at(QStringLiteral("to_folder"))));
    QVERIFY(make_link(project.at(QStringLiteral("gone.txt")), project.at(QStringLiteral("dangling"))));
    // A link to a file appears under its own name with the target's text. A link to a folder is
    // not followed, or file.txt would show a second time under to_folder, and a link to nothing is
    // passed over without an error section.
    QCOMPARE(CombinedCodeText::build(project.root(), sharing({QStringLiteral(".")})),
             QByteArray("--- FILE: outside.txt ---\n1 | outside\n\n\n"
                        "--- FILE: real/file.txt ---\n1 | real\n\n\n"
                        "--- FILE: to_file ---\n1 | real"));
}

// Root reads every folder, so as root the build runs in a child process that has
// given up its rights.
void TestCombinedCodeText::unreadable_folder_is_left_out()
{
#ifdef Q_OS_WIN
    QSKIP("folder rights on Windows are access lists, not the POSIX bits this sets");
#else
    ProjectFixture project;
    project.write(QStringLiteral("closed/secret.txt"), "s");
    project.write(QStringLiteral("open.txt"), "o");
    // The child process does not own the tree, so it gets in by the rights of others: read to list
    // a folder and execute to pass through it.
    const QFileDevice::Permissions open_folder = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                 QFileDevice::ExeOther;
    // The folder above the project needs these rights too, since a path can be opened only if each
    // folder on the way may be entered.
    for (const QString& folder : {project.base(), project.root()})
        QFile::setPermissions(folder, open_folder);
    QFile::setPermissions(project.at(QStringLiteral("open.txt")), QFileDevice::ReadOwner | QFileDevice::ReadOther);
    // No rights at all, so the folder can be seen in its parent but not listed.
    QFile::setPermissions(project.at(QStringLiteral("closed")), QFileDevice::Permissions());
    const PathVisibility visibility = sharing({QStringLiteral(".")});

    QByteArray text;
    if (::geteuid() != 0) {
        text = CombinedCodeText::build(project.root(), visibility);
    } else {
        // The child's memory is its own after the fork, so the text has to come back through a
        // pipe.
        int channel[2];
        QVERIFY(::pipe(channel) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            const uid_t nobody = 65534;
            // The group goes first: once the user id is given up, the process may no longer change
            // its group. Leaving through _exit keeps the child from running destructors and exit
            // handlers, which would remove the project while the parent still needs it.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(2);
            const QByteArray built = CombinedCodeText::build(project.root(), visibility);
            // The expected text is a few dozen bytes, so one write takes it whole. A write that
            // comes up short ends the child with status 1, as opposed to 2 for rights that could
            // not be dropped.
            const bool written = ::write(channel[1], built.constData(), size_t(built.size())) == built.size();
            ::_exit(written ? 0 : 1);
        }
        ::close(channel[1]);
        // The parent's copy of the write end must be closed before this loop, or read would wait
        // for more data even after the child has ended.
        char buffer[4096];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        ::close(channel[0]);
        int status = -1;
        ::waitpid(child, &status, 0);
        QCOMPARE(status, 0);
    }
    // The rights are given back before the comparison, which returns from the test if it fails; an
    // owner without them could not empty the folder when the project is removed.
    QFile::setPermissions(project.at(QStringLiteral("closed")), open_folder);
    QCOMPARE(text, QByteArray("--- FILE: open.txt ---\n1 | o"));
#endif
}

// Skipping folders that cannot hold a shared file must not change the result, also
// when the root itself carries a share mark and other marks lie deep inside.
void TestCombinedCodeText::walk_skips_unshared_folders_with_the_same_result()
{
    ProjectFixture project;
    const QStringList paths{QStringLiteral("a/x/1.txt"), QStringLiteral("a/x/2.txt"), QStringLiteral("a/y/3.txt"),
                            QStringLiteral("b/4.txt"),   QStringLiteral("b/z/5.txt"), QStringLiteral("6.txt")};
    // Each file holds its own path, so the expected section can be made from the path alone.
    for (const QString& path : paths)
        project.write(path, path.toUtf8());
    // The sets cover no marks, a file deep inside, a folder with a part taken out, and a shared
    // root with exceptions. With ".", b and b/z/5.txt, everything is shared but b/4.txt, so b has
    // to be walked for the sake of a single file.
    const QList<QStringList> toggles{
        {},
        {QStringLiteral("a/x/2.txt")},
        {QStringLiteral("a"), QStringLiteral("a/x")},
        {QStringLiteral("."), QStringLiteral("a")},
        {QStringLiteral("."), QStringLiteral("b"), QStringLiteral("b/z/5.txt")},
        {QStringLiteral("b/z"), QStringLiteral("a/y/3.txt"), QStringLiteral("a/y")},
    };
    for (const QStringList& marks : toggles) {
        const PathVisibility visibility = sharing(marks);
        QByteArray expected;
        // Asks about each file on its own, without a walk, so a folder skipped wrongly shows up as
        // a difference. 6.txt comes first because the digit sorts before the letters, as it does
        // in the built text.
        for (const QString& path : {paths[5], paths[0], paths[1], paths[2], paths[3], paths[4]}) {
            if (visibility.is_path_visible(path))
                CombinedCodeText::append_section(expected, path.toUtf8(), path.toUtf8());
        }
        QCOMPARE(CombinedCodeText::build(project.root(), visibility), expected);
    }
}

void TestCombinedCodeText::a_text_change_between_builds_shows()
{
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "one");
    const PathVisibility visibility = sharing({QStringLiteral("a.txt")});
    QCOMPARE(CombinedCodeText::build(project.root(), visibility), QByteArray("--- FILE: a.txt ---\n1 | one"));
    // The new text is as long as the old one and the visibility object is the same, so a result
    // remembered by path, size or marks would be found out.
    project.write(QStringLiteral("a.txt"), "two");
    QCOMPARE(CombinedCodeText::build(project.root(), visibility), QByteArray("--- FILE: a.txt ---\n1 | two"));
}

// The backup folder holds what runs deleted: whatever the marks say, it stays out.
void TestCombinedCodeText::the_backup_folder_is_never_in_the_text()
{
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "a");
    project.write(QStringLiteral(".backup/changes.bak"), R"([{"operation": "create", "content": "DB_PASSWORD=hunter2"}])");
    // Shares its first letters with the backup folder and must still appear: the exclusion goes by
    // the whole name and not by a prefix.
    project.write(QStringLiteral(".backup2/kept.txt"), "k");
    PathVisibility visibility = sharing({QStringLiteral(".")});
    visibility.toggle(QStringLiteral(".backup")); // ignored
    // Writes to the set directly and so gets round toggle, which means that the exclusion has to
    // hold when marks are read as well.
    visibility.unhidden_paths.insert(QStringLiteral(".backup/changes.bak")); // even a mark set by hand
    QVERIFY(!visibility.is_path_visible(QStringLiteral(".backup")));
    // This answer keeps the walk from entering the folder at all, even with a marked file inside.
    QVERIFY(!visibility.may_hold_shared_entry(QStringLiteral(".backup")));
    QCOMPARE(CombinedCodeText::build(project.root(), visibility),
             QByteArray("--- FILE: .backup2/kept.txt ---\n1 | k\n\n\n--- FILE: a.txt ---\n1 | a"));
}

void TestCombinedCodeText::files_over_the_limit_show_their_size_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("start");    // the file's first bytes
    QTest::addColumn<qint64>("hole");         // then a hole of this size (a sparse file)
    QTest::addColumn<QByteArray>("expected"); // the text, "" for a file left out

    // The limit is inclusive: seven digits and a line feed make 8 bytes, which is still allowed,
    // while the next row has 9.
    QTest::newRow("at the limit") << qint64(8) << QByteArray("1234567\n") << qint64(0)
                                  << QByteArray("--- FILE: f.txt ---\n1 | 1234567");
    QTest::newRow("one byte over") << qint64(8) << QByteArray("12345678\n") << qint64(0)
                                   << QByteArray("--- FILE: f.txt ---\n(File too large to share: 9 bytes, over the limit of 8 bytes)");
    // The hole reads as zero bytes, but 4096 letters come first and fill the part searched for
    // them, so the file counts as text and gets the size message. The size is rounded for display:
    // the extra 4096 bytes do not show in "2 GiB".
    QTest::newRow("text, then a hole of 2 GiB")
        << CombinedCodeText::DEFAULT_MAX_FILE_BYTES << QByteArray(4096, 'y') << (qint64(2) << 30)
        << QByteArray("--- FILE: f.txt ---\n(File too large to share: 2 GiB, over the limit of 8 MiB)");
    // Here the hole starts at once, so the file is binary. That is decided before the size, and no
    // message appears.
    QTest::newRow("a sparse binary of 2 GiB") << CombinedCodeText::DEFAULT_MAX_FILE_BYTES << QByteArray() << (qint64(2) << 30)
                                              << QByteArray();
}

// Only the first bytes of a large file are read: the test would take seconds and
// gigabytes otherwise.
void TestCombinedCodeText::files_over_the_limit_show_their_size()
{
    QFETCH(qint64, limit);
    QFETCH(QByteArray, start);
    QFETCH(qint64, hole);
    QFETCH(QByteArray, expected);
    ProjectFixture project;
    project.write(QStringLiteral("f.txt"), start);
    // Growing the file this way writes no data, so on a file system with sparse files the 2 GiB
    // take up next to no space.
    if (hole > 0)
        QVERIFY(QFile::resize(project.at(QStringLiteral("f.txt")), start.size() + hole));
    QCOMPARE(CombinedCodeText::build(project.root(), sharing({QStringLiteral(".")}), {}, limit), expected);
}

// A link shows under its own name, and the filter learns where it leads. A file that
// grows past the limit while it is read (here one of /proc, whose size reads as 0)
// counts as too large.
void TestCombinedCodeText::a_link_is_offered_with_its_target()
{
#ifdef Q_OS_WIN
    QSKIP("reads a file of /proc");
#endif
    NEEDS_LINKS();
    ProjectFixture project;
    project.write(QStringLiteral("outside/.env"), "TOKEN=1\n");
    QVERIFY(make_link(project.at(QStringLiteral("outside/.env")), project.at(QStringLiteral("settings.cfg"))));
    QVERIFY(make_link(QStringLiteral("/proc/self/maps"), project.at(QStringLiteral("maps"))));
    // Holds path and target for each file offered to the filter. The copies are needed because the
    // checks run after build has returned.
    QList<std::pair<QByteArray, QByteArray>> seen;
    const QByteArray text = CombinedCodeText::build(
        project.root(), sharing({QStringLiteral("settings.cfg"), QStringLiteral("maps")}),
        [&seen](const SharedFile& file) {
            seen.append({file.path.toByteArray(), file.target.toByteArray()});
            return true;
        },
        64);
    QCOMPARE(seen.size(), 2);
    // Files are offered in the order of the text, so maps comes before settings.cfg.
    QCOMPARE(seen[0].first, QByteArray("maps"));
    // Only the start can be compared, because /proc/self resolves to a folder named after the
    // process id.
    QVERIFY(seen[0].second.startsWith("/proc/"));
    // The outside folder is not shared itself; its file gets in through the link, and the filter
    // sees the real path. The canonical form is used because the temporary directory may itself be
    // reached through a link.
    QCOMPARE(seen[1], std::pair(QByteArray("settings.cfg"), QFileInfo(project.at(QStringLiteral("outside/.env"))).canonicalFilePath().toUtf8()));
    // The size in the message depends on the process, so the check stops before it. The reported
    // size of 0 is under the limit of 64 bytes, so it takes the reading itself to find the excess.
    QVERIFY2(text.startsWith("--- FILE: maps ---\n(File too large to share: "), text.constData());
    QVERIFY(text.endsWith("--- FILE: settings.cfg ---\n1 | TOKEN=1"));
}

// The text is built without widgets or a display, so a core application is enough.
QTEST_GUILESS_MAIN(TestCombinedCodeText)
// Pieces end inside a section and between two; put together they are the text, and the
// id taken of them as they pass is the text's.
void TestCombinedCodeText::written_in_pieces_is_the_built_text()
{
    ProjectFixture project;
    QByteArray line(99, 'x');
    line.append('\n');
    // Lines are 100 bytes long, and the files have 4000, 5500, 7000, 8500 and 10000 of them. That
    // makes 3,500,000 bytes before headers and line numbers, more than the 3,145,728 asked for
    // below.
    for (int file = 0; file < 5; ++file)
        project.write(QStringLiteral("f%1.txt").arg(file), line.repeated(4000 + 1500 * file));
    // One file has only a note for content and the other adds no section, so both cases also pass
    // through the output in pieces.
    project.write(QStringLiteral("empty.txt"), "");
    project.write(QStringLiteral("z.bin"), QByteArray("\0\1\2", 3));
    const PathVisibility visibility = sharing({QStringLiteral(".")});
    const QByteArray whole = CombinedCodeText::build(project.root(), visibility);
    // Makes sure that the text is long enough to be cut; a short one could arrive as a single
    // piece and test nothing.
    QVERIFY(whole.size() > 3 * (1 << 20));
    QByteArray joined;
    int pieces = 0;
    TextId::Stream id;
    CombinedCodeText::write(project.root(), visibility, {}, CombinedCodeText::DEFAULT_MAX_FILE_BYTES,
                            [&](QByteArrayView piece) {
                                // An empty piece is never handed over, not even at the end.
                                QVERIFY(!piece.isEmpty());
                                // The piece is only a view, so its bytes are copied before the
                                // callback returns.
                                joined.append(piece);
                                id.add(piece);
                                ++pieces;
                            });
    QVERIFY(pieces >= 3);
    QCOMPARE(joined, whole);
    // The id must depend on the bytes and their order, not on where the pieces were cut.
    QCOMPARE(id.id(), TextId::of(whole));
}

#include "tst_combined_code_text.moc"
