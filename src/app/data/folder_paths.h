#pragma once

#include <QString>
#include <QStringList>

// The folders QDir::mkpath would make for `path`: those that do not exist
// yet, outermost first.
QStringList missingFolders(const QString &path);
