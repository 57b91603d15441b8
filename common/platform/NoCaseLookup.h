#pragma once

#include <QString>

// Finds the entry of `folder` whose name equals `name` without regard to
// letter case, as Windows names match. Gives its full path, or "" when there is
// none. An exact match wins over one in other letter case.
QString findNoCase(const QString& folder, const QString& name);
