// The files the programs ship: the spoken cues, the icons, the About picture.
#include <QImage>
#include <QImageReader>
#include <QTest>
#include <QtEndian>

#include "TempEnvironment.h"

namespace {

const QString Source = TIDEWICK_SOURCE_DIR;
const QString ProgramFolder = TIDEWICK_BIN_DIR;

// The zero defaults matter: a file that is not RIFF/WAVE, or has no usable format chunk, leaves
// encoding at 0, and cues() then fails on its first comparison.
struct WavFormat {
    quint16 encoding = 0, channels = 0, bits = 0;
    quint32 rate = 0, dataBytes = 0;
};

// Walks the RIFF chunks of a WAV file.
WavFormat wavFormat(const QByteArray& file) {
    WavFormat format;
    if (!file.startsWith("RIFF") || file.mid(8, 4) != "WAVE") return format;
    // Chunks begin after the 12 bytes of "RIFF", length and "WAVE"; each needs a full 8-byte
    // header (id and size) to be read.
    for (qsizetype at = 12; at + 8 <= file.size();) {
        const QByteArray id = file.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + at + 4);
        const char* body = file.constData() + at + 8;
        // The last field read, the bits, ends at byte 16 of the body, hence the least size.
        if (id == "fmt " && size >= 16) {
            format.encoding = qFromLittleEndian<quint16>(body);
            format.channels = qFromLittleEndian<quint16>(body + 2);
            format.rate = qFromLittleEndian<quint32>(body + 4);
            format.bits = qFromLittleEndian<quint16>(body + 14);
        } else if (id == "data") {
            format.dataBytes = size;
        }
        // RIFF pads an odd-sized chunk to an even length: a size of 5 moves on by 8 + 5 + 1 = 14
        // bytes.
        at += 8 + size + (size & 1);
    }
    return format;
}

}  // namespace

class TestAssets : public QObject {
    Q_OBJECT
private slots:
    void cues_data();
    void cues();
    void icons_data();
    void icons();
    void aboutPicture();
};

void TestAssets::cues_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"startscan.wav", "scanfull.wav", "scandone.wav", "fulldefrag.wav", "consol.wav",
                             "thankyou.wav", "closing.wav"})
        QTest::newRow(name) << name;
}

void TestAssets::cues() {
    QFETCH(QString, name);
    const QByteArray file = readFile(Source + "/sounds/" + name);
    const WavFormat format = wavFormat(file);
    QCOMPARE(format.encoding, quint16(1));  // PCM
    QCOMPARE(format.channels, quint16(1));
    QCOMPARE(format.bits, quint16(16));
    // The checks above settled one channel of 16 bits, so a second takes 2 * rate bytes: 44100
    // bytes at a rate of 22050 last 1.0 s. A rate of 0 gives infinity or NaN, which fails the
    // range below.
    const double seconds = double(format.dataBytes) / (2.0 * format.rate);
    QVERIFY2(seconds >= 0.4 && seconds <= 3.0, qPrintable(QString::number(seconds)));
    // Normalised: the loudest sample is close to full scale, never clipped.
    const qsizetype start = file.indexOf("data") + 8;
    int peak = 0;
    // Widened to int before qAbs, a sample of -32768 counts as 32768 instead of overflowing, and
    // so fails as clipped.
    for (qsizetype at = start; at + 1 < file.size(); at += 2)
        peak = qMax(peak, qAbs(int(qFromLittleEndian<qint16>(file.constData() + at))));
    QVERIFY2(peak > 26000 && peak < 32767, qPrintable(QString::number(peak)));
    // The program folder carries the same file.
    QCOMPARE(readFile(ProgramFolder + "/sounds/" + name), file);
}

void TestAssets::icons_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QList<int>>("sizes");
    // The bytes add up from the parts: a 6-byte header, 16 per directory entry, 744 for a 32-pixel
    // image of 16 colours and 296 for a 16-pixel one, so 6 + 32 + 744 + 296 = 1078.
    QTest::newRow("configurator") << "tidewick.ico" << qint64(1078) << QList<int>{32, 16};
    QTest::newRow("About box") << "about.ico" << qint64(766) << QList<int>{32};
}

void TestAssets::icons() {
    QFETCH(QString, file);
    QFETCH(qint64, bytes);
    QFETCH(QList<int>, sizes);
    const QString path = Source + "/config/resources/" + file;
    const QByteArray data = readFile(path);
    // A wrong size ends the test here, before anything is read at fixed offsets.
    QCOMPARE(qint64(data.size()), bytes);
    QCOMPARE(int(qFromLittleEndian<quint16>(data.constData() + 4)), int(sizes.size()));
    QImageReader reader(path);
    QCOMPARE(reader.imageCount(), int(sizes.size()));
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        // Directory entries are 16 bytes each after the 6-byte header, so the second starts at
        // byte 22.
        const char* entry = data.constData() + 6 + 16 * i;
        QCOMPARE(int(quint8(entry[0])), sizes[i]);
        QCOMPARE(int(quint8(entry[2])), 16);                        // colours
        QCOMPARE(int(qFromLittleEndian<quint16>(entry + 6)), 4);    // bits a pixel
        QVERIFY(reader.jumpToImage(int(i)));
        const QImage image = reader.read();
        QCOMPARE(image.size(), QSize(sizes[i], sizes[i]));
    }
}

void TestAssets::aboutPicture() {
    const QString path = Source + "/config/resources/about.jpg";
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage image = reader.read();
    QCOMPARE(image.size(), QSize(450, 200));
    // Looks at the pixels' colours, so a picture stored as RGB but wholly grey fails too.
    QVERIFY(!image.isGrayscale());
    QVERIFY(QFileInfo(path).size() < 64 * 1024);
}

QTEST_GUILESS_MAIN(TestAssets)
#include "test_assets.moc"
