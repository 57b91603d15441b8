#pragma once

#include <QString>

// The folder that holds the running program's file, links resolved: the
// modules and the programs it starts lie next to it, wherever a link to it
// was reached from.
QString programFolder();
