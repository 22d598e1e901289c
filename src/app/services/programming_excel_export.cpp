/*
 * Turns a day's programme entries and work orders into a styled Excel workbook and saves it where
 * the user chooses. Orders are joined with their people, given a group key and sorted so that
 * orders of one group and priority lie together; the texts of a group are computed once and copied
 * to its rows. The workbook step then relies on that order, merging the shared columns over
 * adjacent rows with the same key and estimating row heights from the text. Failures are raised as
 * RuleError with a message for the user, while a cancelled file dialog is only reported as false.
 */
#include "services/programming_excel_export.h"

#include "base/errors.h"
#include "data/local_database.h"
#include "data/programming/programme_day_reads.h"
#include "platform/platform_services.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

const QString kNothingToExport =
    QStringLiteral("NO HAY OT PROGRAMADAS PARA EXPORTAR EN LA FECHA SELECCIONADA.");
const QString kWorkbookFailed =
    QStringLiteral("NO SE PUDO GENERAR EL LIBRO DE EXCEL DE LA PROGRAMACIÓN.");
const QString kSaveFailed =
    QStringLiteral("NO SE PUDO GUARDAR EL ARCHIVO DE EXCEL EN LA RUTA ELEGIDA.");

const QString kSeparator = QStringLiteral(" · ");
// The three crew types are compared with ProgramEntry::crewType exactly, case included. An entry
// with another value counts as an ordinary crew member.
const QString kInspector = QStringLiteral("INSPECTOR");
const QString kPatrol = QStringLiteral("RECORREDOR");
const QString kClientSupport = QStringLiteral("APOYO_CLIENTE");

constexpr int kColumns = 10;
constexpr int kPersonnelColumn = 5;
const std::array<const char *, kColumns> kTitles = {
    "OT",       "DESCRIPCIÓN DEL SERVICIO", "FECHA INICIO",     "FECHA FIN",
    "UBICACIÓN TÉCNICA", "PERSONAL",   "% EJECUCIÓN A LA FECHA", "T.C EXIGIBLES OT",
    "T.C APROBADAS", "VEHÍCULO"};
// kWidths is the width given to the sheet; kCharsPerLine is the slightly smaller number of
// characters assumed to fit on a line, used only to estimate heights. Both follow the column order
// of kTitles, so moving a column means changing all three, plus kPersonnelColumn and
// kGroupColumns.
constexpr std::array<double, kColumns> kWidths = {15, 35, 14, 14, 31, 38, 17, 23, 40, 16};
constexpr std::array<int, kColumns> kCharsPerLine = {14, 28, 13, 13, 25, 31, 15, 20, 34, 14};
// The columns that describe a whole group and are merged over its rows.
constexpr std::array<int, 4> kGroupColumns = {5, 7, 8, 9};

bool isGroupColumn(int column)
{
    return std::find(kGroupColumns.begin(), kGroupColumns.end(), column) != kGroupColumns.end();
}

// One line per person, the leader kept when a person is on the order twice;
// leaders first, then by name.
QList<ProgramEntry> uniquePeople(const QList<ProgramEntry> &entries)
{
    QList<ProgramEntry> people;
    QHash<QString, qsizetype> at;
    for (const ProgramEntry &entry : entries) {
        const auto it = at.constFind(entry.userId);
        if (it == at.constEnd()) {
            at.insert(entry.userId, people.size());
            people.append(entry);
        } else if (!people.at(*it).isLeader && entry.isLeader) {
            // The whole entry is replaced, not just the flag, so the crew type and vehicle code
            // also come from the leader entry.
            people[*it] = entry;
        }
    }
    std::stable_sort(people.begin(), people.end(), [](const ProgramEntry &a, const ProgramEntry &b) {
        if (a.isLeader != b.isLeader)
            return a.isLeader;
        return a.workerName < b.workerName;
    });
    return people;
}

// The result points into the given list and is valid only while that list lives unchanged. After
// uniquePeople the first leader found is the first by name.
const ProgramEntry *leaderOf(const QList<ProgramEntry> &entries)
{
    for (const ProgramEntry &entry : entries) {
        if (entry.isLeader)
            return &entry;
    }
    return nullptr;
}

QSet<QString> crewTypesOf(const QList<ProgramEntry> &people)
{
    QSet<QString> types;
    for (const ProgramEntry &person : people)
        types.insert(person.crewType);
    return types;
}

// An inspector heading wins over a patrol heading when both types are present. Under either
// heading everyone gets a bullet; the leader prefix appears only for crews without a heading.
QString personnelText(const QList<ProgramEntry> &people)
{
    if (people.isEmpty())
        return QStringLiteral("SIN PERSONAL ASOCIADO");
    const QSet<QString> types = crewTypesOf(people);
    QStringList lines;
    if (types.contains(kInspector))
        lines.append(QStringLiteral("INSPECTORES:"));
    else if (types.contains(kPatrol))
        lines.append(QStringLiteral("RECORREDORES:"));
    const bool plainCrew = lines.isEmpty();
    for (const ProgramEntry &person : people) {
        lines.append((plainCrew && person.isLeader ? QStringLiteral("LÍDER: ")
                                                   : QStringLiteral("• ")) +
                     person.workerName);
    }
    return lines.join(QLatin1Char('\n'));
}

// Turns yyyy-mm-dd into dd/mm/yyyy by swapping the parts. Only the shape is checked, three parts
// with four characters in the first, so other text comes back trimmed but otherwise unchanged.
QString displayDate(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("—");
    const QStringList parts = trimmed.split(QLatin1Char('-'));
    if (parts.size() == 3 && parts.at(0).size() == 4)
        return parts.at(2) + QLatin1Char('/') + parts.at(1) + QLatin1Char('/') + parts.at(0);
    return trimmed;
}

// A QSet has no fixed iteration order; sorting makes the same codes give the same cell text on
// each run.
QStringList sortedCodes(const QSet<QString> &codes)
{
    QStringList list(codes.begin(), codes.end());
    std::sort(list.begin(), list.end());
    return list;
}

QSet<QString> codesOf(const QList<CoveredTaskCatalogItem> &tasks)
{
    QSet<QString> codes;
    for (const CoveredTaskCatalogItem &task : tasks)
        codes.insert(task.code);
    return codes;
}

// The plate of a crew's vehicle: its code, else its name; empty when none.
QString vehiclePlate(const Row &vehicle)
{
    const QString code = vehicle.text(QStringLiteral("code")).trimmed().toUpper();
    if (!code.isEmpty())
        return code;
    return vehicle.text(QStringLiteral("name")).trimmed().toUpper();
}

struct ExportedOrder
{
    WorkOrder order;
    QList<ProgramEntry> people;
    QSet<QString> types;
    // Lower values come first in the sheet: 0 patrol, 1 inspectors, 2 client support, 3 everything
    // else.
    int priority = 3;
    // Orders with the same key share one set of group texts. The prefix names the kind of key, so
    // a leader's id cannot collide with an equal crew or order id.
    QString key;
    QString sortNumber;
};

struct Group
{
    // Joined from the group's orders, so a person on several orders is repeated here until
    // uniquePeople is applied.
    QList<ProgramEntry> people;
    // Points into the vector of orders in collectProgrammingExportRows, which must not grow or be
    // re-sorted once groups are being filled.
    QList<const ExportedOrder *> orders;
    QSet<QString> codes;
};

struct GroupTexts
{
    QString personnel, required, approved, vehicle;
};

// --- Workbook writing ----------------------------------------------------------

void check(lxw_error error)
{
    // The library's error code is dropped here; the user sees the same message whatever step
    // failed.
    if (error != LXW_NO_ERROR)
        throw RuleError(kWorkbookFailed);
}

// The bytes are usually a temporary, so constData() is valid only until the end of the statement.
// That is why the callers convert inside the library call itself.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// Covers the paths that leave by an exception: workbook_close also frees the workbook. A deleter
// cannot report the close result, so the normal path releases the pointer and closes by hand.
struct WorkbookCloser
{
    void operator()(lxw_workbook *workbook) const { workbook_close(workbook); }
};

// No font colour or fill (the writer's own "unset" is black's value 0).
constexpr lxw_color_t kNoColour = 0xFFFFFFFFu;

// The format belongs to the workbook and is freed with it, so callers keep the plain pointer and
// must not use it after closing.
lxw_format *newFormat(lxw_workbook *workbook, double size, bool bold, lxw_color_t fontColor,
                      lxw_color_t fill, bool wrap, uint8_t horizontal)
{
    lxw_format *format = workbook_add_format(workbook);
    if (!format)
        throw RuleError(kWorkbookFailed);
    format_set_font_size(format, size);
    if (bold)
        format_set_bold(format);
    if (fontColor != kNoColour)
        format_set_font_color(format, fontColor);
    if (fill != kNoColour) {
        format_set_pattern(format, LXW_PATTERN_SOLID);
        format_set_bg_color(format, fill);
    }
    if (wrap)
        format_set_text_wrap(format);
    if (horizontal != LXW_ALIGN_NONE)
        format_set_align(format, horizontal);
    // Horizontal and vertical alignment are stored separately by the library, so this call adds to
    // the one above instead of replacing it.
    format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
    return format;
}

double clampHeight(double value, double low, double high)
{
    return std::clamp(value, low, high);
}

} // namespace

// Simulates greedy word wrapping by counting characters, not measuring glyphs. With a width of 6,
// "abc de fgh" takes 2 lines: "abc de" fills 3 + 1 + 2 = 6, and "fgh" no longer fits. Empty text
// counts as one line, and a width below 1 is raised to 1 to avoid dividing by zero.
int estimateProgrammingExcelWrappedLines(const QString &text, int maxChars)
{
    if (text.isEmpty())
        return 1;
    const qsizetype width = maxChars < 1 ? 1 : maxChars;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Places a word at the start of a line and breaks it if it is too long. With a width of 10, a
    // word of 25 adds 2 lines and leaves 5 used; a word of 20 adds 1 and leaves 10, a full line,
    // so the next word starts a new one.
    auto wrapLong = [width](qsizetype length, qsizetype &lines, qsizetype &used) {
        if (length > width) {
            lines += (length + width - 1) / width - 1;
            used = length % width == 0 ? width : length % width;
        } else {
            used = length;
        }
    };
    qsizetype total = 0;
    for (const QString &rawSegment : text.split(QLatin1Char('\n'))) {
        const QString segment = rawSegment.trimmed();
        // Blank segments still take up a line in the cell, so they are counted instead of skipped.
        if (segment.isEmpty()) {
            ++total;
            continue;
        }
        qsizetype lines = 1;
        qsizetype used = 0;
        for (const QString &word : segment.split(blanks, Qt::SkipEmptyParts)) {
            const qsizetype length = word.size();
            if (used == 0) {
                wrapLong(length, lines, used);
            } else if (used + 1 + length <= width) {
                // The extra 1 is the space between the words.
                used += 1 + length;
            } else {
                ++lines;
                wrapLong(length, lines, used);
            }
        }
        total += lines;
    }
    return total == 0 ? 1 : int(total);
}

// Works in stages: join people to orders, classify and sort, read tasks and vehicles, build the
// texts per group, then emit one row per order. Sorting comes before grouping because it also
// fixes the order in which people and plates are gathered.
QList<ProgrammingExportRow> collectProgrammingExportRows(LocalDatabase &db,
                                                         const QList<ProgramEntry> &entries,
                                                         const QList<WorkOrder> &workOrders)
{
    QHash<QString, QList<ProgramEntry>> byOrder;
    for (const ProgramEntry &entry : entries)
        byOrder[entry.workOrderId].append(entry);

    std::vector<ExportedOrder> orders;
    QSet<QString> seen;
    for (const WorkOrder &order : workOrders) {
        // An order nobody is programmed on is left out, and a repeated order id is taken once.
        // Entries whose order is not in workOrders are never reached.
        const auto found = byOrder.constFind(order.id);
        if (found == byOrder.constEnd() || seen.contains(order.id))
            continue;
        seen.insert(order.id);
        ExportedOrder exported;
        exported.order = order;
        exported.people = uniquePeople(*found);
        exported.types = crewTypesOf(exported.people);
        if (exported.types.contains(kPatrol))
            exported.priority = 0;
        else if (exported.types.contains(kInspector))
            exported.priority = 1;
        else if (exported.types.contains(kClientSupport))
            exported.priority = 2;
        // Patrol and inspector orders each form one group for the whole day, whoever leads them.
        // Otherwise the leader decides, then the crew, and an order with neither stands alone.
        // Client support changes only the priority, so such orders still group by leader.
        if (exported.types.contains(kPatrol))
            exported.key = QStringLiteral("FUNCION:RECORREDOR");
        else if (exported.types.contains(kInspector))
            exported.key = QStringLiteral("FUNCION:INSPECTOR");
        else if (const ProgramEntry *leader = leaderOf(exported.people))
            exported.key = QStringLiteral("JEFE:") + leader->userId;
        else if (!order.crewId.trimmed().isEmpty())
            exported.key = QStringLiteral("CUADRILLA:") + order.crewId;
        else
            exported.key = QStringLiteral("OT:") + order.id;
        exported.sortNumber =
            order.officialNumber.isNull() ? order.internalCode : order.officialNumber.trimmed();
        orders.push_back(std::move(exported));
    }
    // Priority decides first, then the key, which places a group's orders side by side within a
    // priority, then the number. Numbers are compared as text, so "10" comes before "9". Full ties
    // keep their input order.
    std::stable_sort(orders.begin(), orders.end(),
                     [](const ExportedOrder &a, const ExportedOrder &b) {
                         if (a.priority != b.priority)
                             return a.priority < b.priority;
                         if (a.key != b.key)
                             return a.key < b.key;
                         return a.sortNumber < b.sortNumber;
                     });
    if (orders.empty())
        return {};

    // Three reads for the whole day: required tasks, enabled tasks, vehicles.
    QStringList orderIds, userIds, crewIds;
    // Ids are gathered without removing repeats: a person on two orders appears twice in userIds.
    // Blank crew ids are left out.
    for (const ExportedOrder &exported : orders) {
        orderIds.append(exported.order.id);
        for (const ProgramEntry &person : exported.people)
            userIds.append(person.userId);
        if (!exported.order.crewId.trimmed().isEmpty())
            crewIds.append(exported.order.crewId);
    }
    const auto required = programme_reads::requiredTasksByOrder(db, orderIds);
    const auto covered = programme_reads::coveredTasksByUser(db, userIds);
    const auto vehicles = programme_reads::crewVehiclesByCrew(db, crewIds);

    QHash<QString, Group> groups;
    QStringList groupOrder;
    for (const ExportedOrder &exported : orders) {
        if (!groups.contains(exported.key))
            groupOrder.append(exported.key);
        // The first access creates an empty group. The reference is used only within this pass,
        // since a later insertion into the hash may invalidate it.
        Group &group = groups[exported.key];
        group.people += exported.people;
        group.orders.append(&exported);
        // An order without an entry in the result yields an empty list and adds no codes.
        group.codes.unite(codesOf(required.value(exported.order.id)));
    }

    QHash<QString, GroupTexts> texts;
    for (const QString &key : groupOrder) {
        const Group &group = groups.value(key);
        // Removes repeats across orders: someone on three orders of the group is listed once, and
        // as leader if they lead any of them.
        const QList<ProgramEntry> people = uniquePeople(group.people);
        GroupTexts t;
        t.personnel = personnelText(people);
        t.required = group.codes.isEmpty() ? QStringLiteral("SIN T.C. REGISTRADAS")
                                           : sortedCodes(group.codes).join(kSeparator);
        // One line per person with enabled tasks, in the order of the personnel column; people
        // without codes are skipped.
        QStringList approved;
        for (const ProgramEntry &person : people) {
            const QSet<QString> codes = codesOf(covered.value(person.userId));
            if (!codes.isEmpty())
                approved.append(person.workerName + QStringLiteral(": ") +
                                sortedCodes(codes).join(kSeparator));
        }
        t.approved = approved.isEmpty() ? QStringLiteral("SIN T.C. APROBADAS REGISTRADAS")
                                        : approved.join(QLatin1Char('\n'));
        const QSet<QString> types = crewTypesOf(people);
        if (types.contains(kInspector) || types.contains(kPatrol)) {
            t.vehicle = QStringLiteral("N.A.");
        } else {
            QStringList plates;
            // Crew vehicles come first, in row order and without repeats, so two orders of one
            // crew show its plate once.
            for (const ExportedOrder *exported : group.orders) {
                if (exported->order.crewId.trimmed().isEmpty())
                    continue;
                const auto vehicle = vehicles.constFind(exported->order.crewId);
                if (vehicle == vehicles.constEnd())
                    continue;
                const QString plate = vehiclePlate(*vehicle);
                if (!plate.isEmpty() && !plates.contains(plate))
                    plates.append(plate);
            }
            // The vehicle codes on the people's own entries are used only when no crew supplied a
            // plate; the two sources are never mixed.
            if (plates.isEmpty()) {
                for (const ProgramEntry &person : people) {
                    const QString code = person.vehicleCode.trimmed();
                    if (!code.isEmpty() && !plates.contains(code))
                        plates.append(code);
                }
            }
            t.vehicle = plates.isEmpty() ? QStringLiteral("SIN VEHÍCULO ASIGNADO")
                                         : plates.join(kSeparator);
        }
        texts.insert(key, t);
    }

    QList<ProgrammingExportRow> rows;
    rows.reserve(qsizetype(orders.size()));
    for (const ExportedOrder &exported : orders) {
        const WorkOrder &order = exported.order;
        // Decided by the order's own people, not the whole group. An inspector on the order
        // replaces both dates and the progress with N.A.; a patrol order without one keeps them.
        const bool inspection = exported.types.contains(kInspector);
        // Each key was given its texts in the loop above, so this lookup does not insert an empty
        // entry.
        const GroupTexts &t = texts[exported.key];
        ProgrammingExportRow row;
        const QString official = order.officialNumber.trimmed();
        row.ot = official.isEmpty() ? order.internalCode.trimmed() : official;
        row.description = order.title.trimmed();
        row.startDate = inspection ? QStringLiteral("N.A.") : displayDate(order.startDate);
        row.endDate = inspection ? QStringLiteral("N.A.") : displayDate(order.endDate);
        const QString location = order.location.trimmed();
        row.location = location.isEmpty() ? QStringLiteral("SIN UBICACIÓN") : location;
        row.personnel = t.personnel;
        row.progress = inspection ? QStringLiteral("N.A.")
                                  : QString::number(order.progressPercent) + QLatin1Char('%');
        row.requiredTasks = t.required;
        row.approvedTasks = t.approved;
        row.vehicle = t.vehicle;
        // Passed along so that the workbook step can find the rows to merge without knowing how
        // groups are formed.
        row.groupKey = exported.key;
        rows.append(row);
    }
    return rows;
}

// The steps depend on their order: all cells are written first, then runs are found, heights
// computed and group cells merged, and only after closing is the file complete enough to read
// back. The rows must arrive sorted, as only neighbours are merged.
QByteArray buildProgrammingExcelBytes(const QString &branchName, const QString &dateLabel,
                                      const QList<ProgrammingExportRow> &rows)
{
    // This libxlsxwriter writes only to files: the workbook goes to a private
    // folder of its own, with the writer's scratch files beside it.
    QTemporaryDir folder;
    if (!folder.isValid())
        throw RuleError(kWorkbookFailed);
    const QByteArray folderPath = QFile::encodeName(folder.path());
    const QString filePath = folder.filePath(QStringLiteral("programacion.xlsx"));
    const QByteArray fileName = QFile::encodeName(filePath);

    // Zeroed options leave the library's constant-memory mode off. The code needs that, because it
    // returns to rows already written in order to merge cells and set heights.
    lxw_workbook_options options{};
    options.tmpdir = const_cast<char *>(folderPath.constData());
    // Declared after the folder and the path buffers, so on an exception the workbook is closed
    // before its folder is removed.
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(
        workbook_new_opt(fileName.constData(), &options));
    if (!workbook)
        throw RuleError(kWorkbookFailed);
    lxw_worksheet *sheet = workbook_add_worksheet(workbook.get(), "PROGRAMACIÓN");
    if (!sheet)
        throw RuleError(kWorkbookFailed);

    constexpr lxw_color_t none = kNoColour;
    lxw_format *titleFormat =
        newFormat(workbook.get(), 15, true, 0x1F2D3D, 0xDDEBF7, false, LXW_ALIGN_CENTER);
    lxw_format *branchFormat =
        newFormat(workbook.get(), 10, true, 0x4D6278, none, false, LXW_ALIGN_CENTER);
    lxw_format *headerFormat =
        newFormat(workbook.get(), 10, true, 0x1F2D3D, 0xA9D18E, true, LXW_ALIGN_CENTER);
    lxw_format *cellFormat = newFormat(workbook.get(), 10, false, none, none, true, LXW_ALIGN_CENTER);
    lxw_format *personnelFormat =
        newFormat(workbook.get(), 10, false, none, none, true, LXW_ALIGN_LEFT);
    auto dataFormat = [&](int column) {
        return column == kPersonnelColumn ? personnelFormat : cellFormat;
    };

    const QString branch = branchName.trimmed().toUpper();
    check(worksheet_merge_range(
        sheet, 0, 0, 0, kColumns - 1,
        utf8(QStringLiteral("PROGRAMACIÓN DIARIA · ") + dateLabel).constData(), titleFormat));
    check(worksheet_merge_range(sheet, 1, 0, 1, kColumns - 1,
                                utf8(branch.isEmpty() ? QStringLiteral("VEKARO") : branch).constData(),
                                branchFormat));
    for (int column = 0; column < kColumns; ++column)
        check(worksheet_write_string(sheet, 3, lxw_col_t(column), kTitles.at(column), headerFormat));

    // Rows are 0-based: title 0, branch 1, an empty spacer 2, headers 3, then data.
    constexpr int firstDataRow = 4;
    // The texts are built once and reused for writing, measuring and merging. Each list must hold
    // at least kColumns items in the order of kTitles.
    QList<QStringList> cells;
    cells.reserve(rows.size());
    for (const ProgrammingExportRow &row : rows)
        cells.append(row.cells());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (int column = 0; column < kColumns; ++column)
            check(worksheet_write_string(sheet, lxw_row_t(firstDataRow + r), lxw_col_t(column),
                                         utf8(cells.at(r).at(column)).constData(),
                                         dataFormat(column)));
    }

    // Runs of rows of one group: each run's group cells are merged over it.
    QList<std::pair<qsizetype, qsizetype>> runs; // first row, length
    // Collects adjacent rows with equal keys. Keys A, A, B, blank, blank give (0,2), (2,1), (3,1),
    // (4,1): blank keys never join. A key that returns after a different one starts a new run,
    // since a merge needs neighbouring rows.
    for (qsizetype r = 0; r < rows.size();) {
        const QString key = rows.at(r).groupKey.trimmed();
        qsizetype end = r + 1;
        while (!key.isEmpty() && end < rows.size() && rows.at(end).groupKey.trimmed() == key)
            ++end;
        runs.append({r, end - r});
        r = end;
    }

    // 58 points is the floor for each data row. One line in an ordinary column gives 30 + 18 = 48,
    // raised to 56 by the clamp, so the row stays at 58; two lines give 66.
    QList<double> heights(rows.size(), 58.0);
    for (const auto &[first, length] : runs) {
        const bool grouped = length > 1;
        for (qsizetype r = first; r < first + length; ++r) {
            for (int column = 0; column < kColumns; ++column) {
                // Group text will spread over the merged rows, so it must not stretch a single
                // row; it is measured below against the height of the whole run.
                if (grouped && isGroupColumn(column))
                    continue;
                const double base = column == kPersonnelColumn ? 38 : 30;
                const double candidate = clampHeight(
                    base + 18.0 * estimateProgrammingExcelWrappedLines(cells.at(r).at(column),
                                                                         kCharsPerLine.at(column)),
                    56, 360);
                heights[r] = std::max(heights.at(r), candidate);
            }
        }
        // A run of one row stays as written: the library rejects merging a single cell, and check
        // would turn that into a failure.
        if (!grouped)
            continue;
        // Finds the height the tallest merged text needs and shares any shortfall equally. With
        // two rows of 58 and six lines of personnel as the tallest text, 46 + 108 = 154, plus 18
        // is 172; the rows offer 116, so each gains 28 and ends at 86.
        double needed = 0;
        for (int column : kGroupColumns) {
            const double base = column == kPersonnelColumn ? 46 : 34;
            needed = std::max(
                needed, clampHeight(base + 18.0 * estimateProgrammingExcelWrappedLines(
                                                      cells.at(first).at(column),
                                                      kCharsPerLine.at(column)),
                                    56, 360));
        }
        needed = clampHeight(needed + 18, 90, 380);
        double sum = 0;
        for (qsizetype r = first; r < first + length; ++r)
            sum += heights.at(r);
        if (needed > sum) {
            const double extra = (needed - sum) / double(length);
            for (qsizetype r = first; r < first + length; ++r)
                heights[r] += extra;
        }
        // The merge writes the text into the first cell and blanks the rest, replacing the copies
        // written earlier. Doing it before the cell loop would let those copies overwrite the
        // merged area.
        for (int column : kGroupColumns)
            check(worksheet_merge_range(sheet, lxw_row_t(firstDataRow + first), lxw_col_t(column),
                                        lxw_row_t(firstDataRow + first + length - 1),
                                        lxw_col_t(column),
                                        utf8(cells.at(first).at(column)).constData(),
                                        dataFormat(column)));
    }

    check(worksheet_set_row(sheet, 0, 28, nullptr));
    check(worksheet_set_row(sheet, 1, 22, nullptr));
    check(worksheet_set_row(sheet, 3, 36, nullptr));
    for (qsizetype r = 0; r < rows.size(); ++r)
        check(worksheet_set_row(sheet, lxw_row_t(firstDataRow + r), heights.at(r), nullptr));
    for (int column = 0; column < kColumns; ++column)
        check(worksheet_set_column(sheet, lxw_col_t(column), lxw_col_t(column),
                                   kWidths.at(column), nullptr));

    // Closing is what writes the file, so its result must be checked before reading. The pointer
    // is released first, or the deleter would close the workbook a second time.
    const lxw_error closed = workbook_close(workbook.release());
    check(closed);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw RuleError(kWorkbookFailed);
    // Everything is read into memory because the temporary folder and its file disappear when the
    // function returns.
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        throw RuleError(kWorkbookFailed);
    return bytes;
}

// Builds the complete workbook in memory without touching the user's files. No rows is an error
// here, so an empty workbook is never offered for saving.
ProgrammingWorkbook prepareDailyProgrammingExcel(LocalDatabase &db, const QString &date,
                                                 const QList<ProgramEntry> &entries,
                                                 const QList<WorkOrder> &workOrders,
                                                 const AppUser &user)
{
    const QList<ProgrammingExportRow> rows = collectProgrammingExportRows(db, entries, workOrders);
    if (rows.isEmpty())
        throw RuleError(kNothingToExport);
    ProgrammingWorkbook workbook;
    workbook.bytes = buildProgrammingExcelBytes(
        user.branchName.isNull() ? QString() : user.branchName, date, rows);
    // The replacement works on a copy; the title inside the sheet keeps the hyphens of the date as
    // given.
    workbook.fileName = QStringLiteral("Programacion_") +
                        QString(date).replace(QLatin1Char('-'), QLatin1Char('_')) +
                        QStringLiteral(".xlsx");
    return workbook;
}

// Returns false only when no path was chosen; a failed write raises RuleError instead, so callers
// can tell a cancel from an error.
bool saveProgrammingWorkbook(const ProgrammingWorkbook &workbook)
{
    const QString path = platform::fileSelector().saveFile(
        QStringLiteral("EXPORTAR PROGRAMACIÓN A EXCEL"), workbook.fileName,
        {QStringLiteral("Libro de Excel (*.xlsx)")});
    if (path.isEmpty())
        return false;
    // The chosen file is replaced only by a complete workbook.
    QSaveFile file(path);
    // A short write counts as a failure. Without commit, QSaveFile discards its temporary file and
    // leaves an existing target as it was.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(workbook.bytes) != workbook.bytes.size() || !file.commit())
        throw RuleError(kSaveFailed);
    return true;
}

// The argument is evaluated first, so an empty day or a failed build is reported before the file
// dialog opens.
bool exportDailyProgrammingExcel(LocalDatabase &db, const QString &date,
                                 const QList<ProgramEntry> &entries,
                                 const QList<WorkOrder> &workOrders, const AppUser &user)
{
    return saveProgrammingWorkbook(prepareDailyProgrammingExcel(db, date, entries, workOrders, user));
}
