// The space map's file format, as the engine writes it and the window reads
// it, and the tally that turns the kernel's ranges into cells.

#include "kernel/SpaceMapCells.h"
#include "state/SpaceMapFormat.h"

#include <QTest>

using namespace disks;

namespace {

// Four cells of 8 MiB, with one letter of kinds and one percent of fill for each. rejects_data
// spoils this map's text by replacing literal pieces of it, so a value changed here must be
// changed there too: a replacement that finds nothing leaves good text, which then parses.
SpaceMap sample() {
    SpaceMap map;
    map.source = "btrfs chunks";
    map.made = 1797624600;  // 2026-12-18T20:10:00Z
    map.deviceBytes = 4 * 8 * 1024 * 1024;
    map.cellBytes = 8 * 1024 * 1024;
    map.kinds = "dmsf";
    map.fill = {100, 37, 1, 0};
    return map;
}

}  // namespace

// QtTest runs each private slot as a test, and feeds one that has a partner named with _data once
// per row. The column names there must match the QFETCH names and types.
class TestSpaceMapFormat : public QObject {
    Q_OBJECT

private slots:
    void roundTrip() {
        const SpaceMap map = sample();
        const std::string text = formatSpaceMap(map);
        // The whole text is compared, so the order of the fields and the closing newline are part
        // of the format. Fill is two hex digits per cell: 100, 37, 1 and 0 become 64, 25, 01 and
        // 00.
        QCOMPARE(text, std::string("{\"format\":1,\"source\":\"btrfs chunks\",\"made\":\"2026-12-18T20:10:00Z\","
                                   "\"device_bytes\":33554432,\"cell_bytes\":8388608,\"complete\":true,"
                                   "\"kinds\":\"dmsf\",\"fill\":\"64250100\",\"reason\":\"\"}\n"));
        std::string error;
        const auto back = parseSpaceMap(text, error);
        QVERIFY2(back, error.c_str());
        QCOMPARE(back->source, map.source);
        QCOMPARE(back->made, map.made);
        QCOMPARE(back->deviceBytes, map.deviceBytes);
        QCOMPARE(back->cellBytes, map.cellBytes);
        QVERIFY(back->sameCells(map));
    }

    // The marks of fragmented files ride along; a map written before them
    // (no such field) reads as one without marks.
    void marksRoundTrip() {
        SpaceMap map = sample();
        map.source = "getfsmap";
        // 255 is the most that two hex digits hold; the four counts become 00, 03, ff and 00.
        map.fragmented = {0, 3, 255, 0};
        const std::string text = formatSpaceMap(map);
        QVERIFY2(text.find(",\"fragmented\":\"0003ff00\",") != std::string::npos, text.c_str());
        std::string error;
        const auto back = parseSpaceMap(text, error);
        QVERIFY2(back, error.c_str());
        QCOMPARE(back->fragmented, map.fragmented);

        const auto old = parseSpaceMap(formatSpaceMap(sample()), error);
        QVERIFY2(old, error.c_str());
        QVERIFY(!old->hasMarks());
        // The sources differ as well, "btrfs chunks" against "getfsmap", so the source does not
        // count in the comparison either.
        QVERIFY(old->sameCells(*back));  // nothing known of the marks on one side
        SpaceMap fewer = map;
        // Here both sides have marks, so differing counts (1 against 3, 0 against 255) do make the
        // cells differ.
        fewer.fragmented = {0, 1, 0, 0};
        QVERIFY(!fewer.sameCells(map));
    }

    void reasonIsEscapedAndReadBack() {
        SpaceMap map;
        // A quote, a backslash, a newline and a bare control character, none of which may stand
        // unescaped in a JSON string. The map has no cells, so this also holds the parser to
        // accepting a map that carries just a reason.
        map.reason = "say \"why\"\\ \n\x01";
        std::string error;
        const auto back = parseSpaceMap(formatSpaceMap(map), error);
        QVERIFY2(back, error.c_str());
        QCOMPARE(back->reason, map.reason);
        QVERIFY(!back->hasPicture());
    }

    // Each row spoils one thing in a good text; "why" is a piece of the error expected, so
    // rewording the parser's messages can fail a row.
    void rejects_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        const QString good = QString::fromStdString(formatSpaceMap(sample()));
        QTest::newRow("empty") << "" << "no JSON object";
        QTest::newRow("array") << "[]" << "no JSON object";
        QTest::newRow("other format") << QString(good).replace("\"format\":1", "\"format\":2") << "format 1";
        // Hex 65 is 101, one over the highest percent.
        QTest::newRow("fill over 100") << QString(good).replace("64250100", "65250100") << "not a percent";
        // Three pairs of digits for the four cells that kinds names.
        QTest::newRow("fill short") << QString(good).replace("64250100", "642501") << "do not match";
        QTest::newRow("unknown kind") << QString(good).replace("dmsf", "dmsx") << "unknown kind";
        QTest::newRow("missing field") << QString(good).replace("\"complete\":true,", "") << "missing";
        QTest::newRow("bad time") << QString(good).replace("2026-12-18T20:10:00Z", "yesterday") << "not a time";
        // The good text ends in a newline, so the x stands on a line of its own: a newline may
        // follow the object, other text may not.
        QTest::newRow("trailing text") << good + "x" << "text after";
        QTest::newRow("number too big") << QString(good).replace("33554432", "99999999999999999999999") << "no value";
        QTest::newRow("nested") << QString(good).replace("\"btrfs chunks\"", "{}") << "no value";
        const QString marked = QString(good).replace("\"reason\"", "\"fragmented\":\"00010203\",\"reason\"");
        std::string error;
        // The marked text must parse before it is spoilt, or the rows below could fail for a
        // reason other than their own change.
        QVERIFY2(parseSpaceMap(marked.toStdString(), error), error.c_str());
        QTest::newRow("marks short") << QString(marked).replace("00010203", "000102") << "marks of fragmented files";
        QTest::newRow("marks not hex") << QString(marked).replace("00010203", "0001020x") << "marks of fragmented files";
        QTest::newRow("marks a number") << QString(marked).replace("\"00010203\"", "7") << "marks of fragmented files";
    }
    void rejects() {
        QFETCH(QString, text);
        QFETCH(QString, why);
        std::string error;
        QVERIFY(!parseSpaceMap(text.toStdString(), error));
        QVERIFY2(QString::fromStdString(error).contains(why), error.c_str());
    }

    void pathsOnlyForSafeUuids() {
        QCOMPARE(spaceMapPath("/var/lib/tidewick", "ab-12"), std::string("/var/lib/tidewick/map-ab-12.json"));
        QCOMPARE(spaceMapPath("/s", "ab-12", true), std::string("/s/map-ab-12-before.json"));
        // A UUID that would lead out of the directory gives an empty path, which callers have to
        // expect.
        QCOMPARE(spaceMapPath("/s", "../x"), std::string());
    }

    void tally_data() {
        QTest::addColumn<quint64>("start");
        QTest::addColumn<quint64>("length");
        QTest::addColumn<double>("share");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QList<int>>("fill");
        // Four cells of 16 KiB.
        QTest::newRow("one whole cell") << quint64(16384) << quint64(16384) << 1.0 << "fdff" << QList<int>{0, 100, 0, 0};
        // Bytes 8192 to 24576 cover the second half of cell 0 and the first half of cell 1, so
        // each is 50% full.
        QTest::newRow("half of two") << quint64(8192) << quint64(16384) << 1.0 << "ddff" << QList<int>{50, 50, 0, 0};
        // The share scales only the fill: with 0.0 the two cells touched are still "d", not "f".
        QTest::newRow("an empty chunk keeps its kind") << quint64(0) << quint64(32768) << 0.0 << "ddff"
                                                       << QList<int>{0, 0, 0, 0};
        // 4096 bytes at a share of 0.001 are about 4 of the cell's 16384, far below 1%, yet the
        // fill is raised to 1 so that the cell differs from an empty one.
        QTest::newRow("a little is at least 1%") << quint64(0) << quint64(4096) << 0.001 << "dfff"
                                                 << QList<int>{1, 0, 0, 0};
        // The range starts at the last cell and runs far past the device's 65536 bytes; only the
        // 16384 inside count, which gives 100 and not more.
        QTest::newRow("past the end is cut off") << quint64(49152) << quint64(1 << 30) << 1.0 << "fffd"
                                                 << QList<int>{0, 0, 0, 100};
        QTest::newRow("wholly past the end") << quint64(1 << 20) << quint64(4096) << 1.0 << "ffff"
                                             << QList<int>{0, 0, 0, 0};
    }
    void tally() {
        QFETCH(quint64, start);
        QFETCH(quint64, length);
        QFETCH(double, share);
        QFETCH(QString, kinds);
        QFETCH(QList<int>, fill);
        CellTally tally(65536, 16384);
        tally.add(start, length, CellKind::Data, share);
        const SpaceMap map = tally.finish("test", 0);
        QCOMPARE(QString::fromStdString(map.kinds), kinds);
        QList<int> got;
        for (const auto percent : map.fill) got << percent;
        QCOMPARE(got, fill);
    }

    void marks_data() {
        QTest::addColumn<QList<quint64>>("ranges");  // start, length, ...
        QTest::addColumn<QList<int>>("counts");
        // Four cells of 16 KiB.
        QTest::newRow("inside one cell") << QList<quint64>{16384 + 4096, 4096} << QList<int>{0, 1, 0, 0};
        QTest::newRow("over a boundary") << QList<quint64>{12288, 8192} << QList<int>{1, 1, 0, 0};
        // A range's end is exclusive: byte 16384 belongs to cell 1, which gets no mark.
        QTest::newRow("ends at a boundary") << QList<quint64>{0, 16384} << QList<int>{1, 0, 0, 0};
        QTest::newRow("two in one cell") << QList<quint64>{0, 4096, 8192, 4096} << QList<int>{2, 0, 0, 0};
        QTest::newRow("past the end") << QList<quint64>{49152, 1 << 30, 1 << 20, 4096} << QList<int>{0, 0, 0, 1};
        // Start plus length does not fit in 64 bits and would wrap round to 32767, below the
        // start; the range must still reach cells 2 and 3.
        QTest::newRow("to the top of the numbers") << QList<quint64>{32768, ~quint64(0)} << QList<int>{0, 0, 1, 1};
        QTest::newRow("none") << QList<quint64>{} << QList<int>{0, 0, 0, 0};
        QList<quint64> many;
        // The last 16 is streamed as the length, not a shift. The 300 ranges end at byte 4800, all
        // in cell 0, and the count must stay at 255 where a byte would wrap to 44.
        for (int i = 0; i < 300; ++i) many << quint64(i) * 16 << 16;
        QTest::newRow("many stop at 255") << many << QList<int>{255, 0, 0, 0};
    }
    void marks() {
        QFETCH(QList<quint64>, ranges);
        QFETCH(QList<int>, counts);
        // A tally with nothing added still gives a picture of four free cells, which markRanges
        // needs before it can mark.
        SpaceMap map = CellTally(65536, 16384).finish("getfsmap", 0);
        std::vector<DeviceRange> given;
        for (int i = 0; i + 1 < ranges.size(); i += 2) given.push_back({ranges[i], ranges[i + 1]});
        markRanges(map, given);
        QList<int> got;
        for (const auto count : map.fragmented) got << count;
        QCOMPARE(got, counts);
        // A map without a picture takes no marks.
        SpaceMap none;
        markRanges(none, given);
        QVERIFY(!none.hasMarks());
    }

    // Data has 8192 bytes of the cell against 4096 of metadata, so it names the kind though it was
    // added second. The fill counts both: 12288 of 16384 is 75%.
    void tallyKindOfTheMost() {
        CellTally tally(16384, 16384);
        tally.add(0, 4096, CellKind::Metadata);
        tally.add(4096, 8192, CellKind::Data);
        const SpaceMap map = tally.finish("test", 0);
        QCOMPARE(map.kinds, std::string("d"));
        QCOMPARE(int(map.fill[0]), 75);
    }

    void tallyUnknownAfterTheTimeLimit() {
        CellTally tally(65536, 16384);
        tally.add(0, 65536, CellKind::Data);
        // Byte 20000 lies inside cell 1, and that whole cell becomes unknown, its known first part
        // included. The data added before is overridden from there on; cell 0 ends at 16384 and
        // keeps its kind.
        tally.unknownFrom(20000);
        const SpaceMap map = tally.finish("test", 0);
        QCOMPARE(map.kinds, std::string("duuu"));
        QVERIFY(!map.complete);
    }

    void tallyBoundsItsCells() {
        const quint64 tebibyte = quint64(1) << 40;
        // At 4096 bytes a cell this would take 268435456 cells, so the size asked for is only a
        // wish: the tally enlarges its cells to stay within the limit, and they must still cover
        // the whole device.
        CellTally tally(tebibyte, 4096);
        const SpaceMap map = tally.finish("test", 0);
        QVERIFY(map.cells() <= kMaxMapCells);
        QVERIFY(map.cellBytes * map.cells() >= tebibyte);
        QCOMPARE(cellBytesFor(tebibyte, kMapCells), tebibyte / kMapCells);
    }
};

QTEST_GUILESS_MAIN(TestSpaceMapFormat)
#include "test_space_map_format.moc"
