#include "server/text_budget.h"

#include <boost/asio/io_context.hpp>

#include <QTest>

#include <thread>

// The budget of what publishers can make the service hold.
class TestTextBudget : public QObject
{
    Q_OBJECT

private slots:
    void texts_are_charged_while_they_live();
    void readers_wait_while_it_is_spent_and_resume_in_turn();
    void one_message_may_go_over_when_only_reads_hold_it();
    void a_stored_text_is_kept_until_let_go();
    void kept_bytes_take_at_most_half();
    void memory_given_back_on_another_thread_wakes_the_readers_data();
    void memory_given_back_on_another_thread_wakes_the_readers();
};

namespace {

Bytes bytes(std::size_t size)
{
    return Bytes(std::string(size, 'x'));
}

} // namespace

void TestTextBudget::texts_are_charged_while_they_live()
{
    boost::asio::io_context network;
    TextBudget budget(network, 1000);
    TextBytes a = budget.hold(bytes(300));
    TextBytes copy = a;
    QCOMPARE(budget.used(), std::size_t(300));
    a.reset();
    QCOMPARE(budget.used(), std::size_t(300)); // still held
    copy.reset();
    QCOMPARE(budget.used(), std::size_t(0));
}

void TestTextBudget::readers_wait_while_it_is_spent_and_resume_in_turn()
{
    boost::asio::io_context network;
    TextBudget budget(network, 1000);
    TextBytes held = budget.hold(bytes(900));
    int first = 0;
    int second = 0;
    QVERIFY(budget.admit(&first, 100, false));
    QVERIFY(!budget.admit(&first, 200, false));
    budget.wait(&first, false, [&] { ++first; });
    QVERIFY(!budget.admit(&second, 200, false));
    budget.wait(&second, false, [&] { ++second; });
    network.poll();
    QCOMPARE(first + second, 0);

    held.reset(); // room again: both try, first in line first
    network.restart();
    network.poll();
    QCOMPARE(first, 1);
    QCOMPARE(second, 1);
    budget.forget(&first);
    budget.forget(&second);
}

// When messages half read hold the whole budget, one of them must still finish, or
// nothing would ever leave it; texts in flight leave once stored, so while there are
// any, nobody goes over.
void TestTextBudget::one_message_may_go_over_when_only_reads_hold_it()
{
    boost::asio::io_context network;
    TextBudget budget(network, 1000, 600);
    budget.charge(1000); // buffers of messages being read
    int a = 0;
    int b = 0;
    QVERIFY(!budget.admit(&a, 100, false)); // a new message waits
    QVERIFY(budget.admit(&a, 500, true));   // a message half read goes on
    budget.charge(500);
    QVERIFY(!budget.admit(&a, 200, true));  // but not past the overdraft
    QVERIFY(!budget.admit(&b, 100, true));  // and only one at a time
    budget.wait(&b, true, [&] { ++b; });
    budget.release(500);
    budget.done(&a); // b's turn now, though the budget is still spent
    QCOMPARE(b, 1);
    QVERIFY(budget.admit(&b, 100, true));
    budget.forget(&b);

    TextBytes text = budget.hold(bytes(10)); // a text that will be stored
    QVERIFY(!budget.admit(&a, 100, true));
    TextBudget::settle(text);
    QVERIFY(budget.admit(&a, 100, true));
    budget.release(1000);
}

// A stored text is no longer in flight but stays charged, as kept, while pages hold it.
void TestTextBudget::a_stored_text_is_kept_until_let_go()
{
    boost::asio::io_context network;
    TextBudget budget(network, 1000);
    TextBytes text = budget.hold(bytes(400));
    TextBudget::settle(text);
    QCOMPARE(budget.used(), std::size_t(400));
    QCOMPARE(budget.kept(), std::size_t(400));
    TextBudget::settle(text);
    QCOMPARE(budget.kept(), std::size_t(400));
    text.reset();
    QCOMPARE(budget.used(), std::size_t(0));
    QCOMPARE(budget.kept(), std::size_t(0));
    TextBudget::settle(std::make_shared<const Bytes>(std::string_view("not charged")));
    QCOMPARE(budget.used(), std::size_t(0));
}

// Page messages and texts read back count, up to half the budget: the other half
// stays for publishers.
void TestTextBudget::kept_bytes_take_at_most_half()
{
    boost::asio::io_context network;
    TextBudget budget(network, 1000);
    TextBytes message = budget.keep(bytes(300));
    QCOMPARE(budget.used(), std::size_t(300));
    QVERIFY(budget.may_keep(200));
    QVERIFY(!budget.may_keep(201));
    int reader = 0;
    QVERIFY(budget.admit(&reader, 700, false));
    QVERIFY(!budget.admit(&reader, 701, false));
    message.reset();
    QCOMPARE(budget.used(), std::size_t(0));
}

// Memory given back on another thread wakes a waiting reader on the network thread,
// also when it comes after the reader found no room but before it started waiting.
void TestTextBudget::memory_given_back_on_another_thread_wakes_the_readers_data()
{
    QTest::addColumn<bool>("before_the_wait");
    QTest::newRow("while the reader waits") << false;
    QTest::newRow("between the check and the wait") << true;
}

void TestTextBudget::memory_given_back_on_another_thread_wakes_the_readers()
{
    QFETCH(bool, before_the_wait);
    boost::asio::io_context network;
    TextBudget budget(network, 1000);
    TextBytes held = budget.hold(bytes(1000));
    int resumed = 0;
    int reader = 0;
    const auto give_back = [&held] { std::thread([&held] { held.reset(); }).join(); };
    QVERIFY(!budget.admit(&reader, 10, false));
    if (before_the_wait)
        give_back(); // exactly between the two
    budget.wait(&reader, false, [&] { ++resumed; });
    if (!before_the_wait) {
        give_back();
        QCOMPARE(resumed, 0); // the wake-up runs on the network thread
    }
    network.poll();
    QCOMPARE(resumed, 1);
}

QTEST_GUILESS_MAIN(TestTextBudget)
#include "tst_text_budget.moc"
