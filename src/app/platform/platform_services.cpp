/*
 * Implements the default services and the registry through which the application reaches them.
 * Each service has a slot, a function-local static that starts with a default object; the
 * accessors dereference the slot and the register functions replace its content. The default image
 * picker goes through the same accessors, so it works with whatever camera or file selector is
 * registered at the time of the call.
 */
#include "platform/platform_services.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QStandardPaths>
#include <QUuid>

#include <stdexcept>

std::optional<QString> InMemorySecureStorage::read(const QString &key)
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return it.value();
}

void InMemorySecureStorage::write(const QString &key, const QString &value)
{
    m_values.insert(key, value);
}

void InMemorySecureStorage::remove(const QString &key)
{
    m_values.remove(key);
}

QString NoCameraCapture::capturePhoto(int, QWidget *)
{
    throw std::runtime_error("NO HAY UNA CÁMARA DISPONIBLE EN ESTE EQUIPO.");
}

// Both sources end in a file path, and from there the picture takes the same way: decode, convert,
// write as JPEG. A camera photo is therefore encoded again too.
std::optional<PickedImage> DefaultImagePicker::pickImage(ImageSource source, int jpegQuality,
                                                         QWidget *parent)
{
    QString chosen;
    if (source == ImageSource::Camera) {
        chosen = platform::cameraCapture().capturePhoto(jpegQuality, parent);
    } else {
        chosen = platform::fileSelector().openFile(
            QStringLiteral("ELEGIR FOTO"),
            {QStringLiteral("Imágenes (*.jpg *.jpeg *.png *.bmp *.webp *.gif *.heic)")});
    }
    // An empty path is how both the camera and the selector report a cancellation, so it is not an
    // error.
    if (chosen.trimmed().isEmpty())
        return std::nullopt;

    QImage image(chosen);
    if (image.isNull())
        throw std::runtime_error("NO SE PUDO LEER LA FOTO SELECCIONADA.");
    // Each picture gets a folder of its own so two pictures of the same name
    // never overwrite one another.
    const QString folder = QDir(QDir::tempPath())
                               .filePath(QStringLiteral("vekaro-fotos/")
                                         + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QDir().mkpath(folder))
        throw std::runtime_error("NO SE PUDO PREPARAR LA FOTO.");
    // completeBaseName() drops just the last extension: "obra.norte.png" becomes "obra.norte.jpg".
    const QString target =
        QDir(folder).filePath(QFileInfo(chosen).completeBaseName() + QStringLiteral(".jpg"));
    QImageWriter writer(target, "jpg");
    writer.setQuality(jpegQuality);
    // JPEG has no alpha channel, so the picture is brought to plain 24-bit RGB before it is
    // written.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888)))
        throw std::runtime_error("NO SE PUDO PREPARAR LA FOTO.");
    const QFileInfo written(target);
    return PickedImage{target, written.fileName(), written.size()};
}

namespace platform {
namespace {
// The slots are built at first use, so they do not depend on the initialisation order of other
// statics. They never hold null, which lets the accessors dereference them unchecked.
std::unique_ptr<SecureStorage> &storageSlot()
{
    static std::unique_ptr<SecureStorage> slot = std::make_unique<InMemorySecureStorage>();
    return slot;
}
std::unique_ptr<FileSelector> &selectorSlot()
{
    static std::unique_ptr<FileSelector> slot = std::make_unique<NoFileSelector>();
    return slot;
}
std::unique_ptr<PermissionHandler> &permissionSlot()
{
    static std::unique_ptr<PermissionHandler> slot = std::make_unique<GrantingPermissionHandler>();
    return slot;
}
std::unique_ptr<CameraCapture> &cameraSlot()
{
    static std::unique_ptr<CameraCapture> slot = std::make_unique<NoCameraCapture>();
    return slot;
}
std::unique_ptr<ImagePicker> &pickerSlot()
{
    static std::unique_ptr<ImagePicker> slot = std::make_unique<DefaultImagePicker>();
    return slot;
}
} // namespace

CameraCapture &cameraCapture()
{
    return *cameraSlot();
}

ImagePicker &imagePicker()
{
    return *pickerSlot();
}

// A null camera is ignored and the current one stays. A real one destroys its predecessor, so
// references from cameraCapture() must not be kept across a registration; the other register
// functions behave alike.
void registerCameraCapture(std::unique_ptr<CameraCapture> camera)
{
    if (camera)
        cameraSlot() = std::move(camera);
}

void registerImagePicker(std::unique_ptr<ImagePicker> picker)
{
    if (picker)
        pickerSlot() = std::move(picker);
}

SecureStorage &secureStorage()
{
    return *storageSlot();
}

FileSelector &fileSelector()
{
    return *selectorSlot();
}

PermissionHandler &permissionHandler()
{
    return *permissionSlot();
}

void registerSecureStorage(std::unique_ptr<SecureStorage> storage)
{
    if (storage)
        storageSlot() = std::move(storage);
}

void registerFileSelector(std::unique_ptr<FileSelector> selector)
{
    if (selector)
        selectorSlot() = std::move(selector);
}

void registerPermissionHandler(std::unique_ptr<PermissionHandler> handler)
{
    if (handler)
        permissionSlot() = std::move(handler);
}

} // namespace platform
