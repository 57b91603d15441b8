// Hostile mount names through every path of the Tidewick Disks window to the
// screen: the table's cells and tooltips, the picture pane's titles, the
// details pane, with every row selected and every tooltip shown. Markup must
// stay text: the program runs within a bounded address space (set before Qt
// starts), so a name read as rich text that loads an image from /dev/zero
// ends the test at once instead of taking the machine's memory.

#include "FixtureStatus.h"
#include "window/DetailsPane.h"
#include "window/DisksWindow.h"
#include "window/ElidedLabel.h"
#include "window/MapPane.h"

#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <sys/resource.h>

namespace {

class FakeDisksServices : public DisksServices {
public:
    QByteArray status;
    void readStatus(std::function<void(const QByteArray&, const QString&)> done) override { done(status, {}); }
    QByteArray readMapFile(const QString& path) override {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool startJob(DisksJob, JobEnded, QString&) override { return false; }
    bool startJobFor(DisksJob, const QString&, JobEnded, QString&) override { return false; }
    void readPlan(DisksJob, const QString&, std::function<void(const QString&, const QString&)> done) override {
        done({}, "no plan here");
    }
    void watchResults(std::function<void()>) override {}
    void cancelPlans() override {}
};

// The fixture with `name` as every row's mount point and label, and in the
// words of its checks and of the kept verdict's reason.
QByteArray hostileStatus(const QString& name) {
    QJsonArray rows = QJsonDocument::fromJson(fixtureStatus()).array();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonObject row = rows[i].toObject();
        row["mount"] = name + QString::number(i);
        row["label"] = name;
        QJsonObject check = row["last_check"].toObject();
        if (!check.isEmpty()) {
            check["text"] = "error record: " + name;
            row["last_check"] = check;
        }
        QJsonObject verdict = row["verdict"].toObject();
        if (verdict.contains("reason")) {
            verdict["reason"] = name;
            row["verdict"] = verdict;
        }
        rows[i] = row;
    }
    return QJsonDocument(rows).toJson();
}

// What Qt draws of a tooltip: rich text when it looks like markup, else the text.
QString tooltipAsDrawn(const QString& tip, bool& images) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    images = document.toHtml().contains("<img", Qt::CaseInsensitive);
    return document.toPlainText();
}

const QChar kRightToLeftOverride(0x202e);

}  // namespace

class TestDisksWindowHostile : public QObject {
    Q_OBJECT

private slots:
    void namesStayText_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");  // how the name reads on the screen
        QTest::newRow("markup") << "/mnt/<b>bold</b> <a href=\"https://example.invalid\">Repair</a>"
                                << "/mnt/<b>bold</b> <a href=\"https://example.invalid\">Repair</a>";
        QTest::newRow("an image of /dev/zero") << "/mnt/<img src=\"/dev/zero\">"
                                               << "/mnt/<img src=\"/dev/zero\">";
        QTest::newRow("rich text in full") << "<qt><img src=\"/dev/zero\" width=\"99999\"></qt>"
                                           << "<qt><img src=\"/dev/zero\" width=\"99999\"></qt>";
        QTest::newRow("a finding") << "/mnt/A: error record problem found (<b>Disk is failing.</b>)"
                                   << "/mnt/A: error record problem found (<b>Disk is failing.</b>)";
        QTest::newRow("bidi controls") << QString("/mnt/") + kRightToLeftOverride + "gnp.exe" + QChar(0x2066)
                                       << "/mnt/\\342\\200\\256gnp.exe\\342\\201\\246";
        QTest::newRow("a control byte") << "/mnt/a\nb\x1b[31m"
                                        << "/mnt/a\\012b\\033[31m";
        QTest::newRow("entities") << "/mnt/Tom & Jerry &amp; &lt;b&gt;"
                                  << "/mnt/Tom & Jerry &amp; &lt;b&gt;";
        const QString longName = "/mnt/" + QString(4000, 'x');
        QTest::newRow("very long") << longName << longName;
    }

    void namesStayText() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        FakeDisksServices services;
        services.status = hostileStatus(name);
        DisksWindow window(services);
        window.resize(1300, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* table = window.table();
        DisksTableModel* model = window.model();
        QCOMPARE(model->rowCount(), 4);
        const int defaultWidth = window.width();

        for (int row = 0; row < model->rowCount(); ++row) {
            table->selectRow(row);
            QCoreApplication::processEvents();
            const QString mount = shown + QString::number(row);
            QCOMPARE(model->rows()[row].mount, mount);
            // Every label is plain text, and draws: grabbing renders each one.
            // (Qt's own tooltip label draws the escaped markup of the tooltips: checked below.)
            for (QLabel* label : window.findChildren<QLabel*>())
                if (qstrcmp(label->metaObject()->className(), "QTipLabel") != 0)
                    QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text().left(200)));
            QVERIFY(!window.grab().isNull());
            // The details pane holds the whole name, and the verdict the data gives.
            const QString details = window.detailsPane()->text();
            QVERIFY2(details.contains(mount), qPrintable(details.left(300)));
            QVERIFY(window.mapPane()->titleLabel()->text().endsWith(mount + " (" + shown + ')'));
            // The verdicts are those of the data, whatever the names say.
            const QString verdict = model->text(row, DisksTableModel::Verdict);
            const QString kind = model->rows()[row].verdictKind;
            QVERIFY2(kind == "ok"     ? verdict == "OK"
                     : kind.isEmpty() ? verdict == "Never checked"
                                      : verdict != "OK",
                     qPrintable(verdict));

            // Each cell's tooltip, shown; what Qt draws is the cell's words.
            for (int column = 0; column < DisksTableModel::ColumnCount; ++column) {
                const QModelIndex index = model->index(row, column);
                const QString tip = index.data(Qt::ToolTipRole).toString();
                bool images = false;
                QCOMPARE(tooltipAsDrawn(tip, images), index.data(Qt::DisplayRole).toString());
                QVERIFY(!images);
                if (tip.isEmpty() || table->isColumnHidden(column)) continue;
                const QRect cell = table->visualRect(index);
                QHelpEvent help(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
                QCoreApplication::sendEvent(table->viewport(), &help);
            }
            QCoreApplication::processEvents();
            QToolTip::hideText();
        }
        // The widgets' own tooltips: the titles, the pictures, the bar.
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (widget->toolTip().isEmpty()) continue;
            bool images = false;
            const QString drawn = tooltipAsDrawn(widget->toolTip(), images);
            QVERIFY2(!images, qPrintable(widget->toolTip().left(200)));
            if (auto* title = qobject_cast<ElidedLabel*>(widget)) QCOMPARE(drawn, title->text());
            // A tooltip that names the selected filesystem names it as the screen shows it, escaped once.
            const QString selected = shown + QString::number(model->rowCount() - 1);
            if (widget->toolTip().contains("alone")) QVERIFY2(drawn.contains(selected), qPrintable(drawn.left(300)));
            QToolTip::showText(widget->mapToGlobal(QPoint(1, 1)), widget->toolTip(), widget);
            QCoreApplication::processEvents();
        }
        QToolTip::hideText();

        // No text shows a bidi control or a raw control byte.
        const auto clean = [](const QString& text) {
            for (const QChar c : text)
                if (c == kRightToLeftOverride || c == QChar(0x2066) || c == QChar(0x1b)) return false;
            return true;
        };
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < DisksTableModel::ColumnCount; ++column)
                QVERIFY(clean(model->text(row, column)));
        QVERIFY(clean(window.detailsPane()->text()));
        // A long name is cut in the middle on the screen; it never widens the window.
        QCOMPARE(window.width(), defaultWidth);
        QVERIFY2(window.minimumSizeHint().width() < 1300,
                 qPrintable(QString::number(window.minimumSizeHint().width())));
        const QString title = window.mapPane()->titleLabel()->shownText();
        QVERIFY(title.size() <= window.mapPane()->titleLabel()->text().size());
    }
};

// The bound: far more than the window needs, far less than an image of
// /dev/zero takes. Under AddressSanitizer, whose shadow memory needs a vast
// address space, the sanitizer's own limit (ASAN_OPTIONS, set by the build)
// bounds it instead.
int main(int argc, char** argv) {
#if !defined(__SANITIZE_ADDRESS__)
    const rlim_t bound = rlim_t(2) << 30;
    const rlimit limit{bound, bound};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
#endif
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestDisksWindowHostile test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_disks_window_hostile.moc"
