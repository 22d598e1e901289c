/*
 * Checks the confirmation asked before a destructive action: its wording, the attempts it refuses,
 * its resistance to being dismissed, and the password it hands back. The confirming call blocks
 * while its modal dialog is open, so a driver function is registered beforehand and works on the
 * dialog in the meantime. What the driver sees leaves through captured locals, and the outcome is
 * an optional holding the typed password, or nothing after a cancel. A driver must therefore end
 * by cancelling or by an accepted attempt, or the call would not return. The last test builds the
 * dialog directly and needs no driver.
 */
#include "widget_test_support.h"

#include "support/test_store.h"
#include "widgets/critical_confirmation_dialog.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kCompany = QStringLiteral("Acme Ingeniería S.A.S.");

// pressEnter chooses how the attempt is submitted: Return in the password field, or by default a
// click on the action button.
struct Attempt
{
    QString phrase;
    QString password;
    bool pressEnter = false;
};

QLineEdit *phraseInput(QWidget *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("criticalConfirmationPhrase"));
}

QLineEdit *passwordInput(QWidget *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("criticalConfirmationPassword"));
}

// A hidden label gives a null string, so text left in it does not pass for a shown error.
// isVisible is also false once the dialog itself is hidden, which is why an accepted attempt
// reports no error.
QString shownError(QWidget *dialog)
{
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("criticalConfirmationError"));
    return label->isVisible() ? label->text() : QString();
}

// Types an attempt as a person would and runs the confirmation.
void attempt(QWidget *dialog, const Attempt &a)
{
    QLineEdit *phrase = phraseInput(dialog);
    QLineEdit *password = passwordInput(dialog);
    // Typing adds to what a field already holds, so both are emptied to make the attempt
    // independent of earlier input.
    phrase->clear();
    password->clear();
    typeText(phrase, a.phrase);
    typeText(password, a.password);
    if (a.pressEnter)
        QTest::keyClick(password, Qt::Key_Return);
    else
        QTest::mouseClick(
            dialog->findChild<QPushButton *>(QStringLiteral("criticalConfirmationAction")),
            Qt::LeftButton);
}

class CriticalConfirmationTest : public StoreTest
{
protected:
    void SetUp() override
    {
        // Overriding SetUp replaces the base version, so it has to be called by hand to prepare
        // the store before any test uses it.
        StoreTest::SetUp();
        useAppTheme();
        window.resize(1000, 700);
        window.show();
        settle();
    }

    std::optional<QString> run(std::function<void(QWidget *)> drive)
    {
        // The driver has to be registered first, because the next call does not return until the
        // dialog is closed. The texts are passed in lower or mixed case so that tests can see the
        // dialog upper-case them.
        whenModalShown(drive);
        return confirmSuperAdminCriticalActionWithPassword(
            &window, QStringLiteral("limpiar y eliminar empresa"),
            QStringLiteral("se borrarán la empresa, sus sucursales, trabajadores y órdenes."),
            kCompany, QStringLiteral("eliminar todo"));
    }

    QWidget window;
};

} // namespace

TEST_F(CriticalConfirmationTest, ShowsWhatWillBeDestroyedAndThePhraseToType)
{
    // The texts are copied out while the dialog is open, since the driver's pointer is not to be
    // used after run returns.
    QString title, message, instruction, action;
    const auto result = run([&](QWidget *dialog) {
        title = dialog->findChild<QLabel *>(QStringLiteral("criticalConfirmationTitle"))->text();
        message =
            dialog->findChild<QLabel *>(QStringLiteral("criticalConfirmationMessage"))->text();
        instruction =
            dialog->findChild<QLabel *>(QStringLiteral("criticalConfirmationInstruction"))->text();
        action =
            dialog->findChild<QPushButton *>(QStringLiteral("criticalConfirmationAction"))->text();
        saveShot(dialog, QStringLiteral("critical_confirmation"));
        QTest::mouseClick(
            dialog->findChild<QPushButton *>(QStringLiteral("criticalConfirmationCancel")),
            Qt::LeftButton);
    });
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(title, QStringLiteral("LIMPIAR Y ELIMINAR EMPRESA"));
    EXPECT_EQ(message,
              QStringLiteral("SE BORRARÁN LA EMPRESA, SUS SUCURSALES, TRABAJADORES Y ÓRDENES."));
    EXPECT_EQ(
        instruction,
        QStringLiteral("ESCRIBE EXACTAMENTE \u201CACME INGENIERÍA S.A.S.\u201D PARA CONFIRMAR."));
    EXPECT_EQ(action, QStringLiteral("ELIMINAR TODO"));
}

// Refused attempts show their message and keep the dialog and the typed text;
// the last attempt of each row decides the result.
TEST_F(CriticalConfirmationTest, AcceptsOnlyTheExactPhraseAndTheRightPassword)
{
    struct Case
    {
        const char *what;
        Attempt attempt;
        QString error; // null: accepted
    };
    // The rows fix the rules for comparing. In the phrase, case and outer spaces are forgiven, but
    // accents and inner spacing are not. The password is taken exactly as typed, so one trailing
    // space makes it wrong. With both fields bad, the phrase message wins, so the phrase is judged
    // before the password.
    const QList<Case> cases = {
        {"phrase without accents",
         {QStringLiteral("ACME INGENIERIA S.A.S."), kTestSuperAdminPassword},
         CriticalConfirmationDialog::kPhraseMismatch},
        {"phrase with a double inner space",
         {QStringLiteral("ACME  INGENIERÍA S.A.S."), kTestSuperAdminPassword},
         CriticalConfirmationDialog::kPhraseMismatch},
        {"phrase right, password wrong",
         {kCompany, QStringLiteral("prueba#2026")},
         CriticalConfirmationDialog::kWrongPassword},
        {"password with a trailing space is checked with it",
         {kCompany, kTestSuperAdminPassword + QLatin1Char(' ')},
         CriticalConfirmationDialog::kWrongPassword},
        {"phrase wrong and password empty",
         {QStringLiteral("ACME"), QString()},
         CriticalConfirmationDialog::kPhraseMismatch},
        {"lower case with surrounding spaces",
         {QStringLiteral("  acme ingeniería s.a.s.  "), kTestSuperAdminPassword},
         QString()},
        {"Enter in the password field", {kCompany, kTestSuperAdminPassword, true}, QString()},
    };
    for (const Case &c : cases) {
        QString error, typedPhrase;
        bool stillOpen = false;
        // Each row opens a dialog of its own, so no text or error carries over from the row
        // before.
        const auto result = run([&](QWidget *dialog) {
            attempt(dialog, c.attempt);
            error = shownError(dialog);
            typedPhrase = phraseInput(dialog)->text();
            stillOpen = dialog->isVisible();
            // A refused attempt leaves the modal open and has to be cancelled here for run to
            // return. An accepted one has already closed it, and there is nothing left to cancel.
            if (stillOpen) {
                EXPECT_EQ(passwordInput(dialog)->text(), c.attempt.password) << c.what;
                // Only the row labelled "phrase right, password wrong" begins this way, so a
                // single picture is saved for the whole table.
                if (QString::fromLatin1(c.what).startsWith(QLatin1String("phrase right")))
                    saveShot(dialog, QStringLiteral("critical_confirmation_wrong_password"));
                QTest::mouseClick(
                    dialog->findChild<QPushButton *>(QStringLiteral("criticalConfirmationCancel")),
                    Qt::LeftButton);
            }
        });
        EXPECT_EQ(typedPhrase, c.attempt.phrase.toUpper()) << c.what; // the input upper-cases
        // The null error, not an empty text, marks a row as accepted. ASSERT_TRUE stops the test
        // before an empty optional would be dereferenced below.
        if (c.error.isNull()) {
            EXPECT_FALSE(stillOpen) << c.what;
            ASSERT_TRUE(result.has_value()) << c.what;
            EXPECT_EQ(*result, kTestSuperAdminPassword) << c.what;
        } else {
            EXPECT_TRUE(stillOpen) << c.what;
            EXPECT_EQ(error, c.error) << c.what;
            EXPECT_FALSE(result.has_value()) << c.what;
        }
    }
}

// Neither Escape, nor the window's close request, nor a click outside closes it.
TEST_F(CriticalConfirmationTest, CannotBeDismissedByEscapeCloseOrAClickOutside)
{
    bool openAfterEscape = false, openAfterClose = false, openAfterOutsideClick = false;
    QElapsedTimer clock;
    const auto result = run([&](QWidget *dialog) {
        // Escape is sent to the focusable field and to the dialog itself, as either could handle
        // the key.
        QTest::keyClick(phraseInput(dialog), Qt::Key_Escape);
        QTest::keyClick(dialog, Qt::Key_Escape);
        openAfterEscape = dialog->isVisible();
        dialog->close();
        openAfterClose = dialog->isVisible();
        // One click lands on the window near its corner and the other near the dialog's own
        // corner. Being visible is not enough afterwards: the dialog must also still be the active
        // modal widget.
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
        openAfterOutsideClick = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
        // A correct attempt ends the driver, and also shows that the dialog still works after the
        // dismissals it ignored.
        attempt(dialog, {kCompany, kTestSuperAdminPassword});
        // The clock starts once the attempt has been submitted, so it measures the wait between
        // that moment and the return of the confirming call.
        clock.start();
    });
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(openAfterClose);
    EXPECT_TRUE(openAfterOutsideClick);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, kTestSuperAdminPassword);
    // The limit sits 10 ms under the expected 180 to allow for timer rounding.
    EXPECT_GE(clock.elapsed(), 170); // the caller goes on 180 ms after the dialog closed
}

TEST_F(CriticalConfirmationTest, AnInactiveSuperAdministratorAcceptsNoPassword)
{
    // The account is switched off before the dialog opens. The phrase and password typed below are
    // the ones accepted elsewhere, so the refusal can only come from is_active, and it shows the
    // same message as a wrong password.
    sql().execute(QStringLiteral("UPDATE users SET is_active = 0 WHERE id = 'local-super-admin'"),
                  {});
    QString error;
    const auto result = run([&](QWidget *dialog) {
        attempt(dialog, {kCompany, kTestSuperAdminPassword});
        error = shownError(dialog);
        QTest::mouseClick(
            dialog->findChild<QPushButton *>(QStringLiteral("criticalConfirmationCancel")),
            Qt::LeftButton);
    });
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(error, CriticalConfirmationDialog::kWrongPassword);
}

TEST_F(CriticalConfirmationTest, TheEyeShowsAndHidesThePassword)
{
    // The dialog lives on the stack and is not run as a modal, so its state can be read directly
    // between triggers.
    CriticalConfirmationDialog dialog(QStringLiteral("LIMPIAR TODO VEKARO"), QStringLiteral("TODO"),
                                      QStringLiteral("LIMPIAR TODO"),
                                      QStringLiteral("LIMPIAR TODO"));
    auto *eye = dialog.findChild<QAction *>(QStringLiteral("criticalConfirmationPasswordToggle"));
    ASSERT_NE(eye, nullptr);
    EXPECT_TRUE(dialog.passwordHidden());
    eye->trigger();
    EXPECT_FALSE(dialog.passwordHidden());
    // The input's own echo mode is checked as well, so the dialog's answer is compared with what
    // the field really displays. The second trigger must bring back the hidden state it started
    // in.
    EXPECT_EQ(passwordInput(&dialog)->echoMode(), QLineEdit::Normal);
    eye->trigger();
    EXPECT_TRUE(dialog.passwordHidden());
}
