#include "screens/chat/chat_message_edit_dialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

ChatMessageEditDialog::ChatMessageEditDialog(const QString &body, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("chatMessageEditDialog"));
    setWindowTitle(QStringLiteral("EDITAR MENSAJE"));
    setModal(true);
    setMinimumWidth(360);

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("EDITAR MENSAJE"), this);
    title->setObjectName(QStringLiteral("chatEditTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 17px;"));
    layout->addWidget(title);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("chatEditField"));
    m_editor->setPlaceholderText(QStringLiteral("ESCRIBE EL MENSAJE"));
    m_editor->setPlainText(body);
    // Between one and six visible lines.
    const int line = QFontMetrics(m_editor->font()).lineSpacing();
    m_editor->setMinimumHeight(line + 16);
    m_editor->setMaximumHeight(line * 6 + 16);
    layout->addWidget(m_editor);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("CANCELAR"), this);
    cancel->setObjectName(QStringLiteral("chatEditCancel"));
    auto *save = new QPushButton(QStringLiteral("GUARDAR"), this);
    save->setObjectName(QStringLiteral("chatEditSave"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, [this] { close(std::nullopt); });
    connect(save, &QPushButton::clicked, this,
            [this] { close(m_editor->toPlainText()); });

    m_editor->setFocus();
    QTextCursor cursor = m_editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_editor->setTextCursor(cursor);
}

void ChatMessageEditDialog::close(std::optional<QString> text)
{
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    m_result = std::move(text);
    done(m_result ? QDialog::Accepted : QDialog::Rejected);
}

std::optional<QString> ChatMessageEditDialog::ask(const QString &body, QWidget *parent)
{
    ChatMessageEditDialog dialog(body, parent);
    dialog.exec();
    return dialog.result();
}
