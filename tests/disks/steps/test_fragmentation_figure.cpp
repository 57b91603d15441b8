// The fragmentation figure and the choice of files from extent lists alone:
// what a piece is, the layout a file could have, which files are moved and
// what the figure makes of them, without a filesystem.

#include "kernel/FragmentationFigure.h"

#include <QTest>

using namespace disks;

namespace {

constexpr quint64 kMiB = 1024 * 1024;

// `count` extents of `length` bytes, each `gap` bytes on the device after the one before it.
std::vector<FileExtent> extentsOf(std::uint64_t count, std::uint64_t length, std::uint64_t gap) {
    std::vector<FileExtent> extents;
    for (std::uint64_t i = 0; i < count; ++i) extents.push_back({i * length, 1000 * kMiB + i * (length + gap), length});
    return extents;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<disks::FileExtent>)

class TestFragmentationFigure : public QObject {
    Q_OBJECT

private slots:
    void layoutOfOneFile_data() {
        QTest::addColumn<std::vector<FileExtent>>("extents");
        QTest::addColumn<QString>("type");
        QTest::addColumn<quint64>("pieces");
        QTest::addColumn<quint64>("fewest");
        QTest::addColumn<quint64>("outside");
        QTest::addColumn<bool>("moved");

        QTest::newRow("one extent") << extentsOf(1, 4 * kMiB, 0) << "ext4" << 1ull << 1ull << 0ull << false;
        // Extents one after another on the device are one piece, as ext4 lists a long run in 128 MiB extents.
        QTest::newRow("extents that follow each other")
            << extentsOf(300, 1 * kMiB, 0) << "ext4" << 1ull << 3ull << 0ull << false;
        QTest::newRow("5 MiB in 2 pieces: in place but for one, not moved")
            << extentsOf(2, 2560 * 1024, 4096) << "ext4" << 2ull << 1ull << 2560ull * 1024 << false;
        QTest::newRow("5 MiB in 3 pieces: moved") << [] {
            auto e = extentsOf(2, 2 * kMiB, 4096);
            e.push_back({4 * kMiB, 5000 * kMiB, 1 * kMiB});
            return e;
        }() << "ext4" << 3ull << 1ull << 3 * kMiB << true;
        QTest::newRow("40 MiB in 6 pieces: not moved") << extentsOf(6, 40 * kMiB / 6 / 4096 * 4096, 4096) << "ext4"
                                                       << 6ull << 1ull << 5 * (40 * kMiB / 6 / 4096 * 4096) << false;
        QTest::newRow("40 MiB in 7 pieces: moved") << extentsOf(7, 40 * kMiB / 7 / 4096 * 4096, 4096) << "ext4" << 7ull
                                                   << 1ull << 6 * (40 * kMiB / 7 / 4096 * 4096) << true;
        // 200 MiB: ext4 could hold it in two pieces, xfs in one.
        QTest::newRow("200 MiB in 2 pieces on ext4")
            << extentsOf(2, 100 * kMiB, 4096) << "ext4" << 2ull << 2ull << 0ull << false;
        QTest::newRow("200 MiB in 2 pieces on xfs")
            << extentsOf(2, 100 * kMiB, 4096) << "xfs" << 2ull << 1ull << 100 * kMiB << false;
        // The largest pieces are the ones in place, wherever in the file they are.
        QTest::newRow("the largest piece last")
            << std::vector<FileExtent>{{0, 0, 4096}, {4096, 10 * kMiB, 4096}, {8192, 20 * kMiB, 8 * kMiB}} << "ext4"
            << 3ull << 1ull << 8192ull << false;
        QTest::newRow("3000 pieces of 16 KiB")
            << extentsOf(3000, 16384, 16384) << "ext4" << 3000ull << 1ull << 2999ull * 16384 << true;
        // A sparse file: each hole leaves the space its data would take, as
        // the filesystem lays it out and a move would again; it is whole.
        QTest::newRow("holes with their space left") << [] {
            std::vector<FileExtent> e;
            for (std::uint64_t i = 0; i < 64; ++i) e.push_back({i * 2 * 65536, 1000 * kMiB + i * 2 * 65536, 65536});
            return e;
        }() << "ext4" << 1ull << 1ull << 0ull << false;
        // Its runs somewhere else than the holes' lengths away: in pieces.
        QTest::newRow("holes and runs elsewhere") <<
            [] {
                std::vector<FileExtent> e;
                for (std::uint64_t i = 0; i < 64; ++i) e.push_back({i * 2 * 65536, 1000 * kMiB + i * 3 * 65536, 65536});
                return e;
            }() << "ext4" << 64ull << 1ull << 63ull * 65536
                                                  << true;
        // Runs back to back on the device with holes between them in the file: whole as well.
        QTest::newRow("holes that take no space") << [] {
            std::vector<FileExtent> e;
            for (std::uint64_t i = 0; i < 64; ++i) e.push_back({i * 2 * 65536, 1000 * kMiB + i * 65536, 65536});
            return e;
        }() << "ext4" << 1ull << 1ull << 0ull << false;
        // Data without a place of its own yet (being written at the end) neither counts nor splits a piece.
        QTest::newRow("delayed data") <<
            [] {
                auto e = extentsOf(3, 1 * kMiB, 0);
                e[2].placed = false;
                e[2].physical = 0;
                return e;
            }() << "ext4" << 1ull << 1ull
                                      << 0ull << false;
        // Compressed extents: btrfs writes them 128 KiB at a time; their lengths say nothing of their place.
        QTest::newRow("compressed") <<
            [] {
                auto e = extentsOf(8, 128 * 1024, 0);
                for (auto& extent : e) extent.encoded = true;
                return e;
            }() << "btrfs" << 8ull << 8ull
                                    << 0ull << false;
    }

    void layoutOfOneFile() {
        QFETCH(std::vector<FileExtent>, extents);
        QFETCH(QString, type);
        QFETCH(quint64, pieces);
        QFETCH(quint64, fewest);
        QFETCH(quint64, outside);
        QFETCH(bool, moved);
        const FileLayout layout = layoutOf(extents, layoutLimitsFor(type.toStdString(), 4096));
        QCOMPARE(quint64(layout.extents), quint64(extents.size()));
        QCOMPARE(quint64(layout.pieces), pieces);
        QCOMPARE(quint64(layout.fewest), fewest);
        QCOMPARE(quint64(layout.outside), outside);
        QCOMPARE(needsMoving(layout), moved);
    }

    // A file's pieces are kept up to a bound, whatever its map holds: past it
    // only the counts grow, and the data of the pieces past it lies outside.
    void piecesPastTheBound_data() {
        QTest::addColumn<std::vector<FileExtent>>("extents");
        QTest::addColumn<int>("maxKept");
        QTest::addColumn<quint64>("pieces");
        QTest::addColumn<int>("kept");
        QTest::addColumn<quint64>("outside");

        QTest::newRow("under the bound: as without one") << extentsOf(10, kMiB, 4096) << 10 << 10ull << 10 << 9 * kMiB;
        QTest::newRow("extents that follow each other: one piece kept")
            << extentsOf(300, kMiB, 0) << 1 << 1ull << 1 << 0ull;
        QTest::newRow("over the bound: counted, not kept") << extentsOf(10, kMiB, 4096) << 4 << 10ull << 4 << 9 * kMiB;
        QTest::newRow("the largest piece past the bound counts outside") << [] {
            auto e = extentsOf(4, kMiB, 4096);
            e.push_back({4 * kMiB, 5000 * kMiB, 8 * kMiB});
            return e;
        }() << 4 << 5ull << 4 << 11 * kMiB;
        QTest::newRow("a run past the bound is one piece") << [] {
            auto e = extentsOf(4, kMiB, 4096);
            for (std::uint64_t i = 0; i < 3; ++i) e.push_back({(4 + i) * kMiB, 5000 * kMiB + i * kMiB, kMiB});
            return e;
        }() << 4 << 5ull << 4 << 6 * kMiB;
    }

    void piecesPastTheBound() {
        QFETCH(std::vector<FileExtent>, extents);
        QFETCH(int, maxKept);
        QFETCH(quint64, pieces);
        QFETCH(int, kept);
        QFETCH(quint64, outside);
        FilePieces read(static_cast<std::size_t>(maxKept));
        for (const FileExtent& extent : extents) read.add(extent);
        const FileLayout layout = read.layout(layoutLimitsFor("ext4", 4096));
        QCOMPARE(quint64(layout.extents), quint64(extents.size()));
        QCOMPARE(quint64(layout.pieces), pieces);
        QCOMPARE(int(read.kept().size()), kept);
        QCOMPARE(read.whole(), quint64(kept) == pieces);
        QCOMPARE(quint64(layout.outside), outside);
        std::uint64_t keptBytes = 0;
        for (const DeviceRange& range : read.kept()) keptBytes += range.length;
        QVERIFY(keptBytes <= layout.bytes);
        if (read.whole()) QCOMPARE(quint64(keptBytes), quint64(layout.bytes));
    }

    // The figure is by data: one file in pieces weighs what its data weighs,
    // however many whole files lie beside it; shared files are left out.
    void figureOverFiles() {
        const LayoutLimits limits = layoutLimitsFor("ext4", 4096);
        MeasureTally sums;
        for (int i = 0; i < 10000; ++i) addLayout(sums, layoutOf(extentsOf(1, 4096, 0), limits), false);
        const FileLayout big = layoutOf(extentsOf(3000, 16384, 16384), limits);
        addLayout(sums, big, needsMoving(big));
        QCOMPARE(sums.files, 10001ull);
        QCOMPARE(sums.fragmentedFiles, 1ull);
        QCOMPARE(sums.fragmentedBytes, 3000ull * 16384);
        // 2999 pieces of 16 KiB outside, of 10000 * 4 KiB + 3000 * 16 KiB.
        QCOMPARE(fragmentationFigure(sums), 55ull);

        FileLayout shared = big;
        shared.shared = true;
        MeasureTally withShared = sums;
        addLayout(withShared, shared, false);
        QVERIFY(withShared == sums);
        QVERIFY(!needsMoving(shared));

        QCOMPARE(fragmentationFigure(MeasureTally{}), 0ull);
        MeasureTally all;
        all.bytes = all.outside = 5;
        QCOMPARE(fragmentationFigure(all), 100ull);
    }
};

QTEST_APPLESS_MAIN(TestFragmentationFigure)
#include "test_fragmentation_figure.moc"
