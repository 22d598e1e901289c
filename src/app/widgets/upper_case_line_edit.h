#pragma once

// Text input that keeps what is typed, pasted or set in upper case (Unicode
// upper-casing: "é" → "É", "ñ" → "Ñ"), with the caret where the person typed.
// Fields for e-mail addresses use a plain QLineEdit instead.

#include <QLineEdit>
#include <QValidator>

class QPlainTextEdit;
class QTextEdit;

// Upper-cases the text of a line edit on every change; the caret keeps its
// place relative to the text before it.
class UpperCaseValidator : public QValidator
{
    Q_OBJECT
public:
    explicit UpperCaseValidator(QObject *parent = nullptr);
    State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};

// A line edit whose text is always upper case.
class UpperCaseLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit UpperCaseLineEdit(QWidget *parent = nullptr);
    // The initial text is upper-cased.
    explicit UpperCaseLineEdit(const QString &text, QWidget *parent = nullptr);
};

// Gives an existing editor the upper-case behaviour. For a line edit this
// replaces its validator. Typed letters arrive upper-cased (so undo keeps
// working as usual); pasted or program-set text is upper-cased as it lands.
void applyUpperCase(QLineEdit *edit);
void applyUpperCase(QPlainTextEdit *edit);
void applyUpperCase(QTextEdit *edit);

// The upper-case form of a text and where a caret at `pos` in it lands.
QString upperCaseKeepingCaret(const QString &text, int &pos);
