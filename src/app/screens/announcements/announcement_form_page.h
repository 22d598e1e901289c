#pragma once

#include "models/app_user.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// The full page that publishes an announcement of the user's branch: title,
// text, audience (the branch, an area, the people of a work order or one
// worker) and at most one attached PDF or image. A publication emits
// published() and closes the page; leaving it discards everything.
class AnnouncementFormPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kPdfMaxBytes = 10 * 1024 * 1024;
    static constexpr qint64 kImageMaxBytes = 5 * 1024 * 1024;
    static constexpr int kImageMaxPixels = 1920;

    explicit AnnouncementFormPage(const AppUser &user, QWidget *parent = nullptr);

    QString audienceType() const { return m_audienceType; }
    QString audienceValue() const { return m_audienceValue; }
    QString attachmentPath() const { return m_attachmentPath; }
    QString attachmentType() const { return m_attachmentType; }
    QString errorText() const { return m_error; }
    bool isPublishing() const { return m_publishing; }

    // Checks a chosen file and keeps it as the attachment, or sets the error
    // text and keeps what was chosen before.
    void useAttachment(const QString &path);
    void chooseAudienceType(const QString &type);
    void chooseAudienceValue(const QString &value);

public slots:
    // The host's open dialog, then useAttachment().
    void pickAttachment();
    // Checks the form, copies the attachment into the archive and publishes.
    QCoro::Task<> save();

signals:
    void published();

private:
    void setError(const QString &error);
    void fillValues();
    void setPublishing(bool publishing);

    AppUser m_user;
    QList<QPair<QString, QString>> m_workOrders; // id, label
    QList<QPair<QString, QString>> m_workers;    // id, name
    QString m_audienceType = QStringLiteral("BRANCH");
    QString m_audienceValue;
    QString m_attachmentPath;
    QString m_attachmentType;
    QString m_error;
    bool m_publishing = false;

    QLineEdit *m_title;
    QPlainTextEdit *m_body;
    QComboBox *m_audience;
    QLabel *m_valueLabel;
    QComboBox *m_value;
    QPushButton *m_attach;
    QLabel *m_errorLabel;
    QToolButton *m_send;
};
