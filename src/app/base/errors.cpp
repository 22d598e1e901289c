/*
 * Reads what() as UTF-8, the encoding the error classes store their messages in.
 */
#include "base/errors.h"

QString errorMessage(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}
