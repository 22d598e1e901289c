#include "services/preoperational_week_pdf.h"

#include "data/bounded_json.h"
#include "data/errors.h"
#include "data/hse_store.h"
#include "data/local_database.h"
#include "models/vehicle_preoperational_template.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <xlsxwriter.h>

#include <csignal>
#include <stdexcept>
#include <unistd.h>

namespace preoperational_pdf {

namespace {

const QString kBadDate = QStringLiteral("LA FECHA DEL PREOPERACIONAL NO ES VÁLIDA.");
const QString kNoClosed =
    QStringLiteral("NO HAY PREOPERACIONALES CERRADOS PARA DESCARGAR EN ESA SEMANA.");
const QString kCannotStart = QStringLiteral("NO FUE POSIBLE INICIAR LIBREOFFICE PARA CREAR EL PDF. ");
const QString kCannotConvert =
    QStringLiteral("NO FUE POSIBLE CONVERTIR EL FORMATO DEL PREOPERACIONAL A PDF.");
const QString kNotPdf = QStringLiteral("LIBREOFFICE GENERÓ UN ARCHIVO QUE NO ES UN PDF VÁLIDO.");
const QString kTimedOut =
    QStringLiteral("LA CONVERSIÓN DEL PREOPERACIONAL A PDF TARDÓ MÁS DE 120 SEGUNDOS.");

const char *const kMonths[] = {"ENERO",      "FEBRERO", "MARZO",     "ABRIL",
                               "MAYO",       "JUNIO",   "JULIO",     "AGOSTO",
                               "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};
const char *const kDayNames[] = {"LUNES", "MARTES", "MIÉRCOLES", "JUEVES",
                                 "VIERNES", "SÁBADO", "DOMINGO"};

QString dmy(const QDate &date)
{
    return date.toString(QStringLiteral("dd/MM/yyyy"));
}

Json decodeOrNull(const QString &text)
{
    if (text.trimmed().isEmpty())
        return nullptr;
    const QByteArray utf8 = text.toUtf8();
    Json parsed = parseBoundedJsonOrDiscarded({utf8.constData(), size_t(utf8.size())});
    return parsed.is_discarded() ? Json(nullptr) : parsed;
}

std::string s(const QString &text)
{
    return text.toStdString();
}

QString firstNonNull(const Row &row, std::initializer_list<const char *> columns)
{
    for (const char *column : columns) {
        const QString text = row.text(QString::fromLatin1(column));
        if (!text.isNull())
            return text;
    }
    return QStringLiteral("");
}

Json numberOrNull(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return nullptr;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? Json(number) : Json(nullptr);
}

// A stored expiry date as dd/MM/yyyy when it reads as one.
QString expiry(const Row &row, const char *column)
{
    const QString text = row.text(QString::fromLatin1(column)).trimmed();
    if (text.isEmpty())
        return QStringLiteral("");
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    return date.isValid() ? dmy(date) : text;
}

bool closed(const Row &row)
{
    const QString status = row.text(QStringLiteral("status")).trimmed();
    return status.isEmpty() || status == QLatin1String("CLOSED");
}

QString joinNonEmpty(const QStringList &values)
{
    QStringList kept;
    for (const QString &v : values) {
        if (!v.isEmpty())
            kept.append(v);
    }
    return kept.join(QStringLiteral(" / "));
}

} // namespace

QDate weekStart(const QDate &day)
{
    return day.addDays(1 - day.dayOfWeek());
}

QString monthText(const QDate &monday)
{
    const QDate sunday = monday.addDays(6);
    const QString first = QString::fromUtf8(kMonths[monday.month() - 1]);
    if (sunday.month() == monday.month())
        return first;
    return first + QStringLiteral(" / ") + QString::fromUtf8(kMonths[sunday.month() - 1]);
}

QString checkValue(const QString &answer)
{
    const QString value = answer.trimmed().toUpper();
    if (value == QLatin1String("NA") || value == QLatin1String("N.A") ||
        value == QLatin1String("N/A"))
        return QStringLiteral("N.A.");
    return value;
}

QString cleanFilePart(const QString &text)
{
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9ÁÉÍÓÚÜÑáéíóúüñ_-]+"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    QString cleaned = text.trimmed();
    cleaned.replace(other, QStringLiteral("_"));
    cleaned.replace(underscores, QStringLiteral("_"));
    return cleaned;
}

Json buildPayload(LocalDatabase &db, const QString &dayDate, const QString &vehicleId)
{
    const QDate day = QDate::fromString(dayDate.trimmed().left(10), Qt::ISODate);
    if (!day.isValid())
        throw RuleError(kBadDate);
    const QDate monday = weekStart(day);
    const QDate sunday = monday.addDays(6);
    QList<Row> rows;
    for (const Row &row :
         db.hse().getVehiclePreoperationalsForVehicleWeek(vehicleId, monday.toString(Qt::ISODate))) {
        if (closed(row))
            rows.append(row);
    }
    if (rows.isEmpty())
        throw RuleError(kNoClosed);

    QHash<QString, Row> byDay;
    for (const Row &row : rows)
        byDay.insert(row.text(QStringLiteral("day_date")), row);
    const Row &first = rows.first();

    Json payload = Json::object();
    payload["plate"] = s(first.text(QStringLiteral("vehicle_code")).trimmed());
    payload["make"] = s(first.text(QStringLiteral("vehicle_make")).trimmed());
    payload["model"] = s(first.text(QStringLiteral("vehicle_model")).trimmed());
    payload["soat"] = s(expiry(first, "soat_expiry_date"));
    payload["technicalInspection"] = s(expiry(first, "technical_inspection_expiry_date"));
    payload["weekStart"] = s(dmy(monday));
    payload["weekEnd"] = s(dmy(sunday));
    payload["month"] = s(monthText(monday));

    Json days = Json::array();
    Json findings = Json::array();
    for (int i = 0; i < 7; ++i) {
        const QDate date = monday.addDays(i);
        const auto it = byDay.constFind(date.toString(Qt::ISODate));
        if (it == byDay.cend()) {
            days.push_back(nullptr);
            continue;
        }
        const Row &row = *it;
        const std::string when = s(dmy(date));
        Json checks = Json::object();
        const Json stored = decodeOrNull(row.text(QStringLiteral("checks_json")));
        if (stored.is_object()) {
            for (auto c = stored.begin(); c != stored.end(); ++c) {
                const QString answer = c->is_string() ? QString::fromStdString(c->get<std::string>())
                                       : c->is_null() ? QString()
                                                      : QString::fromStdString(c->dump());
                const QString value = checkValue(answer);
                if (!value.isEmpty())
                    checks[c.key()] = s(value);
            }
        }
        const Json storedFindings = decodeOrNull(row.text(QStringLiteral("findings_json")));
        if (storedFindings.is_array()) {
            for (const Json &f : storedFindings) {
                if (!f.is_object())
                    continue;
                auto member = [&f](const char *key) {
                    const auto m = f.find(key);
                    if (m == f.end() || m->is_null())
                        return std::string();
                    return m->is_string() ? m->get<std::string>() : m->dump();
                };
                findings.push_back({{"day", when},
                                    {"item", member("item")},
                                    {"observation", member("observation")},
                                    {"action", member("action")},
                                    {"responsible", member("responsible")}});
            }
        }
        const QString notes = row.text(QStringLiteral("notes")).trimmed();
        if (!notes.isEmpty()) {
            bool repeated = false;
            for (const Json &f : findings)
                repeated = repeated || (f["day"] == when && f["observation"] == s(notes));
            if (!repeated)
                findings.push_back({{"day", when},
                                    {"item", "GENERAL"},
                                    {"observation", s(notes)},
                                    {"action", ""},
                                    {"responsible", ""}});
        }
        Json entry = Json::object();
        entry["date"] = when;
        entry["workOrder"] = s(firstNonNull(
            row, {"work_order_number_snapshot", "official_number", "internal_code"}));
        entry["location"] = s(firstNonNull(row, {"location_snapshot", "work_order_location"}));
        entry["driver"] = s(firstNonNull(row, {"driver_name"}));
        entry["odometerInitial"] = numberOrNull(row.value(QStringLiteral("odometer_initial")));
        Json final = numberOrNull(row.value(QStringLiteral("odometer_final")));
        entry["odometerFinal"] =
            final.is_null() ? numberOrNull(row.value(QStringLiteral("odometer"))) : final;
        entry["signature"] = decodeOrNull(row.text(QStringLiteral("signature_json")));
        entry["checks"] = checks;
        days.push_back(entry);
    }
    payload["days"] = days;

    if (findings.size() > 7) {
        Json kept = Json::array();
        for (size_t i = 0; i < 6; ++i)
            kept.push_back(findings[i]);
        QStringList dayList;
        QStringList items, observations, actions, responsibles;
        for (size_t i = 6; i < findings.size(); ++i) {
            const Json &f = findings[i];
            const QString d = QString::fromStdString(f["day"].get<std::string>());
            if (!d.isEmpty() && !dayList.contains(d))
                dayList.append(d);
            items.append(QString::fromStdString(f["item"].get<std::string>()));
            observations.append(QString::fromStdString(f["observation"].get<std::string>()));
            actions.append(QString::fromStdString(f["action"].get<std::string>()));
            responsibles.append(QString::fromStdString(f["responsible"].get<std::string>()));
        }
        kept.push_back({{"day", s(dayList.join(QStringLiteral(" / ")))},
                        {"item", s(joinNonEmpty(items))},
                        {"observation", s(joinNonEmpty(observations))},
                        {"action", s(joinNonEmpty(actions))},
                        {"responsible", s(joinNonEmpty(responsibles))}});
        findings = kept;
    }
    payload["findings"] = findings;

    Json hse = nullptr;
    for (const Row &row : rows) {
        if (row.text(QStringLiteral("hse_signature_json")).trimmed().isEmpty())
            continue;
        hse = {{"signature", decodeOrNull(row.text(QStringLiteral("hse_signature_json")))},
               {"name", s(row.text(QStringLiteral("hse_signed_name")))},
               {"role", s(row.text(QStringLiteral("hse_signed_role")))}};
    }
    payload["hse"] = hse;
    return payload;
}

QString pdfFileName(LocalDatabase &db, const QString &dayDate, const QString &vehicleId)
{
    const QDate day = QDate::fromString(dayDate.trimmed().left(10), Qt::ISODate);
    if (!day.isValid())
        throw RuleError(kBadDate);
    const QDate monday = weekStart(day);
    const QList<Row> rows =
        db.hse().getVehiclePreoperationalsForVehicleWeek(vehicleId, monday.toString(Qt::ISODate));
    QString plate = rows.isEmpty() ? QString() : rows.first().text(QStringLiteral("vehicle_code"));
    if (plate.trimmed().isEmpty())
        plate = QStringLiteral("Vehiculo");
    return QStringLiteral("Preoperacional_") + cleanFilePart(plate) + QLatin1Char('_') +
           monday.toString(QStringLiteral("yyyy_MM_dd")) + QStringLiteral(".pdf");
}

// --- Signature pictures ----------------------------------------------------------

QByteArray signaturePng(const Json &strokes, int width, int height)
{
    if (!strokes.is_array())
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    bool drawn = false;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(21, 45, 70, 255), 3.0);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        auto point = [&](const Json &p, QPointF &out) {
            if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number())
                return false;
            out = QPointF(std::clamp(p[0].get<double>(), 0.0, 1.0) * (width - 1),
                          std::clamp(p[1].get<double>(), 0.0, 1.0) * (height - 1));
            return true;
        };
        for (const Json &stroke : strokes) {
            if (!stroke.is_array() || stroke.size() < 2)
                continue;
            for (size_t i = 1; i < stroke.size(); ++i) {
                QPointF a;
                QPointF b;
                if (!point(stroke[i - 1], a) || !point(stroke[i], b))
                    continue;
                painter.drawLine(a, b);
                drawn = true;
            }
        }
    }
    if (!drawn)
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// --- Workbook ---------------------------------------------------------------------

namespace {

// Every column is one narrow unit, so each cell of the form is a merged range.
constexpr double kColumnWidth = 3.0;
constexpr int kColumnPixels = 26; // what a width of 3 characters occupies
constexpr double kRowPoints = 15.0;
constexpr int kLastColumn = 41;   // AP
constexpr int kLastRow = 92;      // row 93

struct Sheet
{
    lxw_workbook *book = nullptr;
    lxw_worksheet *sheet = nullptr;
    lxw_format *title = nullptr;
    lxw_format *label = nullptr;
    lxw_format *value = nullptr;
    lxw_format *section = nullptr;
    lxw_format *item = nullptr;
    QList<QByteArray> keep; // image buffers live until the book is closed

    // A merged range holding a text (rows and columns 0-based, inclusive).
    void cell(int r1, int c1, int r2, int c2, const QString &text, lxw_format *format)
    {
        const QByteArray utf8 = text.toUtf8();
        if (r1 == r2 && c1 == c2)
            worksheet_write_string(sheet, r1, c1, utf8.constData(), format);
        else
            worksheet_merge_range(sheet, r1, c1, r2, c2, utf8.constData(), format);
    }

    void picture(int r1, int c1, int r2, int c2, const QByteArray &png)
    {
        if (png.isEmpty())
            return;
        keep.append(png);
        const double boxWidth = std::max(10, (c2 - c1 + 1) * kColumnPixels - 4);
        const double boxHeight = std::max(10.0, (r2 - r1 + 1) * kRowPoints * 4.0 / 3.0 - 4);
        lxw_image_options options{};
        options.x_offset = 2;
        options.y_offset = 2;
        options.x_scale = boxWidth / 520.0;
        options.y_scale = boxHeight / 160.0;
        options.object_position = LXW_OBJECT_MOVE_AND_SIZE;
        worksheet_insert_image_buffer_opt(sheet, r1, c1,
                                          reinterpret_cast<const unsigned char *>(keep.last().constData()),
                                          size_t(keep.last().size()), &options);
    }
};

QString jsonText(const Json &object, const char *key)
{
    if (!object.is_object())
        return QString();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_number()) {
        QString text = QString::number(it->get<double>(), 'f', 3);
        while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
            text.chop(1);
        return text;
    }
    return QString::fromStdString(it->dump());
}

// The sheet row (1-based) of each checklist key.
QHash<QString, int> checkRows()
{
    static const int firstRows[] = {27, 31, 38, 45, 48, 52, 54, 57, 61, 67};
    QHash<QString, int> rows;
    const auto &sections = vehiclePreoperationalSections();
    for (int s = 0; s < sections.size() && s < 10; ++s) {
        for (int i = 0; i < sections.at(s).items.size(); ++i)
            rows.insert(sections.at(s).items.at(i).key, firstRows[s] + i);
    }
    return rows;
}

} // namespace

void writePreoperationalWorkbook(const QString &path, const Json *payload)
{
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options bookOptions{};
    bookOptions.constant_memory = LXW_FALSE;
    Sheet x;
    x.book = workbook_new_opt(file.constData(), &bookOptions);
    if (!x.book)
        throw std::runtime_error("No fue posible crear el libro del preoperacional.");
    lxw_doc_properties properties{};
    static char title[] = "Preoperacional de vehiculo";
    properties.title = title;
    properties.created = 1704067200; // fixed: the same layout gives the same file
    workbook_set_properties(x.book, &properties);
    x.sheet = workbook_add_worksheet(x.book, "Preoperacional");

    auto format = [&x](bool bold, int size, bool border, unsigned fill) {
        lxw_format *f = workbook_add_format(x.book);
        format_set_font_name(f, "Liberation Sans");
        format_set_font_size(f, size);
        if (bold)
            format_set_bold(f);
        if (border)
            format_set_border(f, LXW_BORDER_THIN);
        if (fill)
            format_set_bg_color(f, fill);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        return f;
    };
    x.title = format(true, 14, true, 0xDDEBF7);
    format_set_align(x.title, LXW_ALIGN_CENTER);
    x.label = format(true, 8, true, 0xF2F2F2);
    x.value = format(false, 8, true, 0);
    format_set_shrink(x.value);
    format_set_align(x.value, LXW_ALIGN_CENTER);
    x.section = format(true, 8, true, 0xDDEBF7);
    x.item = format(false, 8, true, 0);
    format_set_shrink(x.item);

    worksheet_set_column(x.sheet, 0, kLastColumn, kColumnWidth, nullptr);
    for (int r = 0; r <= kLastRow; ++r)
        worksheet_set_row(x.sheet, r, kRowPoints, nullptr);

    // Title.
    x.cell(0, 0, 2, kLastColumn, QStringLiteral("INSPECCIÓN PREOPERACIONAL DE VEHÍCULO"), x.title);
    x.cell(4, 0, 4, kLastColumn,
           QStringLiteral("FORMATO SEMANAL · CÓDIGO VEHICLE_WEEKLY_V1 · DILIGENCIAR DIARIAMENTE ANTES DE "
                          "INICIAR LA JORNADA"),
           x.label);
    // Vehicle and week (rows 8 and 10).
    const Json none = nullptr;
    const Json &p = payload ? *payload : none;
    auto header = [&](int row, int c, const QString &label, const char *key, int lc, int vc) {
        x.cell(row, c, row, c + lc - 1, label, x.label);
        x.cell(row, c + lc, row, c + lc + vc - 1, jsonText(p, key), x.value);
    };
    header(7, 0, QStringLiteral("PLACA"), "plate", 4, 8);
    header(7, 12, QStringLiteral("MARCA"), "make", 4, 6);
    header(7, 22, QStringLiteral("MODELO"), "model", 4, 4);
    header(7, 30, QStringLiteral("MES"), "month", 4, 8);
    header(9, 0, QStringLiteral("SOAT"), "soat", 4, 8);
    header(9, 12, QStringLiteral("REV. TÉC."), "technicalInspection", 4, 6);
    header(9, 22, QStringLiteral("SEMANA"), "weekStart", 4, 4);
    header(9, 30, QStringLiteral("HASTA"), "weekEnd", 4, 8);

    // Daily record (header row 14, days on rows 15 to 21).
    x.cell(11, 0, 11, kLastColumn, QStringLiteral("REGISTRO DIARIO"), x.section);
    const struct
    {
        int first, last;
        const char *label, *key;
    } dayColumns[] = {{0, 4, "DÍA", nullptr},           {5, 9, "OT", "workOrder"},
                      {10, 17, "UBICACIÓN", "location"}, {18, 27, "CONDUCTOR", "driver"},
                      {28, 31, "KM INICIAL", "odometerInitial"},
                      {32, 35, "KM FINAL", "odometerFinal"},
                      {36, 40, "FIRMA", nullptr}};
    for (const auto &column : dayColumns)
        x.cell(13, column.first, 13, column.last, QString::fromUtf8(column.label), x.label);
    const Json days = p.is_object() && p.contains("days") ? p["days"] : Json::array();
    for (int i = 0; i < 7; ++i) {
        const int row = 14 + i;
        const Json day = i < int(days.size()) ? days[size_t(i)] : Json(nullptr);
        for (const auto &column : dayColumns) {
            const QString text = column.key ? jsonText(day, column.key)
                                 : column.first == 0 ? QString::fromUtf8(kDayNames[i])
                                                     : QString();
            x.cell(row, column.first, row, column.last, text,
                   column.first == 0 ? x.label : x.value);
        }
        if (day.is_object() && day.contains("signature"))
            x.picture(row, 36, row, 40, signaturePng(day["signature"]));
    }

    // Checklist: section titles, items and one column pair per day.
    const int checkColumns[] = {17, 19, 21, 23, 25, 27, 29};
    const char *const shortDays[] = {"LUN", "MAR", "MIÉ", "JUE", "VIE", "SÁB", "DOM"};
    x.cell(23, 0, 24, 16, QStringLiteral("PUNTO DE INSPECCIÓN (B: BUENO · R: REGULAR · M: MALO · "
                                         "N.A.: NO APLICA)"),
           x.section);
    for (int d = 0; d < 7; ++d)
        x.cell(23, checkColumns[d], 24, checkColumns[d] + 1, QString::fromUtf8(shortDays[d]), x.section);
    x.cell(23, 31, 24, kLastColumn, QStringLiteral("OBSERVACIONES"), x.section);
    static const int titleRows[] = {26, 30, 37, 44, 47, 51, 53, 56, 60, 66};
    const auto &sections = vehiclePreoperationalSections();
    for (int s = 0; s < sections.size() && s < 10; ++s) {
        const int row = titleRows[s] - 1;
        x.cell(row, 0, row, kLastColumn,
               sections.at(s).title.toUpper(),
               x.section);
    }
    const QHash<QString, int> rows = checkRows();
    for (const VehiclePreoperationalItem &item : vehiclePreoperationalItemsByKey().items()) {
        const int row = rows.value(item.key) - 1;
        x.cell(row, 0, row, 16, item.key + QLatin1Char(' ') + item.label, x.item);
        for (int d = 0; d < 7; ++d) {
            const Json day = d < int(days.size()) ? days[size_t(d)] : Json(nullptr);
            QString answer;
            if (day.is_object() && day.contains("checks"))
                answer = jsonText(day["checks"], item.key.toUtf8().constData());
            x.cell(row, checkColumns[d], row, checkColumns[d] + 1, answer, x.value);
        }
        x.cell(row, 31, row, kLastColumn, QString(), x.value);
    }

    // Findings (header row 81, rows 82 to 88).
    x.cell(79, 0, 79, kLastColumn, QStringLiteral("HALLAZGOS Y ACCIONES"), x.section);
    const struct
    {
        int first, last;
        const char *label, *key;
    } findingColumns[] = {{0, 2, "DÍA", "day"},
                          {3, 5, "ÍTEM", "item"},
                          {6, 24, "HALLAZGO", "observation"},
                          {25, 33, "ACCIÓN", "action"},
                          {34, 41, "RESPONSABLE", "responsible"}};
    for (const auto &column : findingColumns)
        x.cell(80, column.first, 80, column.last, QString::fromUtf8(column.label), x.label);
    const Json findings = p.is_object() && p.contains("findings") ? p["findings"] : Json::array();
    for (int i = 0; i < 7; ++i) {
        const Json finding = i < int(findings.size()) ? findings[size_t(i)] : Json(nullptr);
        for (const auto &column : findingColumns)
            x.cell(81 + i, column.first, 81 + i, column.last, jsonText(finding, column.key), x.item);
    }

    // HSE review (rows 90 and 91).
    const Json hse = p.is_object() && p.contains("hse") ? p["hse"] : Json(nullptr);
    x.cell(89, 0, 90, 4, QStringLiteral("FIRMA HSE"), x.label);
    x.cell(89, 5, 90, 14, QString(), x.value);
    x.cell(89, 15, 90, 24, QStringLiteral("NOMBRE"), x.label);
    x.cell(89, 25, 90, 33, jsonText(hse, "name"), x.value);
    x.cell(89, 34, 90, 36, QStringLiteral("CARGO"), x.label);
    x.cell(89, 37, 90, kLastColumn, jsonText(hse, "role"), x.value);
    if (hse.is_object() && hse.contains("signature"))
        x.picture(89, 5, 90, 14, signaturePng(hse["signature"]));
    x.cell(kLastRow, 0, kLastRow, kLastColumn,
           QStringLiteral("REVISADO POR HSE · GENERADO POR VEKARO"), x.item);

    // Letter, portrait, centred; page 1 the header and sections 1 to 9, page 2
    // section 10, the findings and the HSE signature. A fixed scale keeps the
    // manual break (a fit-to-pages scale would override it).
    worksheet_print_area(x.sheet, 0, 0, kLastRow, kLastColumn);
    worksheet_set_portrait(x.sheet);
    worksheet_set_paper(x.sheet, 1);
    worksheet_center_horizontally(x.sheet);
    worksheet_set_margins(x.sheet, 0.4, 0.4, 0.5, 0.5);
    worksheet_set_print_scale(x.sheet, 44);
    static lxw_row_t breaks[] = {65, 0};
    worksheet_set_h_pagebreaks(x.sheet, breaks);

    const lxw_error result = workbook_close(x.book);
    if (result != LXW_NO_ERROR)
        throw std::runtime_error(std::string("No fue posible escribir el libro del preoperacional: ") +
                                 lxw_strerror(result));
}

// --- Conversion -------------------------------------------------------------------

QByteArray convertWorkbookToPdf(const QString &workbookPath, const Converter &converter)
{
    QString program = converter.program;
    if (program.isEmpty()) {
        program = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (program.isEmpty())
            program = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
        if (program.isEmpty())
            program = QStringLiteral("soffice");
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vekaro_preop_pdf_XXXXXX"));
    if (!folder.isValid())
        throw RuleError(kCannotConvert);
    const QString input = folder.filePath(kTemplateFileName);
    if (!QFile::copy(workbookPath, input))
        throw RuleError(kCannotConvert);

    QProcess process;
    process.setProgram(program);
    // A profile of its own: an open LibreOffice would otherwise take the job.
    process.setArguments({QStringLiteral("-env:UserInstallation=") +
                              QUrl::fromLocalFile(folder.filePath(QStringLiteral("profile"))).toString(),
                          QStringLiteral("--headless"), QStringLiteral("--norestore"),
                          QStringLiteral("--nolockcheck"), QStringLiteral("--convert-to"),
                          QStringLiteral("pdf"), QStringLiteral("--outdir"), folder.path(), input});
    process.setWorkingDirectory(folder.path());
    // Its own process group, so that a time-out ends every helper it started.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start();
    if (!process.waitForStarted(30000)) {
        const QString reason = process.errorString();
        throw RuleError(kCannotStart + reason);
    }
    const qint64 group = process.processId();
    if (!process.waitForFinished(converter.timeoutMs)) {
        if (group > 0)
            ::kill(-pid_t(group), SIGKILL);
        process.kill();
        process.waitForFinished(5000);
        throw RuleError(kTimedOut);
    }
    if (group > 0)
        ::kill(-pid_t(group), SIGKILL); // helpers left behind by a finished run
    const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    const QString output = folder.filePath(QFileInfo(input).completeBaseName() + QStringLiteral(".pdf"));
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        !QFileInfo::exists(output)) {
        QStringList parts;
        if (!err.isEmpty())
            parts.append(err);
        if (!out.isEmpty())
            parts.append(out);
        throw RuleError(parts.isEmpty() ? kCannotConvert : parts.join(QLatin1Char('\n')));
    }
    QFile pdf(output);
    if (!pdf.open(QIODevice::ReadOnly))
        throw RuleError(kCannotConvert);
    const QByteArray bytes = pdf.readAll();
    if (bytes.size() < 5 || !bytes.startsWith("%PDF-"))
        throw RuleError(kNotPdf);
    return bytes;
}

QByteArray buildWeekPdf(LocalDatabase &db, const QString &dayDate, const QString &vehicleId,
                        const Converter &converter)
{
    const Json payload = buildPayload(db, dayDate, vehicleId);
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vekaro_preop_book_XXXXXX"));
    if (!folder.isValid())
        throw RuleError(kCannotConvert);
    const QString book = folder.filePath(kTemplateFileName);
    writePreoperationalWorkbook(book, &payload);
    return convertWorkbookToPdf(book, converter);
}

} // namespace preoperational_pdf
