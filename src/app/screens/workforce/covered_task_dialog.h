#pragma once

#include "models/covered_task_catalog_item.h"
#include "widgets/overlay_dialog.h"

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The five texts of a catalog entry exactly as typed; the store trims them,
// normalises the code and upper-cases the name.
struct CoveredTaskDraft
{
    QString code;
    QString name;
    QString description;
    QString procedures;
    QString knowledge;
};

// Creates or edits one entry of the branch's covered-task catalog. Refuses a
// blank code or name; every other rule is the store's. It can open again with
// what was typed and the store's refusal, so nothing typed is lost.
class CoveredTaskDialog : public OverlayDialog
{
    Q_OBJECT
public:
    CoveredTaskDialog(QWidget *anchor, const std::optional<CoveredTaskCatalogItem> &item,
                      const std::optional<CoveredTaskDraft> &draft = std::nullopt,
                      const QString &failure = QString());

    CoveredTaskDraft draft() const;

    // Shows the dialog and waits; nothing when cancelled or dismissed.
    static std::optional<CoveredTaskDraft>
    ask(QWidget *anchor, const std::optional<CoveredTaskCatalogItem> &item,
        const std::optional<CoveredTaskDraft> &draft = std::nullopt,
        const QString &failure = QString());

private:
    void confirm();

    QLineEdit *m_code;
    QLineEdit *m_name;
    QPlainTextEdit *m_description;
    QPlainTextEdit *m_procedures;
    QPlainTextEdit *m_knowledge;
    QLabel *m_codeError;
    QLabel *m_nameError;
};
