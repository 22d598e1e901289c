#pragma once

#include "platform/platform_services.h"

#ifdef VEKARO_HAS_CAMERA

#include <QDialog>

class QCamera;
class QImageCapture;
class QLabel;
class QMediaCaptureSession;
class QPushButton;

// The device's default camera through Qt Multimedia: a live view, "CAPTURAR"
// and "CANCELAR". The photo is written as a JPEG in a temporary folder.
class CameraCaptureDialog : public QDialog
{
    Q_OBJECT
public:
    CameraCaptureDialog(int jpegQuality, QWidget *parent = nullptr);
    ~CameraCaptureDialog() override;
    // The written photo, or an empty text when cancelled.
    QString photoPath() const { return m_path; }
    // The camera's error, if it failed.
    QString error() const { return m_error; }

private:
    QCamera *m_camera;
    QImageCapture *m_capture;
    QMediaCaptureSession *m_session;
    QLabel *m_status;
    QPushButton *m_shoot;
    int m_quality;
    QString m_path;
    QString m_error;
};

class MultimediaCameraCapture : public CameraCapture
{
public:
    QString capturePhoto(int jpegQuality, QWidget *parent) override;
};

#endif
