/*
 * Table-driven checks of the function that brings a task code to its normal form and of the
 * predicate that recognises a normal code. Codes made of ASCII digits are brought to at least four
 * digits by adding or dropping leading zeros, while other codes are just trimmed and upper-cased.
 * Neither test needs a database or a fixture.
 */
#include "data/workforce/covered_task_codes.h"

#include <gtest/gtest.h>

namespace {

TEST(CoveredTaskCodes, NormalForm)
{
    struct CodeCase
    {
        QString code;
        QString normal;
    };
    const std::vector<CodeCase> cases = {
        {QStringLiteral("7"), QStringLiteral("0007")},
        {QStringLiteral("  0007  "), QStringLiteral("0007")},
        {QStringLiteral("\t12\n"), QStringLiteral("0012")},
        {QStringLiteral("00012"), QStringLiteral("0012")},
        {QStringLiteral("0"), QStringLiteral("0000")},
        {QStringLiteral("000"), QStringLiteral("0000")},
        {QStringLiteral("0000000"), QStringLiteral("0000")},
        {QStringLiteral("1234"), QStringLiteral("1234")},
        {QStringLiteral("12345"), QStringLiteral("12345")},
        {QStringLiteral("0012345"), QStringLiteral("12345")},
        {QStringLiteral("abc-1"), QStringLiteral("ABC-1")},
        {QStringLiteral(" tarea ñ "), QStringLiteral("TAREA Ñ")},
        {QStringLiteral("1.5"), QStringLiteral("1.5")},
        {QStringLiteral("-7"), QStringLiteral("-7")},
        {QStringLiteral("0 7"), QStringLiteral("0 7")},
        // Digits of other scripts are not ASCII digits: kept as typed.
        {QStringLiteral("\u0661\u0662"), QStringLiteral("\u0661\u0662")},
        {QStringLiteral(""), QStringLiteral("")},
        {QStringLiteral("   "), QStringLiteral("")},
        {QString(), QStringLiteral("")},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        const QString normal = normalizeCoveredTaskCode(c.code);
        EXPECT_EQ(normal, c.normal);
        // Qt treats a null QString as equal to an empty one, so the comparison above would accept
        // either. This check makes the null input come back as empty but not null.
        EXPECT_FALSE(normal.isNull());
        // The normal form is its own normal form.
        EXPECT_EQ(normalizeCoveredTaskCode(normal), normal);
    }
}

TEST(CoveredTaskCodes, NormalCodeIsTheTrimmedUpperCasedOne)
{
    struct NormalCase
    {
        QString code;
        bool normal;
    };
    // The predicate is looser than equality with the normal form: " 0007 " and "abc" pass because
    // outer spaces and letter case are ignored. Wrong zero padding fails, as with "7" and "00007".
    const std::vector<NormalCase> cases = {
        {QStringLiteral("0007"), true}, {QStringLiteral(" 0007 "), true},
        {QStringLiteral("7"), false},   {QStringLiteral("00007"), false},
        {QStringLiteral("abc"), true},  {QStringLiteral("12345"), true},
        {QStringLiteral(""), true},
    };
    for (const NormalCase &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(isCoveredTaskCodeNormal(c.code), c.normal);
    }
}

} // namespace
