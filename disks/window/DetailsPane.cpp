/*
 * Lays out a bold headline above a read-only text body and fills both from one row of the table
 * model. The row's verdict, which the model has already worked out, gives the headline and the
 * first sections; the health and kept results are worded here from the row itself. Each call
 * rebuilds everything, so nothing of the previous row stays, and the pane keeps no link to the
 * model: after new rows arrive, showRow must be called again.
 */
#include "window/DetailsPane.h"

#include "window/Palette.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextOption>
#include <QVBoxLayout>

namespace {
const char* const kNothingSelected = "Select a filesystem to see what was found on it.";
}  // namespace

DetailsPane::DetailsPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    headline_ = new QLabel(this);
    headline_->setTextFormat(Qt::PlainText);
    headline_->setWordWrap(true);
    // Its words may be longer than the pane is wide: they wrap, never widen it.
    headline_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont bold = headline_->font();
    bold.setBold(true);
    headline_->setFont(bold);
    layout->addWidget(headline_);
    body_ = new QPlainTextEdit(this);
    body_->setReadOnly(true);
    // Breaks inside a word when it must, so a long path without spaces still fits the width.
    body_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    body_->setFrameShape(QFrame::NoFrame);
    body_->viewport()->setAutoFillBackground(false);
    body_->setAccessibleName("Details of the selected filesystem");
    layout->addWidget(body_, 1);
    setAccessibleName("Details");
    headline_->setText(kNothingSelected);
}

QString DetailsPane::text() const { return headline_->text() + '\n' + body_->toPlainText(); }

void DetailsPane::showRow(const DisksTableModel& model, int index) {
    // Starts from the pane's own palette each time, so a warning colour set for an earlier row
    // does not stick.
    QPalette colours = palette();
    if (index < 0 || index >= model.rowCount()) {
        headline_->setPalette(colours);
        headline_->setText(kNothingSelected);
        body_->clear();
        return;
    }
    // Both references point into the model's lists and hold only until its next setRows; just text
    // is kept from them.
    const FilesystemRow& row = model.rows()[index];
    const RowVerdict& verdict = model.verdict(index);
    // A filesystem that could not be checked gets the sign and colour here too, though the table
    // gives it no warning background.
    const bool attention = model.needsAttention(index) || verdict.kind == VerdictKind::NotChecked;
    if (attention) colours.setColor(QPalette::WindowText, DisksColours::warning(colours));
    headline_->setPalette(colours);
    headline_->setText((attention ? "⚠ " : "") + StatusWords::mountAndLabel(row) + ": " + verdict.headline);
    const QLocale locale;
    QStringList lines;
    // Adds a title and its indented sentences, or nothing when there are none. A blank line goes
    // before every section but the first one written: with nothing found and one thing to do, the
    // body starts at "What to do" with no gap above.
    const auto section = [&lines](const QString& title, const QStringList& sentences) {
        if (sentences.isEmpty()) return;
        if (!lines.isEmpty()) lines << QString();
        lines << title;
        for (const QString& sentence : sentences) lines << "  " + sentence;
    };
    section("What was found", verdict.found);
    section("What to do", verdict.todo);
    section("The next run", verdict.next);
    section("Disk health", healthSentences(row, locale));
    section("Kept results", {"Last check: " + StatusWords::lastCheckWhole(row, locale),
                             "Last optimisation: " + StatusWords::lastOptimiseWhole(row, locale),
                             "Filesystem: " + row.type + " on " + row.device + ", " + StatusWords::medium(row.medium) +
                                 ", " + StatusWords::usage(row, locale)});
    body_->setPlainText(lines.join('\n'));
}
