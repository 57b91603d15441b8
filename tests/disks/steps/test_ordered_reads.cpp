// The tables' parts read ahead on a few threads and taken in their order:
// every part once and in order whatever the lanes, and a read that fails
// (an allocation at the memory bound) told on the taker's thread, where a
// throw on a reader's own thread would end the whole engine.

#include "kernel/OrderedReads.h"

#include <QTest>

#include <atomic>
#include <new>
#include <optional>

using namespace disks;

class TestOrderedReads : public QObject {
    Q_OBJECT

private slots:
    void partsComeInTheirOrder_data() {
        QTest::addColumn<unsigned>("lanes");
        QTest::addColumn<int>("ahead");
        QTest::newRow("one lane") << 1u << 1;
        QTest::newRow("more lanes than parts' lanes") << 8u << 2;
        QTest::newRow("three lanes, parts sharing them") << 3u << 4;
    }
    void partsComeInTheirOrder() {
        QFETCH(unsigned, lanes);
        QFETCH(int, ahead);
        constexpr std::size_t kParts = 40;
        std::vector<unsigned> laneOf;
        for (std::size_t part = 0; part < kParts; ++part) laneOf.push_back(unsigned(part * 7 % 5));
        std::atomic<int> reads{0};
        OrderedReads<std::size_t> parts(laneOf, lanes, std::size_t(ahead), [&](std::size_t part) {
            ++reads;
            return part * 10;
        });
        QCOMPARE(parts.count(), kParts);
        for (std::size_t part = 0; part < kParts; ++part) QCOMPARE(parts.take(), part * 10);
        QCOMPARE(reads.load(), int(kParts));
    }

    // The parts before the failed one are taken as read; the failed one's
    // take throws what its read threw, and the reads end without a hang.
    void aFailedReadIsThrownToTheTaker_data() {
        QTest::addColumn<unsigned>("lanes");
        QTest::newRow("one lane") << 1u;
        QTest::newRow("four lanes") << 4u;
    }
    void aFailedReadIsThrownToTheTaker() {
        QFETCH(unsigned, lanes);
        constexpr std::size_t kParts = 12, kFails = 7;
        std::vector<unsigned> laneOf;
        for (std::size_t part = 0; part < kParts; ++part) laneOf.push_back(unsigned(part % 4));
        std::optional<OrderedReads<std::size_t>> parts;
        parts.emplace(laneOf, lanes, 2, [&](std::size_t part) {
            if (part == kFails) throw std::bad_alloc();
            return part;
        });
        for (std::size_t part = 0; part < kFails; ++part) QCOMPARE(parts->take(), part);
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, parts->take());
        parts.reset();
    }
};

QTEST_APPLESS_MAIN(TestOrderedReads)
#include "test_ordered_reads.moc"
