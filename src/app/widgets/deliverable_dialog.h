#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QListWidget;
class QPlainTextEdit;

// What the deliverable dialog returns: the type code and the note (null when
// blank).
struct DeliverableDraft
{
    QString type;
    QString note;
};

// "CREAR ENTREGABLE": the type (work permit preselected, or ATS) and an
// optional note typed in upper case. Accepted with "CREAR", rejected with
// "CANCELAR"; a press outside does not close it.
class DeliverableDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DeliverableDialog(QWidget *parent = nullptr);

    // The draft after "CREAR"; none otherwise.
    std::optional<DeliverableDraft> draft() const { return m_draft; }
    // Runs the dialog and returns its draft.
    static std::optional<DeliverableDraft> ask(QWidget *parent);

private:
    void create();

    QListWidget *m_types = nullptr;
    QPlainTextEdit *m_note = nullptr;
    QString m_type = QStringLiteral("WORK_PERMIT");
    std::optional<DeliverableDraft> m_draft;
};
