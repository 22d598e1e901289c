/*
 * Takes one photo in a modal dialog and hands its path back as a plain return value.
 * capturePhoto() runs the dialog, whose camera, preview and capture objects are joined by one
 * session. A successful capture is written to disk and closes the dialog with a path; failures
 * leave a text in m_error, which capturePhoto() turns into an exception once the dialog has closed
 * without a photo. The code is built only where VEKARO_HAS_CAMERA is defined.
 */
#include "screens/chat/camera_capture_dialog.h"

#ifdef VEKARO_HAS_CAMERA

#include <QCamera>
#include <QDir>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QImageWriter>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <stdexcept>

CameraCaptureDialog::CameraCaptureDialog(int jpegQuality, QWidget *parent)
    : QDialog(parent)
    , m_quality(jpegQuality)
{
    setObjectName(QStringLiteral("cameraCaptureDialog"));
    setWindowTitle(QStringLiteral("TOMAR FOTO"));
    resize(640, 520);
    auto *layout = new QVBoxLayout(this);
    auto *view = new QVideoWidget(this);
    layout->addWidget(view, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("cameraStatus"));
    layout->addWidget(m_status);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("CANCELAR"), this);
    cancel->setObjectName(QStringLiteral("cameraCancel"));
    m_shoot = new QPushButton(QStringLiteral("CAPTURAR"), this);
    m_shoot->setObjectName(QStringLiteral("cameraShoot"));
    // Stays off until the capture object reports that it is ready; a click before that could not
    // take a picture.
    m_shoot->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(m_shoot);
    layout->addLayout(buttons);

    m_session = new QMediaCaptureSession(this);
    m_camera = new QCamera(QMediaDevices::defaultVideoInput(), this);
    m_capture = new QImageCapture(this);
    m_capture->setFileFormat(QImageCapture::JPEG);
    m_session->setCamera(m_camera);
    m_session->setImageCapture(m_capture);
    m_session->setVideoOutput(view);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_capture, &QImageCapture::readyForCaptureChanged, m_shoot, &QPushButton::setEnabled);
    connect(m_shoot, &QPushButton::clicked, this, [this] {
        m_shoot->setEnabled(false);
        m_status->setText(QStringLiteral("CAPTURANDO…"));
        m_capture->capture();
    });
    connect(m_capture, &QImageCapture::imageCaptured, this, [this](int, const QImage &image) {
        // Each photo gets a folder with a fresh UUID, so the fixed file name never overwrites an
        // earlier photo.
        const QString folder = QDir(QDir::tempPath())
                                   .filePath(QStringLiteral("vekaro-fotos/")
                                             + QUuid::createUuid().toString(QUuid::WithoutBraces));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("foto_camara.jpg"));
        QImageWriter writer(path, "jpg");
        writer.setQuality(m_quality);
        if (!writer.write(image)) {
            // The error is set before reject(), because capturePhoto() reads it as soon as exec()
            // returns.
            m_error = QStringLiteral("NO SE PUDO GUARDAR LA FOTO.");
            reject();
            return;
        }
        m_path = path;
        accept();
    });
    connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString &) {
        m_error = QStringLiteral("NO SE PUDO USAR LA CÁMARA.");
        m_status->setText(m_error);
    });
    connect(m_capture, &QImageCapture::errorOccurred, this,
            [this](int, QImageCapture::Error, const QString &) {
                m_error = QStringLiteral("NO SE PUDO TOMAR LA FOTO.");
                m_status->setText(m_error);
                // Another try is offered only if the camera is ready now; otherwise
                // readyForCaptureChanged enables the button later.
                m_shoot->setEnabled(m_capture->isReadyForCapture());
            });
    m_camera->start();
}

CameraCaptureDialog::~CameraCaptureDialog()
{
    m_camera->stop();
}

QString MultimediaCameraCapture::capturePhoto(int jpegQuality, QWidget *parent)
{
    if (QMediaDevices::videoInputs().isEmpty())
        throw std::runtime_error("NO HAY UNA CÁMARA DISPONIBLE EN ESTE EQUIPO.");
    CameraCaptureDialog dialog(jpegQuality, parent);
    dialog.exec();
    // A path wins over an error: when the first capture fails and the second succeeds, m_error is
    // still set but the photo is returned. Cancelling without any error returns an empty text.
    if (dialog.photoPath().isEmpty() && !dialog.error().isEmpty())
        throw std::runtime_error(dialog.error().toStdString());
    return dialog.photoPath();
}

#endif
