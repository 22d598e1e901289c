#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Services the host registers at start. The application reaches them only
// through these interfaces, so tests can register in-memory or scripted ones.

// OS-protected key-value storage (remembered device and user).
class SecureStorage
{
public:
    virtual ~SecureStorage() = default;
    // The value under the key, or nothing when absent. Raises std::runtime_error
    // when the storage cannot be reached.
    virtual std::optional<QString> read(const QString &key) = 0;
    virtual void write(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
};

// Keeps the entries in memory; the default until the host registers its own, and
// the one tests use.
class InMemorySecureStorage : public SecureStorage
{
public:
    std::optional<QString> read(const QString &key) override;
    void write(const QString &key, const QString &value) override;
    void remove(const QString &key) override;

private:
    QHash<QString, QString> m_values;
};

// File-open and save dialogs. A filter is one "Description (*.ext *.ext)" text.
class FileSelector
{
public:
    virtual ~FileSelector() = default;
    // The chosen file, or an empty text when cancelled.
    virtual QString openFile(const QString &title, const QStringList &filters) = 0;
    virtual QStringList openFiles(const QString &title, const QStringList &filters) = 0;
    virtual QString saveFile(const QString &title, const QString &suggestedName,
                             const QStringList &filters) = 0;
};

// Answers every request with "cancelled"; the default until the host registers
// its own.
class NoFileSelector : public FileSelector
{
public:
    QString openFile(const QString &, const QStringList &) override { return QString(); }
    QStringList openFiles(const QString &, const QStringList &) override { return {}; }
    QString saveFile(const QString &, const QString &, const QStringList &) override
    {
        return QString();
    }
};

// Runtime permissions (camera, photos, notifications). Always granted on desktop.
class PermissionHandler
{
public:
    virtual ~PermissionHandler() = default;
    virtual bool request(const QString &permission) = 0;
};

class GrantingPermissionHandler : public PermissionHandler
{
public:
    bool request(const QString &) override { return true; }
};

namespace platform {

SecureStorage &secureStorage();
FileSelector &fileSelector();
PermissionHandler &permissionHandler();

void registerSecureStorage(std::unique_ptr<SecureStorage> storage);
void registerFileSelector(std::unique_ptr<FileSelector> selector);
void registerPermissionHandler(std::unique_ptr<PermissionHandler> handler);

} // namespace platform
