#pragma once

#include "models/covered_task_catalog_item.h"
#include "models/job_role.h"
#include "models/worker_details.h"
#include "models/worker_document.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class PickerField;

// Two controls side by side from 620 px of available width, stacked below.
class PairRow : public QWidget
{
    Q_OBJECT
public:
    PairRow(QWidget *first, QWidget *second, QWidget *parent = nullptr);
    bool isSideBySide() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QBoxLayout *m_layout;
};

// A certificate picked in this visit of the form: "OTRO:<NAME>" and the
// picked file. It is archived and recorded only when the form is saved.
struct PendingDocument
{
    QString type;
    QString path;
};

// The administrator's full worker record: personal data, job role, work data,
// curriculum and certificates with the qualifications they support, covered
// tasks and emergency contact. Nothing is written until "GUARDAR" (except a
// stored document withdrawn from the list); the save then runs as one
// transaction, so a refusal at any step leaves nothing of it stored, the PDF
// copies made for it are removed, and the next press starts afresh.
class WorkerFormPage : public QWidget
{
    Q_OBJECT
public:
    WorkerFormPage(const QString &branchId, const std::optional<WorkerDetails> &worker,
                   QWidget *parent = nullptr);

    // Shows the form as a full page over `anchor` (on its navigation stack when
    // it has one); `saved` tells the opener once the record was stored.
    static WorkerFormPage *open(QWidget *anchor, const QString &branchId,
                                const std::optional<WorkerDetails> &worker);

    // Runs the save; true when stored (the page then closes).
    bool save();
    bool isSaving() const { return m_saving; }
    QString errorText() const;
    const QSet<QString> &coveredTaskIds() const { return m_coveredTaskIds; }
    void setCoveredTaskIds(const QSet<QString> &ids);
    void selectRole(const QString &roleId);
    QStringList roleIds() const;
    void pickCoveredTasks();
    void addOtherCertificate();
    const QList<PendingDocument> &pendingDocuments() const { return m_pending; }
    const QList<WorkerDocument> &documents() const { return m_documents; }

    // The last segment of a path, "\" counting as "/".
    static QString fileName(const QString &path);

signals:
    void saved();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One switched qualification group of the certificates card.
    struct Group
    {
        QString key;        // object names: "<key>Switch", "<key>Chip", "<key>PdfButton"
        QString title;
        QStringList options;
        QString note;
        QString pdfLabel;
        bool on = false;
        QStringList chosen;
        QString pdfPath;
        bool keepsOthers = true; // roles held from earlier lists stay offered
    };

    void pickRole();
    void pickDate(QLineEdit *field, bool upToToday);
    void showError(const QString &message);
    void rebuildTasksCard();
    void rebuildDocumentsCard();
    void updateSaveButton();
    std::optional<QString> pickPdf();
    QWidget *pdfButton(const QString &objectName, const QString &label, const QString &path,
                       std::function<void(const QString &)> onPicked, QWidget *parent);
    QWidget *groupBlock(Group &group, QWidget *parent);
    bool hasStoredDocument(const QString &type) const;
    void withdrawDocument(const QString &documentId);

    QString m_branchId;
    std::optional<WorkerDetails> m_worker;
    QList<JobRole> m_roles;
    std::optional<JobRole> m_selectedRole;
    QList<CoveredTaskCatalogItem> m_catalog;
    QSet<QString> m_coveredTaskIds;
    QString m_sex;
    QString m_bloodType;
    QString m_arl;
    bool m_saving = false;

    QList<WorkerDocument> m_documents;
    QList<PendingDocument> m_pending;
    QString m_cvPath;
    Group m_driver;
    Group m_heights;
    Group m_confined;

    QLineEdit *m_fullName;
    QLineEdit *m_identity;
    QLineEdit *m_phone;
    QLineEdit *m_email;
    QLineEdit *m_address;
    QLineEdit *m_birthDate;
    QLineEdit *m_hireDate;
    QLineEdit *m_contractType;
    QLineEdit *m_eps;
    QLineEdit *m_emergencyName;
    QLineEdit *m_emergencyPhone;
    PickerField *m_role;
    QVBoxLayout *m_tasksBody = nullptr;
    QVBoxLayout *m_documentsBody = nullptr;
    QLabel *m_error;
    QPushButton *m_save;
};
