#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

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
    // Whether what is written here is still there at the next start; false
    // when the system offers no protected storage and the entries live only
    // in memory (the device then cannot be remembered).
    virtual bool keepsEntriesAcrossStarts() const = 0;
};

// Keeps the entries in memory; the default until the host registers its own, and
// the one tests use. Tests that stand it in for the system's storage say so.
class InMemorySecureStorage : public SecureStorage
{
public:
    explicit InMemorySecureStorage(bool standsInForSystemStorage = false)
        : m_standsIn(standsInForSystemStorage)
    {}
    std::optional<QString> read(const QString &key) override;
    void write(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    bool keepsEntriesAcrossStarts() const override { return m_standsIn; }

private:
    QHash<QString, QString> m_values;
    bool m_standsIn;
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

// Takes one photo with a camera of the device.
class CameraCapture
{
public:
    virtual ~CameraCapture() = default;
    // The path of a new JPEG file written at the quality (1..100), or an empty
    // text when the person cancelled. Raises std::runtime_error with a Spanish
    // message when no camera can be used.
    virtual QString capturePhoto(int jpegQuality, QWidget *parent) = 0;
};

// The default until the host registers a camera: there is none.
class NoCameraCapture : public CameraCapture
{
public:
    QString capturePhoto(int jpegQuality, QWidget *parent) override;
};

enum class ImageSource { Camera, Gallery };

// A picture ready to attach: a JPEG file, its name and its size in bytes.
struct PickedImage
{
    QString path;
    QString name;
    qint64 size = 0;
};

// Hands out one picture from the camera or from the files of the device.
class ImagePicker
{
public:
    virtual ~ImagePicker() = default;
    // Nothing when the person cancelled. Raises std::runtime_error with a
    // Spanish message when the picture cannot be taken or read.
    virtual std::optional<PickedImage> pickImage(ImageSource source, int jpegQuality,
                                                 QWidget *parent) = 0;
};

// The camera through cameraCapture(), the gallery through fileSelector(); the
// picture is written again as a JPEG of the quality asked for, in a
// temporary folder, under the chosen file's name.
class DefaultImagePicker : public ImagePicker
{
public:
    std::optional<PickedImage> pickImage(ImageSource source, int jpegQuality,
                                         QWidget *parent) override;
};

namespace platform {

SecureStorage &secureStorage();
FileSelector &fileSelector();
PermissionHandler &permissionHandler();
CameraCapture &cameraCapture();
ImagePicker &imagePicker();

void registerSecureStorage(std::unique_ptr<SecureStorage> storage);
void registerFileSelector(std::unique_ptr<FileSelector> selector);
void registerPermissionHandler(std::unique_ptr<PermissionHandler> handler);
void registerCameraCapture(std::unique_ptr<CameraCapture> camera);
void registerImagePicker(std::unique_ptr<ImagePicker> picker);

} // namespace platform
