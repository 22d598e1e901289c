/*
 * Keeps editors in upper case by two routes. An event filter rewrites typed keys and input-method
 * commits before the editor handles them. Text that arrives otherwise is corrected afterwards: by
 * a validator in a line edit, by a watch on the document's changes in the multi-line editors. The
 * applyUpperCase overloads install both routes and convert text already present.
 */
#include "widgets/upper_case_line_edit.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {

// Text without lower-case letters counts as upper, so "7" and the empty text of an arrow key pass.
bool isUpper(const QString &text)
{
    return text == text.toUpper();
}

// Rewrites typed text to upper case before the editor sees it, so the editor
// inserts upper-case letters itself: the caret and the undo history behave as
// for any other typing.
class UpperCaseKeyFilter : public QObject
{
public:
    explicit UpperCaseKeyFilter(QObject *parent)
        : QObject(parent)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // This also ends the recursion: the copy sent below comes through this same filter, is
            // found upper case and goes on to the editor.
            if (isUpper(key->text()))
                return false;
            QKeyEvent upper(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                            key->nativeVirtualKey(), key->nativeModifiers(), key->text().toUpper(),
                            key->isAutoRepeat(), key->count(), key->device());
            QCoreApplication::sendEvent(watched, &upper);
            // Returning true keeps the original from the editor, so it has to carry the copy's
            // outcome.
            event->setAccepted(upper.isAccepted());
            return true;
        }
        if (event->type() == QEvent::InputMethod) {
            auto *input = static_cast<QInputMethodEvent *>(event);
            if (isUpper(input->commitString()))
                return false;
            // Only committed text is converted; the composition in progress and its attributes are
            // handed on unchanged. The replacement range refers to text already in the editor, so
            // it stays the same.
            QInputMethodEvent upper(input->preeditString(), input->attributes());
            upper.setCommitString(input->commitString().toUpper(), input->replacementStart(),
                                  input->replacementLength());
            QCoreApplication::sendEvent(watched, &upper);
            event->setAccepted(upper.isAccepted());
            return true;
        }
        return false;
    }
};

// Upper-cases whatever lands in a document by other ways than typing (paste,
// drop, text set by the program), within the same undo step.
void watchDocument(QObject *owner, QTextDocument *document)
{
    // Shared because the connection outlives this function; while set, the handler ignores the
    // changes made by its own replacements.
    auto busy = std::make_shared<bool>(false);
    QPointer<QTextDocument> guarded(document);
    QObject::connect(document, &QTextDocument::contentsChange, owner,
                     [guarded, busy](int position, int, int added) {
                         if (*busy || !guarded || added <= 0)
                             return;
                         QTextDocument *doc = guarded.data();
                         // The document's character count includes a final paragraph separator,
                         // which is left out: for "abc" the count is 4, so `end` is at most 3.
                         const int end = qMin(position + added, doc->characterCount() - 1);
                         // Characters are replaced one by one, from the end, so that
                         // block separators and formats stay as they are.
                         QList<int> lower;
                         for (int at = position; at < end; ++at) {
                             const QChar c = doc->characterAt(at);
                             // Half of a surrogate pair cannot be judged alone, so both halves are
                             // noted and the pair is tested below.
                             if (c.isSurrogate() || QString(c) != QString(c).toUpper())
                                 lower.append(at);
                         }
                         if (lower.isEmpty())
                             return;
                         *busy = true;
                         QTextCursor cursor(doc);
                         cursor.joinPreviousEditBlock();
                         // Going backwards keeps the noted positions valid when a letter grows: in
                         // "ßa" the "a" at 1 is replaced first, then "ß" at 0 becomes "SS".
                         for (auto it = lower.crbegin(); it != lower.crend(); ++it) {
                             const int at = *it;
                             const QChar c = doc->characterAt(at);
                             // The pair is handled whole when the loop reaches its high half, one
                             // position earlier.
                             if (c.isLowSurrogate())
                                 continue;
                             const int length = c.isHighSurrogate() ? 2 : 1;
                             cursor.setPosition(at);
                             cursor.setPosition(at + length, QTextCursor::KeepAnchor);
                             const QString text = cursor.selectedText();
                             if (text != text.toUpper())
                                 cursor.insertText(text.toUpper());
                         }
                         cursor.endEditBlock();
                         *busy = false;
                     });
}

template <typename Editor> void applyToTextEditor(Editor *edit)
{
    edit->installEventFilter(new UpperCaseKeyFilter(edit));
    // Existing text is converted before the watch starts. setPlainText clears the undo history, so
    // it runs only when a letter has to change.
    const QString text = edit->toPlainText();
    if (!isUpper(text))
        edit->setPlainText(text.toUpper());
    watchDocument(edit, edit->document());
}

} // namespace

QString upperCaseKeepingCaret(const QString &text, int &pos)
{
    // The caret lands after the upper-cased form of the text before it: in "straße" a caret at 5
    // moves to 6, since "straß" becomes "STRASS". A position past the end is cut to the text's
    // length; a negative one is left alone.
    if (pos >= 0)
        pos = int(text.left(qMin<qsizetype>(pos, text.size())).toUpper().size());
    return text.toUpper();
}

UpperCaseValidator::UpperCaseValidator(QObject *parent)
    : QValidator(parent)
{}

QValidator::State UpperCaseValidator::validate(QString &input, int &pos) const
{
    // Nothing is refused: the line edit takes back the changed text and caret through the two
    // references.
    if (!isUpper(input))
        input = upperCaseKeepingCaret(input, pos);
    return Acceptable;
}

void UpperCaseValidator::fixup(QString &input) const
{
    input = input.toUpper();
}

UpperCaseLineEdit::UpperCaseLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    applyUpperCase(this);
}

UpperCaseLineEdit::UpperCaseLineEdit(const QString &text, QWidget *parent)
    : QLineEdit(text.toUpper(), parent)
{
    applyUpperCase(this);
    // A field filled before anyone types in it shows where its text begins.
    setCursorPosition(0);
}

void applyUpperCase(QLineEdit *edit)
{
    edit->setValidator(new UpperCaseValidator(edit));
    edit->installEventFilter(new UpperCaseKeyFilter(edit));
    if (!isUpper(edit->text())) {
        // Read before setText, which moves the caret to the end.
        int pos = edit->cursorPosition();
        const QString upper = upperCaseKeepingCaret(edit->text(), pos);
        edit->setText(upper);
        edit->setCursorPosition(pos);
    }
}

void applyUpperCase(QPlainTextEdit *edit)
{
    applyToTextEditor(edit);
}

void applyUpperCase(QTextEdit *edit)
{
    applyToTextEditor(edit);
}
