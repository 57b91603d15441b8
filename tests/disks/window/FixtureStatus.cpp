/*
 * Produces the two status texts the window tests feed to their fake service. One is read from the
 * fixture folder, with its map paths pointed at a chosen folder; the other is made up in memory,
 * row by row. Both come back as JSON bytes, so the window parses them like the engine's own
 * answer.
 */
#include "FixtureStatus.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString fixtureFolder() { return QStringLiteral(TIDEWICK_SOURCE_DIR "/tests/disks/window/fixtures"); }

QByteArray fixtureStatus(const QString& stateDir) {
    QFile file(fixtureFolder() + "/status.json");
    // An unreadable fixture gives empty bytes, not an error.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().replace("@STATE@", stateDir.toUtf8());
}

QByteArray manyFilesystemsStatus(int count) {
    QJsonArray rows;
    for (int i = 0; i < count; ++i) {
        // Row 7 alone has a problem, so a count of 7 or less gives none.
        rows.append(QJsonObject{
            {"mount", QString("/srv/disk%1").arg(i)},
            {"device", QString("/dev/sd%1").arg(i)},
            {"uuid", QString("uuid-%1").arg(i)},
            {"label", ""},
            {"type", "ext4"},
            {"medium", "hdd"},
            {"size_bytes", 1099511627776.0},
            {"used_bytes", 549755813888.0},
            {"problem", i == 7},
            {"last_check",
             QJsonObject{{"when", "2026-12-18T07:58:00Z"}, {"outcome", "done"}, {"text", "no errors recorded"}}},
            {"last_optimise", QJsonValue()},
            {"next_run", QJsonObject{{"does", "defragment"},
                                     {"why", QJsonArray{QJsonObject{
                                                 {"step", "defragment"}, {"runs", true}, {"why", "never measured"}}}}}},
            {"map", QString(fixtureFolder() + "/map-ext4.json")},
            {"map_before", QJsonValue()},
        });
    }
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}
