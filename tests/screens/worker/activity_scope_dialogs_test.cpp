/*
 * Exercises the percentage arithmetic behind a scope's activities and the two dialogs that edit
 * them, one for weights and one for executed percentages. The first tests call the activityScope
 * functions directly to pin rounding, parsing and summing. The later ones build a dialog from
 * QVariantMap rows, change its inputs, and read back the total, the error text and result().
 * result() is meaningful after save(): a refused save leaves it empty and puts the reason in
 * errorText().
 */
#include "screens/worker/activity_scope_dialogs.h"
#include "screens/worker/font_icons.h"

#include <QLabel>
#include <QScrollArea>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds one row under the keys the dialogs are given. The weight is a QVariant so that a fraction
// such as 30.7 can go in as well as an int; a completion left out is an invalid QVariant, meaning
// no value recorded yet.
QVariantMap scopeItem(const QString &id, const QString &description, QVariant weight,
                      QVariant completion = QVariant())
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("description"), description},
            {QStringLiteral("weight_percent"), weight},
            {QStringLiteral("completion_percent"), completion}};
}

// Replaces a field's text through key events, because QLineEdit emits textEdited for keys but not
// for setText. An empty text sends just the Backspace, which leaves the field blank.
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    if (!text.isEmpty())
        QTest::keyClicks(edit, text);
}

TEST(ActivityPercentText, WholeValuesWholeOthersOneDecimalTieAwayFromZero)
{
    // 11.25 and 0.25 are exact in binary, so they are true ties and go away from zero, to 11.3 and
    // 0.3. 0.15 is stored slightly below its decimal value and gives 0.1, while 0.45 is stored
    // slightly above and gives 0.5. 99.95 rounds up to 100.0% and keeps its decimal, since the
    // value itself is not whole.
    const struct
    {
        double value;
        const char *text;
    } cases[] = {
        {40, "40%"},       {100.0 / 3.0, "33.3%"}, {11.25, "11.3%"},  {0.25, "0.3%"},
        {0.15, "0.1%"},    {0.45, "0.5%"},         {99.95, "100.0%"}, {0, "0%"},
        {16.5, "16.5%"},   {59, "59%"},            {-11.25, "-11.3%"}};
    for (const auto &c : cases)
        EXPECT_EQ(activityScope::percentText(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(ActivityWholeNumber, ReadsTrimmedDecimalIntegersWithSign)
{
    EXPECT_EQ(activityScope::wholeNumber(QStringLiteral(" 40 ")), 40);
    EXPECT_EQ(activityScope::wholeNumber(QStringLiteral("+7")), 7);
    EXPECT_EQ(activityScope::wholeNumber(QStringLiteral("-1")), -1);
    // Text that is not entirely one integer gives no value instead of its leading digits, so "12a"
    // is not 12. The last entry is beyond the 64-bit range and is refused too, not wrapped or
    // clamped.
    for (const char *bad : {"", " ", "abc", "4.5", "1e2", "-", "12a", "99999999999999999999"})
        EXPECT_FALSE(activityScope::wholeNumber(QString::fromLatin1(bad)).has_value()) << bad;
}

TEST(ActivityWeightedProgress, WholeTotalsStayWhole)
{
    // As a sum of doubles 5.64 + 53.1 + 0.06 + 0.2 is not 59, and shows "59.0%".
    const double progress = activityScope::weightedProgress(
        {{6, 94}, {90, 59}, {3, 2}, {1, 20}});
    // The comparison is exact on purpose. EXPECT_DOUBLE_EQ would accept a neighbour of 59, which
    // percentText would then print with a decimal. In whole products, 6*94 + 90*59 + 3*2 + 1*20 =
    // 5900, and 5900 / 100 is exactly 59.
    EXPECT_EQ(progress, 59.0);
    EXPECT_EQ(activityScope::percentText(progress), QStringLiteral("59%"));
    // A row without a number adds nothing; huge typed numbers do not overflow.
    EXPECT_EQ(activityScope::weightedProgress({{50, std::nullopt}, {50, 100}}), 50.0);
    // Each product is about 1e30, far beyond a 64-bit integer; the two together divided by 100
    // come to about 2e28.
    const double huge = activityScope::weightedProgress(
        {{999999999999999, 999999999999999}, {999999999999999, 999999999999999}});
    EXPECT_GT(huge, 1.9e28);
}

TEST(ActivityScopeDialogTest, WithoutScopeShowsOneEmptyLine)
{
    ActivityScopeDialog dialog(nullptr, {});
    ASSERT_EQ(dialog.rowCount(), 1);
    EXPECT_TRUE(dialog.descriptionInput(0)->text().isEmpty());
    EXPECT_TRUE(dialog.weightInput(0)->text().isEmpty());
    EXPECT_EQ(dialog.totalText(), QStringLiteral("TOTAL DEL ALCANCE: 0% · DEBE LLEGAR A 100%"));

    // The last row cannot be removed: the call sets an error and leaves the row in place, so the
    // scope does not become empty.
    dialog.removeRow(0);
    EXPECT_EQ(dialog.errorText(), QStringLiteral("EL ALCANCE DEBE TENER AL MENOS UNA ACTIVIDAD."));
    EXPECT_EQ(dialog.rowCount(), 1);
}

// Save, add and remove show the icon font's save, add and bin glyphs.
TEST(ActivityScopeDialogTest, IconsAreGlyphsOfTheIconFont)
{
    ActivityScopeDialog dialog(nullptr, {scopeItem(QStringLiteral("s1"), QStringLiteral("PODA"), 100)});
    // One row gives three icons: save, add and that row's bin.
    EXPECT_EQ(expectFontIconsOnly(&dialog), 3);
    // A missing button yields an empty name, so the comparison fails with a message instead of
    // dereferencing null.
    const auto nameOf = [&dialog](const char *objectName) {
        auto *button = dialog.findChild<QAbstractButton *>(QString::fromLatin1(objectName));
        return button ? button->icon().name() : QString();
    };
    EXPECT_EQ(nameOf("saveScopeButton"), QStringLiteral("save"));
    EXPECT_EQ(nameOf("addActivityButton"), QStringLiteral("add"));
    EXPECT_EQ(nameOf("removeActivityButton"), QStringLiteral("delete"));
}

TEST(ActivityScopeDialogTest, TotalFollowsTypingAndSaveChecksTheSum)
{
    // The stored 30.7 is cut to 30, not rounded to 31. That is why the total starts at 30 + 30 +
    // 40 = 100 and not at 101.
    ActivityScopeDialog dialog(nullptr,
                               {scopeItem("a", "EXCAVACIONES", 30), scopeItem("b", "TENDIDO", 30.7),
                                scopeItem("c", "RELLENO", 40)});
    EXPECT_EQ(dialog.weightInput(1)->text(), QStringLiteral("30"));
    EXPECT_EQ(dialog.totalText(), QStringLiteral("TOTAL DEL ALCANCE: 100% · LISTO PARA GUARDAR"));

    typeInto(dialog.weightInput(2), QStringLiteral("39"));
    EXPECT_EQ(dialog.totalText(), QStringLiteral("TOTAL DEL ALCANCE: 99% · DEBE LLEGAR A 100%"));
    // Every row is within its range here, so it is the sum, 30 + 30 + 39 = 99, that refuses the
    // save.
    dialog.save();
    EXPECT_EQ(dialog.errorText(),
              QStringLiteral("EL ALCANCE DEBE SUMAR EXACTAMENTE 100%. ACTUALMENTE SUMA 99%."));
    EXPECT_EQ(dialog.result().size(), 0);

    // The next keystroke in a weight clears the error.
    typeInto(dialog.weightInput(2), QStringLiteral("40"));
    EXPECT_TRUE(dialog.errorText().isEmpty());

    // Existing activities keep their ids; a new one has none.
    typeInto(dialog.weightInput(2), QStringLiteral("30"));
    // The three weights are now 30 each; the new row is appended at index 3 and its 10 brings the
    // total back to 100.
    dialog.addRow();
    ASSERT_EQ(dialog.rowCount(), 4);
    dialog.descriptionInput(3)->setText(QStringLiteral("  señalización "));
    typeInto(dialog.weightInput(3), QStringLiteral("10"));
    dialog.save();
    ASSERT_EQ(dialog.result().size(), 4);
    EXPECT_EQ(dialog.result().at(0).id, QStringLiteral("a"));
    EXPECT_EQ(dialog.result().at(2).weightPercent, 30);
    EXPECT_TRUE(dialog.result().at(3).id.isEmpty());
    // Saving trims the description and puts it in upper case, accented letters and ñ included.
    EXPECT_EQ(dialog.result().at(3).description, QStringLiteral("SEÑALIZACIÓN"));
    EXPECT_EQ(dialog.result().at(3).weightPercent, 10);
}

// However many activities the list holds, the total stays in sight.
TEST(ActivityScopeDialogTest, TheTotalStaysInSightUnderALongList)
{
    QWidget window;
    window.resize(1280, 720);
    window.show();
    QList<QVariantMap> items;
    for (int i = 0; i < 14; ++i)
        items.append(scopeItem(QString::number(i), "TRAMO", 7));
    ActivityScopeDialog dialog(&window, items);
    dialog.show();
    // Runs the pending layout work, so that the positions read below are the final ones.
    QCoreApplication::processEvents();
    auto *total = dialog.findChild<QLabel *>(QStringLiteral("scopeTotal"));
    ASSERT_NE(total, nullptr);
    EXPECT_TRUE(total->isVisible());
    // isVisible() stays true for a widget scrolled out of view, so the label's ancestors are
    // walked as well: under a QScrollArea it could move away with the rows.
    for (QWidget *up = total->parentWidget(); up; up = up->parentWidget())
        EXPECT_EQ(qobject_cast<QScrollArea *>(up), nullptr);
    const QRect onDialog(total->mapTo(&dialog, QPoint(0, 0)), total->size());
    EXPECT_TRUE(dialog.rect().contains(onDialog));
}

TEST(ActivityScopeDialogTest, RefusesEachRowInOrder)
{
    // The rows also fix which error wins. A blank description with weight 0 reports the
    // description, and a lone weight of 0 reports the range although its sum is wrong too.
    const struct
    {
        const char *description;
        const char *weight;
        const char *error;
    } cases[] = {
        {"UNO", "0", "CADA PORCENTAJE DEBE ESTAR ENTRE 1% Y 100%."},
        {"UNO", "101", "CADA PORCENTAJE DEBE ESTAR ENTRE 1% Y 100%."},
        {"UNO", "abc", "CADA PORCENTAJE DEBE ESTAR ENTRE 1% Y 100%."},
        {"UNO", "", "CADA PORCENTAJE DEBE ESTAR ENTRE 1% Y 100%."},
        {"  ", "0", "TODAS LAS ACTIVIDADES DEBEN TENER DESCRIPCIÓN."},
        {"UNO", "100", nullptr},
    };
    for (const auto &c : cases) {
        // A fresh dialog for each case keeps an earlier error or result from leaking into the
        // next.
        ActivityScopeDialog dialog(nullptr, {});
        dialog.descriptionInput(0)->setText(QString::fromUtf8(c.description));
        dialog.weightInput(0)->setText(QString::fromLatin1(c.weight));
        dialog.save();
        if (c.error) {
            EXPECT_EQ(dialog.errorText(), QString::fromUtf8(c.error)) << c.weight;
            EXPECT_EQ(dialog.result().size(), 0);
        } else {
            EXPECT_TRUE(dialog.errorText().isEmpty());
            ASSERT_EQ(dialog.result().size(), 1);
            EXPECT_EQ(dialog.result().at(0).weightPercent, 100);
        }
    }
}

TEST(ActivityScopeDialogTest, RemovingALineDropsItAndRenumbers)
{
    // After the first row goes, the second answers to index 0 and the total drops to its 50.
    ActivityScopeDialog dialog(nullptr, {scopeItem("a", "UNO", 50), scopeItem("b", "DOS", 50)});
    dialog.removeRow(0);
    ASSERT_EQ(dialog.rowCount(), 1);
    EXPECT_EQ(dialog.descriptionInput(0)->text(), QStringLiteral("DOS"));
    EXPECT_EQ(dialog.totalText(), QStringLiteral("TOTAL DEL ALCANCE: 50% · DEBE LLEGAR A 100%"));
}

TEST(ActivityProgressDialogTest, ContributionsAndTotals)
{
    // A contribution is weight * executed / 100, rounded for display alone: 25 * 45 / 100 = 11.25
    // shows as 11.3%. While typing, values are not limited to 100, so 200 on a weight of 50 shows
    // 100%, and text that is no number counts as 0.
    const struct
    {
        QList<int> weights;
        QList<const char *> executed;
        QStringList contributions;
        QString total;
    } cases[] = {
        {{50, 50}, {"100", "0"}, {"50%", "0%"}, "50%"},
        {{33, 33, 34}, {"50", "50", "50"}, {"16.5%", "16.5%", "17%"}, "50%"},
        {{25, 75}, {"45", "0"}, {"11.3%", "0%"}, "11.3%"},
        {{6, 90, 3, 1}, {"94", "59", "2", "20"}, {"5.6%", "53.1%", "0.1%", "0.2%"}, "59%"},
        {{50, 50}, {"abc", "200"}, {"0%", "100%"}, "100%"},
    };
    for (const auto &c : cases) {
        QList<QVariantMap> items;
        for (int i = 0; i < c.weights.size(); ++i)
            items.append(scopeItem(QStringLiteral("i%1").arg(i), QStringLiteral("A%1").arg(i),
                                   c.weights.at(i), 0));
        ActivityProgressDialog dialog(nullptr, items);
        for (int i = 0; i < c.executed.size(); ++i)
            typeInto(dialog.executedInput(i), QString::fromLatin1(c.executed.at(i)));
        for (int i = 0; i < c.contributions.size(); ++i)
            EXPECT_EQ(dialog.contributionText(i), c.contributions.at(i)) << c.total.toStdString();
        EXPECT_EQ(dialog.totalText(), c.total);
    }
}

TEST(ActivityProgressDialogTest, InitialValuesAndSave)
{
    // The stored 25.9 is cut to 25, which gives 60 * 25 / 100 = 15%; rounding to 26 would show
    // 15.6%. A row without a completion starts at 0.
    ActivityProgressDialog dialog(nullptr, {scopeItem("a", "UNO", 60, 25.9),
                                            scopeItem("b", "DOS", 40, QVariant())});
    EXPECT_EQ(dialog.executedInput(0)->text(), QStringLiteral("25"));
    EXPECT_EQ(dialog.executedInput(1)->text(), QStringLiteral("0"));
    EXPECT_EQ(dialog.totalText(), QStringLiteral("15%"));

    // A blank field is refused like an out-of-range one; it is not taken as 0 on saving.
    for (const char *bad : {"-1", "101", ""}) {
        typeInto(dialog.executedInput(1), QString::fromLatin1(bad));
        dialog.save();
        EXPECT_EQ(dialog.errorText(),
                  QStringLiteral("EL % EJECUTADO DE CADA ACTIVIDAD DEBE ESTAR ENTRE 0% Y 100%."))
            << bad;
        EXPECT_TRUE(dialog.result().isEmpty());
    }
    typeInto(dialog.executedInput(1), QStringLiteral("100"));
    EXPECT_TRUE(dialog.errorText().isEmpty());
    // Together with the 100 typed above, this shows that both ends of the range are accepted. The
    // result maps activity id to executed percentage.
    typeInto(dialog.executedInput(0), QStringLiteral("0"));
    dialog.save();
    const QMap<QString, int> expected{{QStringLiteral("a"), 0}, {QStringLiteral("b"), 100}};
    EXPECT_EQ(dialog.result(), expected);
}

} // namespace
