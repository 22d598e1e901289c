#include "screens/startup/first_start_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

// The first-start dialog as a person meets it: the generated password to note
// down, the master question with "SÍ" preselected, CONTINUAR and CANCELAR.
TEST(FirstStartDialogTest, ShowsThePasswordAndTakesTheMasterAnswer)
{
    const struct
    {
        const char *name;
        QPushButton *(FirstStartDialog::*button)() const;
        bool answerNo;
        int result;
        const char *mode;
    } cases[] = {
        {"default answer", &FirstStartDialog::continueButton, false, QDialog::Accepted, "SERVER"},
        {"answered no", &FirstStartDialog::continueButton, true, QDialog::Accepted, "CLIENT"},
        {"cancelled", &FirstStartDialog::cancelButton, false, QDialog::Rejected, "SERVER"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FirstStartDialog dialog(QStringLiteral("Qorvanel58"), QStringLiteral("Ab3dEf6hIj9kLm2n"),
                                true);
        dialog.open();
        ASSERT_NE(dialog.passwordField(), nullptr);
        EXPECT_EQ(dialog.passwordField()->text(), QStringLiteral("Ab3dEf6hIj9kLm2n"));
        EXPECT_TRUE(dialog.passwordField()->isReadOnly());
        EXPECT_TRUE(dialog.masterYes()->isChecked());
        if (c.answerNo)
            QTest::mouseClick(dialog.masterNo(), Qt::LeftButton);
        QTest::mouseClick((dialog.*c.button)(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.nodeMode(), QString::fromLatin1(c.mode));
    }
}

TEST(FirstStartDialogTest, AskedAgainAfterANoItPreselectsNo)
{
    FirstStartDialog dialog(QString(), QString(), true);
    dialog.preselectMaster(false);
    dialog.open();
    EXPECT_TRUE(dialog.masterNo()->isChecked());
    EXPECT_FALSE(dialog.masterYes()->isChecked());
    QTest::keyClick(&dialog, Qt::Key_Return); // CONTINUAR as it stands
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.nodeMode(), QStringLiteral("CLIENT"));

    // Without a question there is nothing to preselect.
    FirstStartDialog password(QStringLiteral("Qorvanel58"), QStringLiteral("Ab3dEf6hIj9kLm2n"),
                              false);
    password.preselectMaster(false);
    EXPECT_TRUE(password.nodeMode().isEmpty());
}

// On the machine where the master runs as a service, the question says so and
// leans to NO: this window joins that master as a client.
TEST(FirstStartDialogTest, WhereTheMasterRunsAsAServiceItSaysSoAndPreselectsNo)
{
    FirstStartDialog dialog(QStringLiteral("Qorvanel58"), QStringLiteral("Ab3dEf6hIj9kLm2n"), true);
    dialog.tellMasterServiceRuns();
    dialog.tellMasterServiceRuns(); // once only
    const QList<QLabel *> notes = dialog.findChildren<QLabel *>(QStringLiteral("firstStartServiceNote"));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes.first()->text().startsWith(
        QStringLiteral("EL SERVIDOR MAESTRO YA CORRE EN ESTE EQUIPO COMO SERVICIO")));
    EXPECT_TRUE(notes.first()->text().contains(QStringLiteral("engranaje")));
    EXPECT_TRUE(dialog.masterNo()->isChecked());
    dialog.open();
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.nodeMode(), QStringLiteral("CLIENT"));

    // Without the question there is nothing to say.
    FirstStartDialog password(QStringLiteral("Qorvanel58"), QStringLiteral("Ab3dEf6hIj9kLm2n"),
                              false);
    password.tellMasterServiceRuns();
    EXPECT_EQ(password.findChild<QLabel *>(QStringLiteral("firstStartServiceNote")), nullptr);
}

TEST(FirstStartDialogTest, ShowsOnlyWhatThisStartNeeds)
{
    // The configuration existed: only the question.
    FirstStartDialog question(QString(), QString(), true);
    EXPECT_EQ(question.passwordField(), nullptr);
    EXPECT_EQ(question.findChild<QLineEdit *>(), nullptr);
    ASSERT_NE(question.masterYes(), nullptr);

    // The store was in use: only the password, and no mode to write.
    FirstStartDialog password(QStringLiteral("Qorvanel58"), QStringLiteral("Ab3dEf6hIj9kLm2n"),
                              false);
    EXPECT_EQ(password.masterYes(), nullptr);
    EXPECT_EQ(password.findChild<QRadioButton *>(), nullptr);
    password.open();
    QTest::keyClick(&password, Qt::Key_Return); // CONTINUAR is the default button
    EXPECT_EQ(password.result(), QDialog::Accepted);
    EXPECT_TRUE(password.nodeMode().isEmpty());
}
