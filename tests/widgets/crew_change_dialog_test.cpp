/*
 * Drives the crew change dialog and its personnel search page through their widgets, found by
 * object name, and checks the errors shown and the draft produced. The usual path is open, settle,
 * choose a member and a replacement, write a reason, call tryAccept, then read the error or the
 * draft. The fixture supplies the host window and three candidates, and its teardown deletes the
 * dialogs that tests create with new. The matching test needs no window, because it calls a static
 * function on plain worker records.
 */
#include "widget_test_support.h"

#include "widgets/crew_change_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

WorkOrderMember member(const QString &id, const QString &name, bool leader)
{
    WorkOrderMember m;
    m.userId = id;
    m.fullName = name;
    m.isLeader = leader;
    return m;
}

WorkerDetails worker(const QString &id, const QString &name, const QString &identity, const QString &role)
{
    WorkerDetails w;
    w.id = id;
    w.fullName = name;
    w.identityNumber = identity;
    w.jobRoleName = role;
    return w;
}

// Only the id "busy" yields an assignment and every other id is free, so the text in the
// replacement line shows which candidate the dialog asked about.
QString availability(const QString &id)
{
    return id == QLatin1String("busy") ? QStringLiteral("ASIGNADO A CUADRILLA SUR") : QStringLiteral("LIBRE");
}

class CrewChangeDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useAppTheme();
        m_window.resize(900, 700);
        m_window.show();
        settle();
    }

    void TearDown() override
    {
        // Dialogs stay on the heap after a test, hidden ones included, and topLevelWidgets lists
        // both. The cast skips m_window, a plain QWidget member that must not be deleted here.
        // deleteLater keeps the list valid while it is walked, and a dialog destroyed first by its
        // parent drops its own pending deletion.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(widget))
                widget->deleteLater();
        settle();
    }

    QWidget m_window;
    // Tests depend on this order: at(2) is the assigned worker and first() a free one. The second
    // has an empty role, which brings out the SIN CARGO text, and its name differs from the
    // first's surname by Ñ against N.
    const QList<WorkerDetails> m_candidates = {
        worker(QStringLiteral("pena"), QStringLiteral("JUAN PENA"), QStringLiteral("101"), QStringLiteral("LINIERO")),
        worker(QStringLiteral("pena2"), QStringLiteral("ROSA PEÑA"), QStringLiteral("102"), QString()),
        worker(QStringLiteral("busy"), QStringLiteral("ÁLVARO GÓMEZ"), QStringLiteral("103"), QStringLiteral("AYUDANTE")),
    };
};

TEST_F(CrewChangeDialogTest, LeadersAreNeverOfferedAndEverythingIsRequired)
{
    auto *dialog = new CrewChangeDialog(&m_window,
                                        {member(QStringLiteral("l"), QStringLiteral("LUIS JEFE"), true),
                                         member(QStringLiteral("a"), QStringLiteral("ANA OBRERA"), false)},
                                        m_candidates, availability);
    // open() returns at once, unlike exec(), so the test can go on driving the dialog from here.
    dialog->open();
    settle();
    EXPECT_FALSE(dialog->isDismissible());
    auto *members = dialog->findChild<QComboBox *>(QStringLiteral("memberToReplaceField"));
    // Two members go in but only the non-leader "a" is listed. Index -1 means that even a single
    // choice is not preselected; the user has to pick it.
    ASSERT_EQ(members->count(), 1);
    EXPECT_EQ(members->itemData(0).toString(), QStringLiteral("a"));
    EXPECT_EQ(members->currentIndex(), -1);

    const QString message = QStringLiteral("SELECCIONA AL TRABAJADOR ACTUAL, SU REEMPLAZO Y ESCRIBE EL MOTIVO.");
    dialog->tryAccept();
    EXPECT_EQ(dialog->error(), message);
    dialog->chooseMember(QStringLiteral("a"));
    dialog->chooseReplacement(m_candidates.at(2));
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("searchReplacementButton"))->text(),
              QStringLiteral("ÁLVARO GÓMEZ"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("replacementLine"))->text(),
              QStringLiteral("103 · AYUDANTE · ASIGNADO A CUADRILLA SUR"));
    auto *reason = dialog->findChild<QPlainTextEdit *>(QStringLiteral("changeReasonField"));
    // Member and replacement are set by now, so the reason is the only thing missing. Spaces and a
    // line break count as no reason, and the same message covers this case and the empty form.
    reason->setPlainText(QStringLiteral("   \n  "));
    dialog->tryAccept();
    EXPECT_EQ(dialog->error(), message);
    EXPECT_FALSE(dialog->draft().has_value());
    // The field upper-cases its text but keeps the outer spaces; the draft trims them. "
    // incapacidad médica " reads "  INCAPACIDAD MÉDICA " in the field and "INCAPACIDAD MÉDICA" in
    // the draft.
    reason->setPlainText(QStringLiteral("  incapacidad médica "));
    EXPECT_EQ(reason->toPlainText(), QStringLiteral("  INCAPACIDAD MÉDICA "));
    dialog->tryAccept();
    ASSERT_TRUE(dialog->draft().has_value());
    EXPECT_EQ(dialog->draft()->currentUserId, QStringLiteral("a"));
    EXPECT_EQ(dialog->draft()->replacementUserId, QStringLiteral("busy"));
    EXPECT_EQ(dialog->draft()->reason, QStringLiteral("INCAPACIDAD MÉDICA"));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(CrewChangeDialogTest, ACrewOfLeadersOffersNobody)
{
    auto *dialog = new CrewChangeDialog(&m_window, {member(QStringLiteral("l"), QStringLiteral("LUIS JEFE"), true)},
                                        m_candidates, availability);
    dialog->open();
    settle();
    EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("memberToReplaceField"))->count(), 0);
    // The leader's id has no entry in the list, so asking for it selects nobody. Replacement and
    // reason are both filled in, which leaves the missing member as the reason for the absent
    // draft.
    dialog->chooseMember(QStringLiteral("l"));
    dialog->chooseReplacement(m_candidates.first());
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("changeReasonField"))->setPlainText(QStringLiteral("X"));
    dialog->tryAccept();
    EXPECT_FALSE(dialog->draft().has_value());
}

TEST(PersonnelSearchMatch, AccentsFoldButTheEnyeStaysApart)
{
    const WorkerDetails pena = worker(QStringLiteral("1"), QStringLiteral("JUAN PENA"), QStringLiteral("101"), QStringLiteral("LINIERO"));
    const WorkerDetails penya = worker(QStringLiteral("2"), QStringLiteral("ROSA PEÑA"), QStringLiteral("102"), QString());
    const WorkerDetails alvaro = worker(QStringLiteral("3"), QStringLiteral("ÁLVARO GÓMEZ"), QStringLiteral("103"), QStringLiteral("AYUDANTE"));
    struct Case
    {
        QString query;
        bool pena, penya, alvaro;
    };
    // The flags follow the order plain N, Ñ, accented vowels. An empty query matches everyone, and
    // case is ignored. Words are not matched one by one: "gomez 103" finds name and identity in
    // sequence, while a second space or the reversed "103 gomez" finds nothing. "liniero" shows
    // that the role is searched too.
    for (const Case &c : {Case{QString(), true, true, true}, Case{QStringLiteral("pena"), true, false, false},
                          Case{QStringLiteral("peña"), false, true, false}, Case{QStringLiteral("alvaro"), false, false, true},
                          Case{QStringLiteral("gomez 103"), false, false, true},
                          Case{QStringLiteral("gomez  103"), false, false, false},
                          Case{QStringLiteral("103 gomez"), false, false, false},
                          Case{QStringLiteral("liniero"), true, false, false}}) {
        EXPECT_EQ(PersonnelSearchDialog::matches(pena, c.query), c.pena) << c.query.toStdString();
        EXPECT_EQ(PersonnelSearchDialog::matches(penya, c.query), c.penya) << c.query.toStdString();
        EXPECT_EQ(PersonnelSearchDialog::matches(alvaro, c.query), c.alvaro) << c.query.toStdString();
    }
}

TEST_F(CrewChangeDialogTest, TheSearchPageReturnsTheTappedPersonAndBackKeepsThePrevious)
{
    auto *dialog = new CrewChangeDialog(&m_window, {member(QStringLiteral("a"), QStringLiteral("ANA OBRERA"), false)},
                                        m_candidates, availability);
    dialog->open();
    settle();
    dialog->search();
    settle();
    // The page may sit in the window's object tree or stand as a top-level widget of its own, so
    // both places are tried before the test gives up.
    auto *page = m_window.window()->findChild<PersonnelSearchDialog *>();
    if (!page)
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<PersonnelSearchDialog *>(widget); found && found->isVisible())
                page = found;
    ASSERT_NE(page, nullptr);
    page->setQuery(QStringLiteral("zzz"));
    EXPECT_TRUE(page->shownIds().isEmpty());
    EXPECT_NE(page->findChild<QLabel *>(QStringLiteral("noPersonnel")), nullptr);
    page->setQuery(QStringLiteral("peña"));
    settle();
    EXPECT_EQ(page->shownIds(), QStringList{QStringLiteral("pena2")});
    // Rows filtered out may still exist as hidden buttons, so those are skipped. The query left
    // one id, pena2, so the visible row is the one to click.
    QPushButton *row = nullptr;
    for (QPushButton *candidate : page->findChildren<QPushButton *>(QStringLiteral("personRow")))
        if (!candidate->isHidden())
            row = candidate;
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    // The click on the row has to travel back into the crew dialog: the button takes the name, and
    // the line joins identity, role and availability. With no role the middle part reads SIN
    // CARGO.
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("searchReplacementButton"))->text(),
              QStringLiteral("ROSA PEÑA"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("replacementLine"))->text(),
              QStringLiteral("102 · SIN CARGO · LIBRE"));

    dialog->search();
    settle();
    // The page from the first search may not be destroyed yet, so only a visible one is accepted
    // as the second.
    PersonnelSearchDialog *second = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<PersonnelSearchDialog *>(widget); found && found->isVisible())
            second = found;
    ASSERT_NE(second, nullptr);
    // Going back without picking anyone must leave the replacement from the first search in place.
    QTest::mouseClick(second->findChild<QToolButton *>(QStringLiteral("searchBackButton")), Qt::LeftButton);
    settle();
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("searchReplacementButton"))->text(),
              QStringLiteral("ROSA PEÑA"));
}

} // namespace
