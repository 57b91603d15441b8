/*
 * Builds the engine's output lines as strings: step results, skips, plans, summaries and the "@"
 * progress events. Nothing is written here; the caller prints what it gets. Targets, step names
 * and free text go through escapeTarget or oneLine, so a line break inside them cannot turn one
 * line into two. Counts and Unshown gather the totals that the closing lines put into words.
 */
#include "Output.h"

#include "Words.h"

#include <cmath>
#include <cstdio>

namespace disks {

namespace {

// Writes three octal digits, the highest bits first: a line feed, 10, becomes "\012" and 0x7f
// becomes "\177".
void appendOctal(std::string& out, unsigned char c) {
    out += '\\';
    out += static_cast<char>('0' + ((c >> 6) & 7));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

// Bytes from 0x80 up are not counted, so UTF-8 text passes unchanged.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string bracketed(const std::string& text) { return text.empty() ? std::string() : " (" + oneLine(text) + ")"; }

}  // namespace

std::string outcomeWord(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done: return "done";
    case Outcome::Skipped: return "skipped";
    case Outcome::ProblemFound: return "problem found";
    case Outcome::Failed: return "failed";
    case Outcome::Stopped: return "stopped";
    }
    // For a value that no case names: it reads as a failure rather than as a success.
    return "failed";
}

// The backslash is escaped as well, which keeps the result reversible: a line feed becomes "\012",
// while a name that really holds those four characters becomes "\134012".
std::string escapeTarget(const std::string& target) {
    std::string out;
    out.reserve(target.size());
    for (unsigned char c : target) {
        if (c == '\\' || isControl(c))
            appendOctal(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Leaves a backslash as it is, unlike escapeTarget, so the result is for reading and cannot be
// turned back with certainty.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isControl(c))
            appendOctal(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Kinds that do the same job on different filesystems share a name, so the kind cannot be told
// from the name.
std::string stepName(StepKind kind) {
    switch (kind) {
    case StepKind::Ext4ErrorRecord: return "error record";
    case StepKind::BtrfsDeviceStats: return "device stats";
    case StepKind::BtrfsScrub: return "scrub";
    case StepKind::XfsOnlineScrub: return "online check";
    case StepKind::E2fsckReadOnly:
    case StepKind::XfsRepairReadOnly:
    case StepKind::FsckFatReadOnly: return "read-only check";
    case StepKind::Trim: return "trim";
    case StepKind::Ext4Defrag:
    case StepKind::BtrfsDefrag:
    case StepKind::XfsFsr: return "defragment";
    case StepKind::BtrfsBalance: return "consolidate free space";
    }
    return "step";
}

std::string stepLine(const std::string& target, const std::string& step, Outcome outcome, const std::string& text) {
    // With an empty text the brackets go too: "/home: trim done", but "/home: trim failed (no
    // space)" with one.
    return escapeTarget(target) + ": " + oneLine(step) + " " + outcomeWord(outcome) + bracketed(text);
}

std::string skipLine(const std::string& target, const std::string& reason) {
    return escapeTarget(target) + ": skipped" + bracketed(reason);
}

std::string detailLine(const std::string& toolLine) { return "    " + oneLine(toolLine); }

void Counts::add(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done: ++done; break;
    case Outcome::Skipped: ++skipped; break;
    case Outcome::ProblemFound: ++problems; break;
    case Outcome::Failed: ++failed; break;
    case Outcome::Stopped: ++stopped; break;
    }
}

// A step with any other value adds to neither count.
void Unshown::add(PlannedStep::Unlisted unlisted) {
    if (unlisted == PlannedStep::Unlisted::Pseudo) ++pseudo;
    if (unlisted == PlannedStep::Unlisted::NotIncluded) ++notIncluded;
}

std::string unshownText(const Unshown& unshown) {
    std::string text;
    if (unshown.pseudo) text = plural(static_cast<unsigned>(unshown.pseudo), "pseudo filesystem", "pseudo filesystems");
    if (unshown.notIncluded) {
        if (!text.empty()) text += " and ";
        text += plural(static_cast<unsigned>(unshown.notIncluded), "mount not included", "mounts not included");
    }
    if (text.empty()) return text;
    // The verb goes by both counts together: 1 and 0 end in "is not shown", 1 and 1 in "are not
    // shown".
    return text + (unshown.pseudo + unshown.notIncluded == 1 ? " is not shown" : " are not shown");
}

std::string summaryLine(const Counts& counts, const Unshown& unshown) {
    std::string line = "Summary: " + std::to_string(counts.done) + " done, " + std::to_string(counts.skipped) +
                       " skipped, " + plural(static_cast<unsigned>(counts.problems), "problem", "problems") +
                       " found, " + std::to_string(counts.failed) + " failed";
    // The four counts above are given even at 0; stopped steps and unshown mounts appear only when
    // there are some.
    if (counts.stopped) line += ", " + std::to_string(counts.stopped) + " stopped";
    if (unshown.any()) line += "; " + unshownText(unshown);
    return line;
}

std::string planLine(const std::string& target, const std::string& step, bool wouldRun, const std::string& reason) {
    return escapeTarget(target) + ": " + oneLine(step) + (wouldRun ? " would run" : " skipped") + bracketed(reason);
}

std::string planSummaryLine(int wouldRun, int skipped, const Unshown& unshown) {
    std::string line = "Plan: " + plural(static_cast<unsigned>(wouldRun), "step", "steps") + " would run, " +
                       std::to_string(skipped) + " skipped";
    if (unshown.any()) line += "; " + unshownText(unshown);
    return line;
}

std::string eventStep(int index, int count, const std::string& step, const std::string& target) {
    // Step names and targets may both hold blanks, as in "@step 2 5 read-only check /home", so
    // only the two numbers can be split off at blanks.
    return "@step " + std::to_string(index) + " " + std::to_string(count) + " " + oneLine(step) + " " +
           escapeTarget(target);
}

std::string eventPercent(double percent) {
    // NaN compares false with both limits and would slip past them, so it is caught by isfinite.
    // Infinity therefore gives 0, not 100.
    if (!std::isfinite(percent) || percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", percent);
    std::string figure = text;
    // "42.50" reads as "42.5", "7.00" as "7": the window parses either, people read the short one.
    while (figure.back() == '0') figure.pop_back();
    // The loop above stops at the point, so zeros of the whole number stay: "100.00" becomes
    // "100." there and "100" here.
    if (figure.back() == '.') figure.pop_back();
    return "@percent " + figure;
}

std::string eventBusy() { return "@busy"; }

std::string eventExit(int code) { return "@exit " + std::to_string(code); }

}  // namespace disks
