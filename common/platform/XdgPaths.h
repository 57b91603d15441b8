#pragma once

#include <QString>
#include <QStringList>

// The per-user folders of the XDG base directory rules, each with its fallback.
namespace XdgPaths {
QString home();
QString configHome();       // ${XDG_CONFIG_HOME:-$HOME/.config}
QString dataHome();         // ${XDG_DATA_HOME:-$HOME/.local/share}
QStringList dataDirs();     // ${XDG_DATA_DIRS:-/usr/local/share:/usr/share}

// Makes `folder` with mode 0700 when missing; its parents as mkdir -p would.
// Gives "" on success, else the reason.
QString makePrivateFolder(const QString& folder);
}  // namespace XdgPaths
