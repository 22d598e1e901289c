/*
 * Collects one vehicle's closed daily records for a Monday-to-Sunday week into a JSON payload, has
 * the template workbook filled from it, and runs LibreOffice as a child process to turn that
 * workbook into PDF bytes. buildWeekPdf drives the chain: buildPayload reads the store,
 * fillTemplate produces the workbook bytes, and convertWorkbookToPdf works on its own copy in a
 * temporary folder. The payload is the only thing handed from the reading half to the drawing
 * half, so its key names and its limit of seven findings must agree with the sheet layout. Rule
 * violations and conversion failures raised here are RuleErrors carrying Spanish text.
 */
#include "services/preoperational_week_pdf.h"

#include "base/bounded_json.h"
#include "base/errors.h"
#include "data/hse/hse_store.h"
#include "data/local_database.h"
#include "models/vehicle_preoperational_template.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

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
// The number in this text is fixed and matches the default Converter::timeoutMs of 120000, so
// change the two together.
const QString kTimedOut =
    QStringLiteral("LA CONVERSIÓN DEL PREOPERACIONAL A PDF TARDÓ MÁS DE 120 SEGUNDOS.");

// Indexed by QDate::month() - 1, so the order must stay January to December.
const char *const kMonths[] = {"ENERO",      "FEBRERO", "MARZO",     "ABRIL",
                               "MAYO",       "JUNIO",   "JULIO",     "AGOSTO",
                               "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};

QString dmy(const QDate &date)
{
    return date.toString(QStringLiteral("dd/MM/yyyy"));
}

// Blank text and text the bounded parser rejects both give JSON null, so callers only need to test
// for the type they expect.
Json decodeOrNull(const QString &text)
{
    if (text.trimmed().isEmpty())
        return nullptr;
    const QByteArray utf8 = text.toUtf8();
    // The parser gets a view into utf8, so that buffer has to stay a named local until the call
    // returns.
    Json parsed = parseBoundedJsonOrDiscarded({utf8.constData(), size_t(utf8.size())});
    return parsed.is_discarded() ? Json(nullptr) : parsed;
}

std::string s(const QString &text)
{
    return text.toStdString();
}

// Takes the first column whose text is not a null QString. An empty but non-null text also ends
// the search, so a later column is not consulted for it.
QString firstNonNull(const Row &row, std::initializer_list<const char *> columns)
{
    for (const char *column : columns) {
        const QString text = row.text(QString::fromLatin1(column));
        if (!text.isNull())
            return text;
    }
    return QStringLiteral("");
}

// Missing values and values that do not read as a number both become JSON null, which the sheet
// shows as an empty cell instead of a 0.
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
    // Only the first ten characters are parsed, so "2025-03-09T00:00:00" gives 09/03/2025. Text
    // that is not an ISO date is passed on trimmed but otherwise unchanged.
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    return date.isValid() ? dmy(date) : text;
}

// A blank status counts as closed. Any other status must be exactly "CLOSED", upper case included.
bool closed(const Row &row)
{
    const QString status = row.text(QStringLiteral("status")).trimmed();
    return status.isEmpty() || status == QLatin1String("CLOSED");
}

// Skips empty entries so that the joined text has no dangling separators: "A", "" and "B" give "A
// / B".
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
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so a Wednesday moves back 1 - 3 = -2
    // days and a Sunday moves back 6.
    return day.addDays(1 - day.dayOfWeek());
}

QString monthText(const QDate &monday)
{
    // Comparing the two ends is enough because seven days touch at most two months. The week of
    // Monday 29/12/2025 ends on 04/01/2026 and gives "DICIEMBRE / ENERO".
    const QDate sunday = monday.addDays(6);
    const QString first = QString::fromUtf8(kMonths[monday.month() - 1]);
    if (sunday.month() == monday.month())
        return first;
    return first + QStringLiteral(" / ") + QString::fromUtf8(kMonths[sunday.month() - 1]);
}

QString checkValue(const QString &answer)
{
    const QString value = answer.trimmed().toUpper();
    // "N.A." itself needs no case here, since it falls through and is returned as it is, like B,
    // R, M or any other answer.
    if (value == QLatin1String("NA") || value == QLatin1String("N.A") ||
        value == QLatin1String("N/A"))
        return QStringLiteral("N.A.");
    return value;
}

QString cleanFilePart(const QString &text)
{
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9ÁÉÍÓÚÜÑáéíóúüñ_-]+"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    // Trimming comes first so that outer blanks do not turn into leading or trailing underscores.
    QString cleaned = text.trimmed();
    cleaned.replace(other, QStringLiteral("_"));
    // The second pass is needed because "_" is an allowed character: "AB _ 12" becomes "AB___12"
    // after the first replacement and "AB_12" only after this one.
    cleaned.replace(underscores, QStringLiteral("_"));
    return cleaned;
}

// Produces the JSON that the layout code reads by key: header texts, exactly seven day entries, at
// most seven findings and one HSE block.
Json buildPayload(LocalDatabase &db, const QString &dayDate, const QString &vehicleId)
{
    // Cutting to ten characters lets a full timestamp be passed as the day. A null date has to be
    // refused here, because the week arithmetic below relies on a valid one.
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

    // Keyed by the stored day text, which must be in yyyy-MM-dd form to be found below. If two
    // closed rows share a day, the later one in store order replaces the earlier.
    QHash<QString, Row> byDay;
    for (const Row &row : rows)
        byDay.insert(row.text(QStringLiteral("day_date")), row);
    // The vehicle header comes from the first closed row only, even if later rows of the week hold
    // other values. The reference stays valid because rows is not changed after this point.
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
            // The null placeholder keeps index 0 as Monday and index 6 as Sunday, which is how the
            // layout picks the row and the check columns of a day.
            days.push_back(nullptr);
            continue;
        }
        const Row &row = *it;
        const std::string when = s(dmy(date));
        Json checks = Json::object();
        const Json stored = decodeOrNull(row.text(QStringLiteral("checks_json")));
        if (stored.is_object()) {
            for (auto c = stored.begin(); c != stored.end(); ++c) {
                // Answers that are not strings are kept as their JSON text, so true ends up as
                // "TRUE". A null answer becomes empty and is dropped below, leaving its cell
                // blank.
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
                // Returns a string in every case, with a missing or null member as "". The merging
                // step further down calls get<std::string>() on each member and depends on this.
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
            // The day's notes become a "GENERAL" finding unless a finding of the same day already
            // has exactly that observation, which avoids printing the same sentence twice.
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
        // Order sets priority: the snapshot stored with the record comes before the other work
        // order columns.
        entry["workOrder"] = s(firstNonNull(
            row, {"work_order_number_snapshot", "official_number", "internal_code"}));
        entry["location"] = s(firstNonNull(row, {"location_snapshot", "work_order_location"}));
        entry["driver"] = s(firstNonNull(row, {"driver_name"}));
        entry["odometerInitial"] = numberOrNull(row.value(QStringLiteral("odometer_initial")));
        // Rows without a usable final reading fall back to the "odometer" column. A final reading
        // of 0 is a number, not null, so it is kept.
        Json final = numberOrNull(row.value(QStringLiteral("odometer_final")));
        entry["odometerFinal"] =
            final.is_null() ? numberOrNull(row.value(QStringLiteral("odometer"))) : final;
        entry["signature"] = decodeOrNull(row.text(QStringLiteral("signature_json")));
        entry["checks"] = checks;
        days.push_back(entry);
    }
    payload["days"] = days;

    // The sheet has seven finding rows. With nine findings, the first six keep a row each and the
    // last three are merged into the seventh, so no finding is dropped.
    if (findings.size() > 7) {
        Json kept = Json::array();
        for (size_t i = 0; i < 6; ++i)
            kept.push_back(findings[i]);
        QStringList dayList;
        QStringList items, observations, actions, responsibles;
        for (size_t i = 6; i < findings.size(); ++i) {
            const Json &f = findings[i];
            const QString d = QString::fromStdString(f["day"].get<std::string>());
            // Days are listed once each, in order of appearance, while the other columns keep
            // every non-empty text, repeats included.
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

    // There is one HSE block per week. The loop does not stop at the first match, so the last row
    // with a non-blank HSE signature supplies signature, name and role together.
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

// Unlike buildPayload, this looks at every row of the week, closed or not, and accepts an empty
// week: 2025-03-05 without rows gives "Preoperacional_Vehiculo_2025_03_03.pdf".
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

// --- Conversion -------------------------------------------------------------------

QByteArray convertWorkbookToPdf(const QString &workbookPath, const Converter &converter)
{
    // When neither program is on PATH, the bare name "soffice" is still tried, so the failure
    // surfaces as the "cannot start" message with the system's reason.
    QString program = converter.program;
    if (program.isEmpty()) {
        program = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (program.isEmpty())
            program = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
        if (program.isEmpty())
            program = QStringLiteral("soffice");
    }
    // Holds the input copy, the LibreOffice profile and the output. Its destructor removes them on
    // return and on every throw below.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vekaro_preop_pdf_XXXXXX"));
    if (!folder.isValid())
        throw RuleError(kCannotConvert);
    const QString input = folder.filePath(kTemplateFileName);
    if (!QFile::copy(workbookPath, input))
        throw RuleError(kCannotConvert);

    // Declared after folder so that it is destroyed first, before the directory it works in is
    // removed.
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
        // The reason is copied before throwing because unwinding destroys the process object.
        const QString reason = process.errorString();
        throw RuleError(kCannotStart + reason);
    }
    // The id is read while the process is known to have started, since QProcess reports 0 once it
    // has ended. As setsid() made the child a group leader, this is also its group id.
    const qint64 group = process.processId();
    if (!process.waitForFinished(converter.timeoutMs)) {
        // A negative id signals the whole group. The check for a positive id matters, because
        // kill(0, ...) would hit the application's own process group.
        if (group > 0)
            ::kill(-pid_t(group), SIGKILL);
        process.kill();
        // Gives the killed child up to five seconds to be reaped before the exception destroys the
        // process object and the folder.
        process.waitForFinished(5000);
        throw RuleError(kTimedOut);
    }
    if (group > 0)
        ::kill(-pid_t(group), SIGKILL); // helpers left behind by a finished run
    const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    // LibreOffice names its output after the input file, so the path is derived from the copy's
    // base name, not from workbookPath.
    const QString output = folder.filePath(QFileInfo(input).completeBaseName() + QStringLiteral(".pdf"));
    // A zero exit code alone is not taken as success; the PDF must also exist. On failure the
    // program's own output is shown, standard error first, and the general message only if it
    // printed nothing.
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
    // Building the payload first means that a bad day or a week without closed records fails
    // before any folder or process is created.
    const Json payload = buildPayload(db, dayDate, vehicleId);
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vekaro_preop_book_XXXXXX"));
    if (!folder.isValid())
        throw RuleError(kCannotConvert);
    const QString book = folder.filePath(kTemplateFileName);
    const QByteArray filled = fillTemplate(shippedTemplate(), payload);
    // QSaveFile puts the data under its final name only at commit(), so the commit has to succeed
    // before the converter copies the book.
    QSaveFile file(book);
    if (!file.open(QIODevice::WriteOnly) || file.write(filled) != filled.size() || !file.commit())
        throw RuleError(kCannotConvert);
    // folder must stay alive through this call, because the converter copies the book from it.
    return convertWorkbookToPdf(book, converter);
}

} // namespace preoperational_pdf
