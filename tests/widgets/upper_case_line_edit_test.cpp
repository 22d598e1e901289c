/*
 * Checks that text reaching an editor ends up in upper case while the caret stays beside the same
 * letters. A table first exercises upperCaseKeepingCaret on its own. The fixture tests then type,
 * set and insert text in an UpperCaseLineEdit, and the remaining tests call applyUpperCase on
 * editors that already hold text. Typed text goes through typeText as key events, so it takes the
 * widget's own input path rather than setText.
 */
#include "widgets/upper_case_line_edit.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// Types each character as a key press with its text, as a keyboard would.
// (QTest::keyClicks only knows ASCII characters.)
void typeText(QWidget *widget, const QString &text)
{
    // The key code is that of the capital, because Qt names letter keys by their capitals, while
    // the event's text keeps the typed case: "ñ" goes out as key 0xD1 with the text "ñ". The
    // widget therefore still has lower case to convert.
    for (const QChar c : text) {
        const auto key = Qt::Key(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
    }
}

TEST(UpperCaseKeepingCaret, Table)
{
    const struct
    {
        QString text;
        int pos;
        QString upper;
        // The caret is expected after the converted prefix: 5 in "straße" follows "straß", which
        // becomes "STRASS", so 6. A position of -1 passes through unchanged, and 9 in a text of
        // three letters is cut to 3.
        int upperPos;
    } cases[] = {
        {QStringLiteral("abc"), 1, QStringLiteral("ABC"), 1},
        {QStringLiteral("ñandú"), 5, QStringLiteral("ÑANDÚ"), 5},
        {QStringLiteral("straße"), 5, QStringLiteral("STRASSE"), 6},
        {QStringLiteral("abc"), -1, QStringLiteral("ABC"), -1},
        {QStringLiteral("abc"), 9, QStringLiteral("ABC"), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The function changes the position it is given, so each row works on a copy.
        int pos = c.pos;
        EXPECT_EQ(upperCaseKeepingCaret(c.text, pos), c.upper);
        EXPECT_EQ(pos, c.upperPos);
    }
}

class UpperCaseLineEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_edit.setObjectName(QStringLiteral("upperCaseField"));
        m_edit.show();
    }

    // GoogleTest builds a new fixture for each test, so text, caret and undo history start afresh.
    UpperCaseLineEdit m_edit;
};

TEST_F(UpperCaseLineEditTest, TypedTextWithAccentsBecomesUpperCase)
{
    typeText(&m_edit, QStringLiteral("josé ñandú güiza"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("JOSÉ ÑANDÚ GÜIZA"));
    EXPECT_EQ(m_edit.cursorPosition(), m_edit.text().size());
    // Typing went in as upper case, so the edit history is intact.
    EXPECT_TRUE(m_edit.isUndoAvailable());
}

TEST_F(UpperCaseLineEditTest, LowerCaseLetterAfterThreeCapitals)
{
    typeText(&m_edit, QStringLiteral("ABC"));
    typeText(&m_edit, QStringLiteral("d"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("ABCD"));
    EXPECT_EQ(m_edit.cursorPosition(), 4);
}

TEST_F(UpperCaseLineEditTest, TypingInTheMiddleKeepsTheCaretThere)
{
    m_edit.setText(QStringLiteral("PENA"));
    m_edit.setCursorPosition(2);
    typeText(&m_edit, QStringLiteral("ñá"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("PEÑÁNA"));
    EXPECT_EQ(m_edit.cursorPosition(), 4);
    // Backspace proves that the real caret is at 4: it removes the "Á" just before it, not the
    // last letter.
    QTest::keyClick(&m_edit, Qt::Key_Backspace);
    EXPECT_EQ(m_edit.text(), QStringLiteral("PEÑNA"));
    EXPECT_EQ(m_edit.cursorPosition(), 3);
}

TEST_F(UpperCaseLineEditTest, TextSetOrInsertedByTheProgramIsUpperCased)
{
    m_edit.setText(QStringLiteral("mañana"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("MAÑANA"));
    m_edit.setCursorPosition(2);
    m_edit.insert(QStringLiteral("xü"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("MAXÜÑANA"));
    EXPECT_EQ(m_edit.cursorPosition(), 4);
    // A letter whose capital is longer moves the caret by the longer form.
    m_edit.setText(QStringLiteral(""));
    typeText(&m_edit, QStringLiteral("straße"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("STRASSE"));
    EXPECT_EQ(m_edit.cursorPosition(), 7);
}

TEST(UpperCaseLineEditSetup, InitialTextAndExistingEditors)
{
    EXPECT_EQ(UpperCaseLineEdit().text(), QStringLiteral(""));
    EXPECT_EQ(UpperCaseLineEdit(QStringLiteral("calle 5 # 10-20")).text(),
              QStringLiteral("CALLE 5 # 10-20"));

    QLineEdit plain(QStringLiteral("bogotá"));
    applyUpperCase(&plain);
    EXPECT_EQ(plain.text(), QStringLiteral("BOGOTÁ"));
    // Typing at the front shows that the caret is kept: it must end at 1, where a jump to the end
    // would give 7.
    plain.setCursorPosition(0);
    typeText(&plain, QStringLiteral("é"));
    EXPECT_EQ(plain.text(), QStringLiteral("ÉBOGOTÁ"));
    EXPECT_EQ(plain.cursorPosition(), 1);
}

// QPlainTextEdit and QTextEdit have no common base class with these text methods, only the same
// method names, hence a template.
template <typename Editor> void checkTextEditor()
{
    Editor edit;
    edit.setPlainText(QStringLiteral("línea"));
    applyUpperCase(&edit);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("LÍNEA"));
    edit.show();

    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(2);
    // textCursor() returns a copy, so the move takes effect only once it is set back.
    edit.setTextCursor(cursor);
    typeText(&edit, QStringLiteral("ñé"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("LÍÑÉNEA"));
    EXPECT_EQ(edit.textCursor().position(), 4);

    // Text that lands by other ways than typing (paste, set by the program).
    edit.insertPlainText(QStringLiteral("ab\ncd"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("LÍÑÉAB\nCDNEA"));
    // Five characters go in at 4, the line break counting as one, which gives 9.
    EXPECT_EQ(edit.textCursor().position(), 9);
    edit.setPlainText(QStringLiteral("uno\ndós"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("UNO\nDÓS"));
}

TEST(UpperCaseTextEditors, PlainTextEdit)
{
    checkTextEditor<QPlainTextEdit>();
}

TEST(UpperCaseTextEditors, TextEdit)
{
    checkTextEditor<QTextEdit>();
}

} // namespace
