#pragma once

// The receipt of one equipment unit assigned to a request by type: the form in
// which its receiver answers (five questions, the component-by-component review and
// comments on every finding) and the read-only view of a resolved receipt.

#include "data/sqlite.h"
#include "data/warehouse/warehouse_equipment_store.h"
#include "widgets/overlay_dialog.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

// An overlay card of a set width whose body scrolls: as tall as the body
// needs, within the window.
class ScrollingDialog : public OverlayDialog
{
    Q_OBJECT
public:
    ScrollingDialog(QWidget *anchor, const QString &title, int width);

protected:
    QVBoxLayout *body() const { return m_body; }

private:
    QScrollArea *m_scroll;
    QVBoxLayout *m_body;
};

// What the form returns. "CHANGE" and "CANCEL_UNIT" carry the fixed answers
// (yes, yes, no, no, not confirmed, nothing else); only "RECEIVE" carries
// what the receiver answered.
struct EquipmentReceiptDraft
{
    QString action; // "RECEIVE", "CHANGE" or "CANCEL_UNIT"
    bool clean = true;
    bool functionTested = true;
    bool abnormal = false;
    bool blocks = false;
    bool confirmedWithFindings = false;
    QList<std::pair<QString, bool>> components;     // checklist order
    QList<std::pair<QString, QString>> comments; // key order: clean, checklist, function, abnormal, blocks

    bool hasFindings() const;
    // The answers as the store takes them.
    EquipmentReceiptAnswers answers() const;
};

// "RECIBIDO A CONFORMIDAD · <code>": not closed by a tap outside; "SALIR"
// closes it without a draft.
class EquipmentReceiptDialog : public ScrollingDialog
{
    Q_OBJECT
public:
    EquipmentReceiptDialog(QWidget *anchor, const Row &receipt, const QStringList &checklist);

    const std::optional<EquipmentReceiptDraft> &draft() const { return m_draft; }

    // --- Answers (the segments call these) ---
    void setClean(bool yes);
    void setFunctionTested(bool yes);
    void setAbnormal(bool yes);
    void setBlocks(bool yes);
    // Marks a component present or missing (the review's tick rows call it).
    void setComponentPresent(const QString &component, bool present);
    void markReviewed();

    bool hasFinding() const;
    bool reviewed() const { return m_reviewed; }
    QList<std::pair<QString, QString>> commentValues() const;
    // The comment input of a key, made on first use.
    QPlainTextEdit *comment(const QString &key);
    QPushButton *receiveButton() const { return m_receive; }

    // Opens the component review (non-blocking).
    void reviewChecklist();
    // "RECIBIR": the checks, then the confirmation question.
    void receive();
    void finishWith(const QString &action);

    static inline const QString kReviewFirst =
        QStringLiteral("PRIMERO PRESIONA REVISAR Y VALIDA EL CHECK LIST DEL EQUIPO.");
    static inline const QString kBlocked =
        QStringLiteral("LOS HALLAZGOS IMPIDEN EL FUNCIONAMIENTO. NO SE PUEDE RECIBIR ESTA UNIDAD.");

private:
    struct Question
    {
        QString key;
        bool findingWhenYes = false;
        QRadioButton *yes = nullptr;
        QRadioButton *no = nullptr;
        QWidget *commentBlock = nullptr;
    };
    QWidget *question(const QString &key, const QString &text, bool findingWhenYes);
    void showAnswers();
    bool answerOf(const QString &key) const;
    bool componentsMissing() const;

    QStringList m_checklist;
    bool m_clean = true;
    bool m_function = true;
    bool m_abnormal = false;
    bool m_blocks = false;
    bool m_reviewed = false;
    QList<std::pair<QString, bool>> m_components; // built at first use
    QHash<QString, QPlainTextEdit *> m_comments;
    QList<Question> m_questions;
    QVBoxLayout *m_body = nullptr;
    QLabel *m_reviewState = nullptr;
    QWidget *m_missingBlock = nullptr;
    QLabel *m_blocksWarning = nullptr;
    QPushButton *m_receive = nullptr;
    std::optional<EquipmentReceiptDraft> m_draft;
    bool m_asking = false;
};

// "REVISAR CHECK LIST DEL EQUIPO": a tick row per component; "LISTO" marks the
// receipt reviewed. Not closed by a tap outside.
class EquipmentChecklistReview : public ScrollingDialog
{
    Q_OBJECT
public:
    EquipmentChecklistReview(EquipmentReceiptDialog *receipt, const QList<std::pair<QString, bool>> &components);
    QCheckBox *componentBox(const QString &component) const;
};

// The read-only view of a receipt ("CERRAR" only).
class EquipmentReceiptViewDialog : public ScrollingDialog
{
    Q_OBJECT
public:
    EquipmentReceiptViewDialog(QWidget *anchor, const Row &receipt);
    // Every text shown, top to bottom.
    QStringList lines() const;
};

// The label, background and text colours of a receipt status; a status
// outside the four known is shown as stored.
struct ReceiptStatusLook
{
    QString label;
    QString background;
    QString foreground;
};
ReceiptStatusLook receiptStatusLook(const QString &status);
