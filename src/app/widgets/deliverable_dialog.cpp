/*
 * Asks for a deliverable's type and an optional note, and returns them as a draft without saving
 * anything itself. ask() is the whole round trip: it runs the form modally, and create() fills
 * m_draft just before accepting, so the draft is read only after an accepted run. Cancelling
 * yields no value.
 */
#include "widgets/deliverable_dialog.h"

#include "widgets/upper_case_line_edit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

DeliverableDialog::DeliverableDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("CREAR ENTREGABLE"));
    setObjectName(QStringLiteral("deliverableDialog"));
    setModal(true);

    // The form takes the dialog's width and only scrolls up and down.
    auto *content = new QWidget;
    auto *form = new QVBoxLayout(content);
    auto *title = new QLabel(QStringLiteral("CREAR ENTREGABLE"));
    title->setObjectName(QStringLiteral("deliverableTitle"));
    form->addWidget(title);
    form->addWidget(new QLabel(QStringLiteral("TIPO")));
    m_types = new QListWidget;
    m_types->setObjectName(QStringLiteral("deliverableType"));
    // Each row shows the label and carries its code in UserRole: "PERMISO DE TRABAJO" holds
    // "WORK_PERMIT". The handler below reads the code, so a label can change without affecting the
    // draft.
    for (const auto &[code, label] : {std::pair{"WORK_PERMIT", "PERMISO DE TRABAJO"},
                                      std::pair{"ATS", "ATS"}}) {
        auto *item = new QListWidgetItem(QString::fromUtf8(label), m_types);
        item->setData(Qt::UserRole, QString::fromLatin1(code));
    }
    m_types->setCurrentRow(0);
    // Measured after the rows exist, as an empty list has no row height. The 2 is the number of
    // types: rows of 20 give 48, and a third type would need a larger factor to show without
    // scrolling.
    m_types->setFixedHeight(m_types->sizeHintForRow(0) * 2 + 8);
    connect(m_types, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        // The current item can be null, for instance when the list is emptied; the last code is
        // then kept.
        if (item)
            m_type = item->data(Qt::UserRole).toString();
    });
    form->addWidget(m_types);
    form->addWidget(new QLabel(QStringLiteral("OBSERVACIÓN (OPCIONAL)")));
    m_note = new QPlainTextEdit;
    m_note->setObjectName(QStringLiteral("deliverableNote"));
    applyUpperCase(m_note);
    // Room for two to four lines of text: a spacing of 16 gives 44 to 76 pixels, and longer notes
    // scroll inside the field.
    const int line = m_note->fontMetrics().lineSpacing();
    m_note->setMinimumHeight(line * 2 + 12);
    m_note->setMaximumHeight(line * 4 + 12);
    form->addWidget(m_note);

    auto *scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *cancel = new QPushButton(QStringLiteral("CANCELAR"));
    cancel->setObjectName(QStringLiteral("deliverableCancel"));
    auto *create = new QPushButton(QStringLiteral("CREAR"));
    create->setObjectName(QStringLiteral("deliverableCreate"));
    // Enter pressed in the type list creates the deliverable, while in the note it starts a new
    // line.
    create->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(create, &QPushButton::clicked, this, &DeliverableDialog::create);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(create);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    layout->addLayout(buttons);
}

void DeliverableDialog::create()
{
    const QString note = m_note->toPlainText().trimmed();
    // A blank note becomes a null string, so "   " and an untouched field give the same draft.
    m_draft = DeliverableDraft{m_type, note.isEmpty() ? QString() : note};
    accept();
}

std::optional<DeliverableDraft> DeliverableDialog::ask(QWidget *parent)
{
    DeliverableDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The draft is copied into the result before the local dialog is destroyed.
    return dialog.draft();
}
