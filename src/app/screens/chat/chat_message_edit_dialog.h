#pragma once

#include <QDialog>

#include <optional>

class QPlainTextEdit;

// Rewrites the text of one of the user's messages. "GUARDAR" closes it with
// the text exactly as typed (the store trims it and refuses an empty one);
// "CANCELAR" closes it with nothing.
class ChatMessageEditDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ChatMessageEditDialog(const QString &body, QWidget *parent = nullptr);

    // The typed text after "GUARDAR", nothing otherwise.
    std::optional<QString> result() const { return m_result; }

    // Shows the dialog modally and answers its result.
    static std::optional<QString> ask(const QString &body, QWidget *parent);

private:
    void close(std::optional<QString> text);

    QPlainTextEdit *m_editor;
    std::optional<QString> m_result;
};
