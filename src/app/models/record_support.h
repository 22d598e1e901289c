#pragma once

// Small readers shared by the record classes' fromRow constructors.

#include "base/row.h"

#include <QString>

// Text of a required column; raises TypeError when it is missing or not text.
QString requiredText(const Row &row, const QString &column);
// Text upper-cased, or a null QString when the column is NULL, absent or not text.
QString upperText(const Row &row, const QString &column);
// Text as stored, or the fallback when NULL, absent or not text.
QString textOr(const Row &row, const QString &column, const QString &fallback);
// Integer column as a number; reals are truncated; fallback when NULL or absent.
qint64 intOr(const Row &row, const QString &column, qint64 fallback);
// Real column as a double (integers widened); fallback when NULL or absent.
double realOr(const Row &row, const QString &column, double fallback);
// 1 is true; anything else is false; fallback when NULL or absent.
bool flagOr(const Row &row, const QString &column, bool fallback);

// Strict readers: a present value of the wrong type raises TypeError.
// Text, or a null QString when the column is missing or NULL.
QString nullableText(const Row &row, const QString &column);
// nullableText upper-cased.
QString nullableUpperText(const Row &row, const QString &column);
// A number (integer or real) truncated toward zero; fallback when missing or NULL.
qint64 numberAsInt(const Row &row, const QString &column, qint64 fallback);
// A number (integer or real) truncated toward zero; raises when missing or NULL.
qint64 requiredNumberAsInt(const Row &row, const QString &column);
// A number stored as an integer (a real raises); fallback when missing or NULL.
qint64 wholeNumberOr(const Row &row, const QString &column, qint64 fallback);
// A number (integer or real) as a double; fallback when missing or NULL.
double numberAsReal(const Row &row, const QString &column, double fallback);
// A number (integer or real) as a double; raises when missing or NULL.
double requiredNumberAsReal(const Row &row, const QString &column);

// The current row of a statement (see data/statement_row.h): the readers
// below take it by reference, so the record classes read a statement's rows
// without including the store.
class StatementRow;

// The Row readers' rules, read from the statement's current row.
QString requiredText(StatementRow &row, const QString &column);
QString nullableText(StatementRow &row, const QString &column);
QString nullableUpperText(StatementRow &row, const QString &column);
qint64 numberAsInt(StatementRow &row, const QString &column, qint64 fallback);
