/*
 * Tests the small helpers that the rest builds on: two number readers, an owning file descriptor,
 * a write loop, whole-file reading and replacing, and the Result that carries a value or a
 * failure. The number and message tests run from tables, the others on real pipes and temporary
 * folders. The file tests lean on each other's subject, as replaceFile writes what readWholeFile
 * reads back. Where a failure is expected, the errno is checked along with the outcome, since
 * callers build their messages from it.
 */
#include "base/FileDescriptor.h"
#include "base/Numbers.h"
#include "base/Result.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace disks;

// The readers of numbers that state files, sysfs and the tools' lines go
// through, the self-closing file descriptor, the write and read loops, the
// replacing of a file, and the one shape of what they could not do.
class TestDisksNumbers : public QObject {
    Q_OBJECT
private slots:
    void wholeNumbers_data();
    void wholeNumbers();
    void leadingNumbers_data();
    void leadingNumbers();
    void descriptorClosesOnce();
    void writesAllOfIt();
    void writeToAClosedEndFails();
    void failureSaysWhatAndWhy_data();
    void failureSaysWhatAndWhy();
    void readsWholeFilesOrSaysWhy();
    void replacedFileOrSaysWhy();
};

// parseDigits takes the text only if all of it is decimal digits: no sign, no blank, no prefix.
// The value in a refused row is a filler that is never compared.
void TestDisksNumbers::wholeNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<quint64>("value");
    QTest::newRow("zero") << "0" << true << quint64(0);
    QTest::newRow("plain") << "4096" << true << quint64(4096);
    QTest::newRow("leading zeros") << "007" << true << quint64(7);
    // This is 2^64 - 1. The next row is one more and has to be refused, where plain unsigned
    // arithmetic would wrap round to 0.
    QTest::newRow("largest") << "18446744073709551615" << true << quint64(18446744073709551615ull);
    QTest::newRow("one too many") << "18446744073709551616" << false << quint64(0);
    QTest::newRow("empty") << "" << false << quint64(0);
    QTest::newRow("minus") << "-1" << false << quint64(0);
    QTest::newRow("plus") << "+1" << false << quint64(0);
    QTest::newRow("blank before") << " 1" << false << quint64(0);
    QTest::newRow("blank after") << "1 " << false << quint64(0);
    // A reader that stopped at the first non-digit would take this for 0.
    QTest::newRow("hex") << "0x10" << false << quint64(0);
    QTest::newRow("word") << "ten" << false << quint64(0);
}

void TestDisksNumbers::wholeNumbers() {
    QFETCH(QString, text);
    QFETCH(bool, read);
    QFETCH(quint64, value);
    const std::optional<std::uint64_t> number = parseDigits<std::uint64_t>(text.toStdString());
    QCOMPARE(number.has_value(), read);
    if (read) QCOMPARE(quint64(*number), value);
}

// parseNumber is the lenient reader: it passes over blanks and tabs in front and stops at the
// first character that is no digit. At least one digit has to come first.
void TestDisksNumbers::leadingNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<quint64>("value");
    QTest::newRow("plain") << "12" << true << quint64(12);
    QTest::newRow("blanks and tab before") << " \t 12" << true << quint64(12);
    QTest::newRow("words after") << "1288490188 bytes) trimmed" << true << quint64(1288490188);
    QTest::newRow("sysfs newline") << "512\n" << true << quint64(512);
    QTest::newRow("largest") << "18446744073709551615 left" << true << quint64(18446744073709551615ull);
    // Twenty nines overflow 64 bits. The whole number is refused; it is not cut to the digits that
    // would fit.
    QTest::newRow("too big") << "99999999999999999999" << false << quint64(0);
    QTest::newRow("word first") << "about 12" << false << quint64(0);
    QTest::newRow("minus") << "-12" << false << quint64(0);
    QTest::newRow("blanks only") << "   " << false << quint64(0);
    QTest::newRow("empty") << "" << false << quint64(0);
}

void TestDisksNumbers::leadingNumbers() {
    QFETCH(QString, text);
    QFETCH(bool, read);
    QFETCH(quint64, value);
    const std::optional<std::uint64_t> number = parseNumber(text.toStdString());
    QCOMPARE(number.has_value(), read);
    if (read) QCOMPARE(quint64(*number), value);
}

void TestDisksNumbers::descriptorClosesOnce() {
    // Asks the kernel and not the object: F_GETFD fails on a descriptor that is closed.
    const auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    int raw = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        QVERIFY(fd.valid());
        raw = fd.get();
        QVERIFY(isOpen(raw));
        // A move hands over the same descriptor number and leaves the source invalid. Were both to
        // keep it, the second destructor would close a number that may by then belong to another
        // file.
        UniqueFd moved(std::move(fd));
        QVERIFY(!fd.valid());
        QCOMPARE(moved.get(), raw);
        QVERIFY(isOpen(raw));
    }
    // The block's end ran both destructors, and the one that still owned the descriptor closed it.
    QVERIFY(!isOpen(raw));

    UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // After release the caller owns the descriptor, so the test closes it; the 0 shows that it was
    // still open.
    const int released = kept.release();
    QVERIFY(!kept.valid());
    QVERIFY(isOpen(released));
    QCOMPARE(::close(released), 0);

    UniqueFd closed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int before = closed.get();
    // close() says whether it worked, which a destructor could not, and leaves the object empty,
    // so calling it again succeeds without touching a descriptor.
    QVERIFY(closed.close());
    QVERIFY(!closed.valid());
    QVERIFY(!isOpen(before));
    QVERIFY(closed.close());  // nothing left to close

    UniqueFd none;
    QVERIFY(!none);
    QCOMPARE(none.get(), -1);
}

// More than a pipe holds at once: the loop goes on after the short writes.
void TestDisksNumbers::writesAllOfIt() {
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    std::string text(1 << 20, 'x');
    // Marks the start of each 4096-byte block with the next letter, 'a' at 0 and 'b' at 4096, so
    // that a lost or repeated block shows in the comparison and not only in the size.
    for (std::size_t i = 0; i < text.size(); i += 4096) text[i] = static_cast<char>('a' + (i / 4096) % 26);
    std::string got;
    // The reader needs its own thread: once the pipe is full, writeAll blocks until somebody
    // reads. The main thread touches the collected text only after the join.
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    });
    const bool wrote = writeAll(writeEnd.get(), text);
    // The order counts. The reader sees the end only when the write end is closed, so a join
    // before this would wait forever. The checks come after the join, as an early return with the
    // thread still joinable would end the program.
    writeEnd.reset();
    reader.join();
    QVERIFY(wrote);
    QCOMPARE(got.size(), text.size());
    QVERIFY(got == text);
    QVERIFY(writeAll(-1, ""));  // nothing to write needs no descriptor
}

void TestDisksNumbers::writeToAClosedEndFails() {
    // By default SIGPIPE would kill the test before write could return EPIPE. The setting lasts
    // for the rest of the process.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd writeEnd(ends[1]);
    ::close(ends[0]);
    QVERIFY(!writeAll(writeEnd.get(), "lost"));
    QCOMPARE(errno, EPIPE);
    QVERIFY(!writeAll(-1, "nowhere"));
    QCOMPARE(errno, EBADF);
}

// What could not be done, then the system's words for its errno, if it gave one.
void TestDisksNumbers::failureSaysWhatAndWhy_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    QTest::newRow("an errno") << ENOENT << "/x: cannot be read"
                              << "/x: cannot be read: No such file or directory";
    // With error 0 nothing is added, not even the colon.
    QTest::newRow("no errno") << 0 << "/x is not a regular file"
                              << "/x is not a regular file";
}

void TestDisksNumbers::failureSaysWhatAndWhy() {
    QFETCH(int, error);
    QFETCH(QString, what);
    QFETCH(QString, message);
    // A Failure converts to a Result of whatever type the function returns. The result then tests
    // false, and valueOr gives the fallback, here 7; a result with a value has error 0 and an
    // empty message.
    const Result<int> failed = Failure{error, what.toStdString()};
    QVERIFY(!failed);
    QCOMPARE(failed.error(), error);
    QCOMPARE(QString::fromStdString(failed.message()), message);
    QCOMPARE(failed.valueOr(7), 7);
    const Result<int> read = 3;
    QVERIFY(read);
    QCOMPARE(*read, 3);
    QCOMPARE(read.error(), 0);
    QVERIFY(read.message().empty());
    // failureFromErrno takes no code and reads errno itself, so errno is set just before.
    errno = error;
    const Result<void> none = failureFromErrno(what.toStdString());
    QCOMPARE(QString::fromStdString(none.message()), message);
    // A Result<void> made from nothing means success.
    QVERIFY(Result<void>());
}

void TestDisksNumbers::readsWholeFilesOrSaysWhy() {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/text";
    const std::string text(10000, 'x');
    QVERIFY(replaceFile(path, "", text));
    const Result<std::string> whole = readWholeFile(path);
    QVERIFY2(whole, whole.message().c_str());
    QVERIFY(*whole == text);
    // The last argument caps the reading: 4096 of the 10000 bytes come back, and the cut is no
    // failure.
    QCOMPARE(readWholeFile(path, 0, 4096)->size(), std::size_t(4096));
    const Result<std::string> missing = readWholeFile(path + "-missing");
    QCOMPARE(missing.error(), ENOENT);
    QCOMPARE(QString::fromStdString(missing.message()),
             QString::fromStdString(path + "-missing: cannot be read: No such file or directory"));
    // Opened, and then not readable as a file.
    const Result<std::string> folder = readWholeFile(dir.path().toStdString());
    // Linux lets a folder be opened for reading and refuses only the read, so this reaches the
    // failure after the open.
    QCOMPARE(folder.error(), EISDIR);
    QVERIFY(!folder.message().empty());
}

void TestDisksNumbers::replacedFileOrSaysWhy() {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/made/here/file";
    // The folders made/here do not exist yet, so the first call has to make them; the second
    // replaces a file that is there.
    QVERIFY(replaceFile(path, path + ".new", "one"));
    QVERIFY(replaceFile(path, path + ".new", "two"));
    QCOMPARE(readWholeFile(path).valueOr({}), std::string("two"));
    // A folder in the file's place: the rename fails, and the old one stays.
    const std::string blocked = dir.path().toStdString() + "/blocked";
    std::filesystem::create_directories(blocked + "/inside");
    const Result<void> failed = replaceFile(blocked, blocked + ".new", "lost");
    QVERIFY(!failed);
    QCOMPARE(QString::fromStdString(failed.message()),
             QString::fromStdString(blocked + ": cannot write: ") + std::strerror(failed.error()));
    // The new file was already written when the rename failed, and it must not be left lying
    // about.
    QVERIFY(!std::filesystem::exists(blocked + ".new"));
    // A file where its folder should be.
    const Result<void> noFolder = replaceFile(path + "/below", "", "lost");
    // path is a plain file by now, so it cannot serve as the folder of "below". The message names
    // that folder, the thing in the way, and not the file asked for.
    QCOMPARE(noFolder.error(), ENOTDIR);
    QVERIFY(QString::fromStdString(noFolder.message()).startsWith(QString::fromStdString(path + ": cannot be made: ")));
}

QTEST_APPLESS_MAIN(TestDisksNumbers)
#include "test_disks_numbers.moc"
