/*
 * Gives the fixed table list as Qt strings with a name-to-position lookup, and converts single
 * cell values between QVariant and JSON. The lookup is built from the name list and that from
 * kSyncTables, so a position means the same table in all three; both are built once, on first use.
 * A blob travels as a JSON array of byte values, which the reverse conversion recognises by its
 * content.
 */
#include "sync/wire/sync_tables.h"

#include <QByteArray>
#include <QHash>

#include <limits>

const QStringList &syncTableNames()
{
    static const QStringList names = [] {
        QStringList list;
        list.reserve(int(kSyncTables.size()));
        for (std::string_view table : kSyncTables)
            list.append(QString::fromLatin1(table.data(), qsizetype(table.size())));
        return list;
    }();
    return names;
}

int syncTableIndex(const QString &table)
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> map;
        const QStringList &names = syncTableNames();
        for (int i = 0; i < names.size(); ++i)
            map.insert(names.at(i), i);
        return map;
    }();
    // -1 marks an unknown name; isSyncTable relies on it, as real positions start at 0. Matching
    // is case-sensitive.
    return index.value(table, -1);
}

bool isSyncTable(const QString &table)
{
    return syncTableIndex(table) >= 0;
}

nlohmann::ordered_json syncValueToJson(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return value.toULongLong();
    case QMetaType::Bool:
        return qint64(value.toBool() ? 1 : 0);
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        array.get_ref<nlohmann::ordered_json::array_t &>().reserve(size_t(bytes.size()));
        // Through unsigned char, byte 0xFF becomes 255. Where char is signed, a direct conversion
        // would give 4294967295, which syncJsonToValue would not take as a byte.
        for (char byte : bytes)
            array.push_back(unsigned(static_cast<unsigned char>(byte)));
        return array;
    }
    default:
        return value.toString().toStdString();
    }
}

QVariant syncJsonToValue(const nlohmann::ordered_json &value)
{
    using json = nlohmann::ordered_json;
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
        return QVariant();
    case json::value_t::boolean:
        return QVariant(qint64(value.get<bool>() ? 1 : 0));
    case json::value_t::number_integer:
        return QVariant(qint64(value.get<std::int64_t>()));
    // The JSON parser stores non-negative integers as unsigned, so ordinary ones arrive here. Up
    // to 9223372036854775807 they fit a qint64; larger ones become a double, which may round them.
    case json::value_t::number_unsigned: {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return QVariant(qint64(number));
        return QVariant(double(number));
    }
    case json::value_t::number_float:
        return QVariant(value.get<double>());
    case json::value_t::string: {
        const std::string &text = value.get_ref<const std::string &>();
        return QVariant(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    case json::value_t::binary: {
        const auto &binary = value.get_binary();
        return QVariant(
            QByteArray(reinterpret_cast<const char *>(binary.data()), qsizetype(binary.size())));
    }
    case json::value_t::array: {
        QByteArray bytes;
        bytes.reserve(qsizetype(value.size()));
        // One element that is not an integer from 0 to 255 turns the whole array into its JSON
        // text: [1,255] gives two bytes, [1,256] the text "[1,256]". An empty array gives an empty
        // QByteArray.
        for (const json &element : value) {
            if (!element.is_number_integer())
                return QVariant(QString::fromStdString(value.dump()));
            // An unsigned element above the qint64 range wraps to a negative number here, so the
            // range test still rejects it.
            const std::int64_t byte = element.get<std::int64_t>();
            if (byte < 0 || byte > 255)
                return QVariant(QString::fromStdString(value.dump()));
            bytes.append(char(byte));
        }
        return QVariant(bytes);
    }
    case json::value_t::object:
        return QVariant(QString::fromStdString(value.dump()));
    }
    return QVariant();
}
