#pragma once

#include "data/sqlite.h"
#include "models/app_user.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class ScrollBatches;

// What the creation dialog hands back.
struct HseRecordDraft
{
    QString title;
    QString description;
    QString scheduledAt; // null: no day
    QString workOrderId; // null: none
    QString attachmentPath;
    QStringList assigneeIds; // in the order they were ticked
};

// "CREAR · <page title>": title, instructions, work order (none or one of the
// branch's orders that are not CLOSED), day, attachment copied into the
// archive, and the branch's active workers to assign, searchable.
class HseRecordDialog : public FormDialog
{
    Q_OBJECT
public:
    // Picks a day between first and last; nothing when cancelled.
    using DatePicker = std::function<std::optional<QDate>(QWidget *parent, const QDate &initial,
                                                          const QDate &first, const QDate &last)>;

    HseRecordDialog(QWidget *anchor, const QString &pageTitle, const QString &branchId);

    void setDatePicker(DatePicker picker) { m_datePicker = std::move(picker); }
    std::optional<HseRecordDraft> draft() const { return m_draft; }

    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QComboBox *workOrderField() const { return m_workOrder; }
    QPushButton *dateButton() const { return m_dateButton; }
    QPushButton *attachmentButton() const { return m_attachButton; }
    QLineEdit *searchField() const { return m_search; }
    QListWidget *workerList() const { return m_workers; }
    QPushButton *assignToggle() const { return m_assignToggle; }
    QString attachmentPath() const { return m_attachment; }

    void pickDate();
    void pickAttachment();

private:
    void refilter();
    bool save();

    QString m_branchId;
    QLineEdit *m_title;
    QPlainTextEdit *m_description;
    QComboBox *m_workOrder;
    QPushButton *m_dateButton;
    QPushButton *m_attachButton;
    QPushButton *m_assignToggle;
    QWidget *m_assignBody;
    QLineEdit *m_search;
    QListWidget *m_workers;
    QList<Row> m_workerRows;
    QStringList m_selected;
    std::optional<QDate> m_day;
    QString m_attachment;
    DatePicker m_datePicker;
    std::optional<HseRecordDraft> m_draft;
};

// One kind of HSE record of the user's branch: the list with the completion
// counts, creation, and "COMPLETAR" of the user's own pending assignments.
// The records and the user's assignments are two queries per rebuild; cards
// are built as the list scrolls into view.
class HseRecordsPage : public QWidget
{
    Q_OBJECT
public:
    HseRecordsPage(const AppUser &user, const QString &recordType, const QString &title,
                   bool canCreate, QWidget *parent = nullptr);

    // Called with every creation dialog the page opens (tests script it).
    std::function<void(HseRecordDialog *)> onDialogOpened;

    void rebuild();
    void create();
    void complete(const QString &recordId);

    static constexpr int kCardBatch = 8;

    const QList<Row> &records() const { return m_records; }
    // The card of a record, among the cards built so far (null when not built).
    QWidget *recordCard(const QString &recordId) const;
    int builtCardCount() const;
    QPushButton *createButton() const { return m_create; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *makeCard(const Row &record);

    AppUser m_user;
    QString m_type;
    QString m_title;
    QPushButton *m_create = nullptr;
    QVBoxLayout *m_list;
    ScrollBatches *m_batches;
    QList<Row> m_records;
    QHash<QString, Row> m_mine; // the user's assignments by record id
};
