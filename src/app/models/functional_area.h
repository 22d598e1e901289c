#pragma once

#include <QString>

class Row;

// A functional area (HSE, ALMACEN, MANTENIMIENTO): code as stored, name upper-cased.
struct FunctionalArea
{
    QString code;
    QString name;

    static FunctionalArea fromRow(const Row &row);
};
