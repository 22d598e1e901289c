#pragma once

#include "data/local_database.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// The test password of the built-in super administrator in tests/fixtures/installation.ini.
inline const QString kTestSuperAdminPassword = QStringLiteral("Prueba#2026");

// Loads tests/fixtures/installation.ini as the installation configuration.
void useTestInstallationConfig();
// Path of a file under tests/fixtures.
QString fixturePath(const QString &name);

// A fresh store in a temporary folder for every test.
class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    LocalDatabase &store() { return LocalDatabase::instance(); }
    Connection &sql() { return LocalDatabase::instance().db(); }
    QString dataDir() const { return m_dir.path(); }
    // Reopens the same folder, running the start-up chain again.
    void reopen();
    // The rows of the tables as text, one "<table>:<value>|<value>…" line a
    // row in rowid order (NULL as "<null>"), to show that a refused operation
    // changed nothing.
    QString tablesSnapshot(const QStringList &tables);

    QTemporaryDir m_dir;
};
