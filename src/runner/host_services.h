#pragma once

#include "platform/platform_services.h"

// The platform services this host provides to the application.

// The OS keychain (Secret Service, macOS Keychain, Windows Credential Manager).
// Calls wait for the keychain's answer on a local event loop.
class KeychainSecureStorage : public SecureStorage
{
public:
    std::optional<QString> read(const QString &key) override;
    void write(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    bool keepsEntriesAcrossStarts() const override { return true; }
};

// Native file-open and save dialogs.
class DialogFileSelector : public FileSelector
{
public:
    QString openFile(const QString &title, const QStringList &filters) override;
    QStringList openFiles(const QString &title, const QStringList &filters) override;
    QString saveFile(const QString &title, const QString &suggestedName,
                     const QStringList &filters) override;
};

// Registers the file selector, the secure storage and the permission handler, in
// that order.
void registerHostServices();
