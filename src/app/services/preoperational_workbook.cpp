/*
 * Describes the weekly inspection form as data and writes it out as an xlsx workbook with
 * libxlsxwriter. preoperationalLayout turns a payload, or none for a blank form, into a list of
 * styled cell ranges and a list of signature pictures, and signaturePng draws those pictures from
 * stored pen strokes. writePreoperationalWorkbook then only maps styles to formats, places each
 * range and picture and sets up printing, so wording and positions are changed in the layout.
 * Positions are zero-based and inclusive, except for two row tables that hold sheet row numbers
 * and are reduced by one on use.
 */
#include "services/preoperational_workbook.h"

#include "models/vehicle_preoperational_template.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>

#include <xlsxwriter.h>

#include <algorithm>
#include <stdexcept>

namespace preoperational_pdf {

// --- Signature pictures ----------------------------------------------------------

QByteArray signaturePng(const Json &strokes, int width, int height)
{
    // Expects a list of strokes, each a list of [x, y] points given as fractions of the picture's
    // width and height. Anything but an array yields empty bytes, meaning no picture.
    if (!strokes.is_array())
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be filled. Transparency lets the cell behind
    // the signature show through.
    image.fill(Qt::transparent);
    bool drawn = false;
    {
        // The enclosing block ends the painter before the image is saved, as QPainter must be
        // finished with its device by then.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(21, 45, 70, 255), 3.0);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        auto point = [&](const Json &p, QPointF &out) {
            if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number())
                return false;
            // Clamping keeps stray points on the edge instead of outside the picture. With a width
            // of 520, x = 0.5 lands on 259.5 and x = 1.2 on 519, the last pixel column.
            out = QPointF(std::clamp(p[0].get<double>(), 0.0, 1.0) * (width - 1),
                          std::clamp(p[1].get<double>(), 0.0, 1.0) * (height - 1));
            return true;
        };
        for (const Json &stroke : strokes) {
            // A stroke needs two points to make a line, so a single tap draws nothing.
            if (!stroke.is_array() || stroke.size() < 2)
                continue;
            for (size_t i = 1; i < stroke.size(); ++i) {
                QPointF a;
                QPointF b;
                // An unreadable point drops only the segments that touch it, and the rest of the
                // stroke is still drawn.
                if (!point(stroke[i - 1], a) || !point(stroke[i], b))
                    continue;
                painter.drawLine(a, b);
                drawn = true;
            }
        }
    }
    // Strokes without one drawable segment count as no signature, so the layout does not place an
    // invisible picture.
    if (!drawn)
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// --- Layout ---------------------------------------------------------------------

namespace {

// Every column is one narrow unit, so each cell of the form is a merged range.
constexpr double kColumnWidth = 3.0;
constexpr int kColumnPixels = 26; // what a width of 3 characters occupies
constexpr double kRowPoints = 15.0;
constexpr int kLastColumn = 41;   // AP
constexpr int kLastRow = 92;      // row 93

// Indexed by days since Monday, the same order as the payload's "days" array.
const char *const kDayNames[] = {"LUNES", "MARTES", "MIÉRCOLES", "JUEVES",
                                 "VIERNES", "SÁBADO", "DOMINGO"};

// Gives the text a cell shows for one member. A non-object, a missing key and a null all give an
// empty string, so absent days, findings or a missing HSE block need no special handling by
// callers.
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
        // Trims the three fixed decimals: 12.5 goes from "12.500" to "12.5" and 100 from "100.000"
        // to "100". Testing for the point on each pass stops the loop before it eats the zeros of
        // a whole number.
        while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
            text.chop(1);
        return text;
    }
    return QString::fromStdString(it->dump());
}

// The sheet row (1-based) of each checklist key.
QHash<QString, int> checkRows()
{
    // One entry per section, in the order of vehiclePreoperationalSections(). Each value is one
    // more than the section's entry in titleRows, and the gap to the next title limits the item
    // count: the first section has rows 27 to 29 before the title on row 30.
    static const int firstRows[] = {27, 31, 38, 45, 48, 52, 54, 57, 61, 67};
    QHash<QString, int> rows;
    const auto &sections = vehiclePreoperationalSections();
    // The bound of ten matches the length of the table, so a further section would get no rows
    // until both row tables are extended.
    for (int s = 0; s < sections.size() && s < 10; ++s) {
        for (int i = 0; i < sections.at(s).items.size(); ++i)
            rows.insert(sections.at(s).items.at(i).key, firstRows[s] + i);
    }
    return rows;
}

} // namespace

// The ranges and their order are the same for every payload, and a null payload gives the blank
// form. Only the texts and the pictures depend on the data.
WorkbookLayout preoperationalLayout(const Json *payload)
{
    WorkbookLayout x;
    auto cell = [&x](int r1, int c1, int r2, int c2, const QString &text, CellStyle style) {
        x.cells.append({r1, c1, r2, c2, text, style});
    };
    auto picture = [&x](int r1, int c1, int r2, int c2, const QByteArray &png) {
        // signaturePng returns empty bytes when there is nothing to draw, and those are left out
        // here so that the writer only sees real images.
        if (!png.isEmpty())
            x.pictures.append({r1, c1, r2, c2, png});
    };

    // Title.
    cell(0, 0, 2, kLastColumn, QStringLiteral("INSPECCIÓN PREOPERACIONAL DE VEHÍCULO"),
         CellStyle::Title);
    cell(4, 0, 4, kLastColumn,
         QStringLiteral("FORMATO SEMANAL · CÓDIGO VEHICLE_WEEKLY_V1 · DILIGENCIAR DIARIAMENTE ANTES DE "
                        "INICIAR LA JORNADA"),
         CellStyle::Label);
    // Vehicle and week (rows 8 and 10).
    const Json none = nullptr;
    // A reference, so both the payload and the local null value have to outlive every use of p in
    // this function.
    const Json &p = payload ? *payload : none;
    // Places a label of lc columns and directly after it a value of vc columns. PLACA at column 0
    // with 4 and 8 covers columns 0 to 3 and 4 to 11, so MARCA can start at 12.
    auto header = [&](int row, int c, const QString &label, const char *key, int lc, int vc) {
        cell(row, c, row, c + lc - 1, label, CellStyle::Label);
        cell(row, c + lc, row, c + lc + vc - 1, jsonText(p, key), CellStyle::Value);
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
    cell(11, 0, 11, kLastColumn, QStringLiteral("REGISTRO DIARIO"), CellStyle::Section);
    // A null key marks a column without payload text: the first holds the day name, and the last
    // is left empty for the signature picture.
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
        cell(13, column.first, 13, column.last, QString::fromUtf8(column.label), CellStyle::Label);
    // A missing list is treated as empty, so the loops below still lay out all seven days.
    const Json days = p.is_object() && p.contains("days") ? p["days"] : Json::array();
    for (int i = 0; i < 7; ++i) {
        const int row = 14 + i;
        // The size test covers a short or empty list, and the null it yields turns into blank
        // cells through jsonText.
        const Json day = i < int(days.size()) ? days[size_t(i)] : Json(nullptr);
        for (const auto &column : dayColumns) {
            const QString text = column.key ? jsonText(day, column.key)
                                 : column.first == 0 ? QString::fromUtf8(kDayNames[i])
                                                     : QString();
            cell(row, column.first, row, column.last, text,
                 column.first == 0 ? CellStyle::Label : CellStyle::Value);
        }
        // The picture uses the same range as the FIRMA cell of that row, so the two column numbers
        // must follow the table above.
        if (day.is_object() && day.contains("signature"))
            picture(row, 36, row, 40, signaturePng(day["signature"]));
    }

    // Checklist: section titles, items and one column pair per day.
    const int checkColumns[] = {17, 19, 21, 23, 25, 27, 29};
    const char *const shortDays[] = {"LUN", "MAR", "MIÉ", "JUE", "VIE", "SÁB", "DOM"};
    cell(23, 0, 24, 16, QStringLiteral("PUNTO DE INSPECCIÓN (B: BUENO · R: REGULAR · M: MALO · "
                                       "N.A.: NO APLICA)"),
         CellStyle::Section);
    for (int d = 0; d < 7; ++d)
        cell(23, checkColumns[d], 24, checkColumns[d] + 1, QString::fromUtf8(shortDays[d]),
             CellStyle::Section);
    cell(23, 31, 24, kLastColumn, QStringLiteral("OBSERVACIONES"), CellStyle::Section);
    // Sheet row numbers, one above the matching entry of firstRows in checkRows(). Moving a
    // section means changing both tables.
    static const int titleRows[] = {26, 30, 37, 44, 47, 51, 53, 56, 60, 66};
    const auto &sections = vehiclePreoperationalSections();
    for (int s = 0; s < sections.size() && s < 10; ++s) {
        const int row = titleRows[s] - 1;
        cell(row, 0, row, kLastColumn, sections.at(s).title.toUpper(), CellStyle::Section);
    }
    const QHash<QString, int> rows = checkRows();
    for (const VehiclePreoperationalItem &item : vehiclePreoperationalItemsByKey().items()) {
        // Every item must belong to one of the ten placed sections. value() returns 0 for an
        // unknown key, which would make the row -1.
        const int row = rows.value(item.key) - 1;
        cell(row, 0, row, 16, item.key + QLatin1Char(' ') + item.label, CellStyle::Item);
        for (int d = 0; d < 7; ++d) {
            const Json day = d < int(days.size()) ? days[size_t(d)] : Json(nullptr);
            QString answer;
            // The temporary UTF-8 key lives until the end of the full expression, which covers the
            // lookup inside jsonText.
            if (day.is_object() && day.contains("checks"))
                answer = jsonText(day["checks"], item.key.toUtf8().constData());
            cell(row, checkColumns[d], row, checkColumns[d] + 1, answer, CellStyle::Value);
        }
        // The observations column has no payload source, yet its cell is still added so that the
        // range is merged and bordered like the others.
        cell(row, 31, row, kLastColumn, QString(), CellStyle::Value);
    }

    // Findings (header row 81, rows 82 to 88).
    cell(79, 0, 79, kLastColumn, QStringLiteral("HALLAZGOS Y ACCIONES"), CellStyle::Section);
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
        cell(80, column.first, 80, column.last, QString::fromUtf8(column.label), CellStyle::Label);
    const Json findings = p.is_object() && p.contains("findings") ? p["findings"] : Json::array();
    // Prints seven rows and ignores entries beyond them. buildPayload merges longer lists down to
    // seven, so its limit and this loop have to change together.
    for (int i = 0; i < 7; ++i) {
        const Json finding = i < int(findings.size()) ? findings[size_t(i)] : Json(nullptr);
        for (const auto &column : findingColumns)
            cell(81 + i, column.first, 81 + i, column.last, jsonText(finding, column.key),
                 CellStyle::Item);
    }

    // HSE review (rows 90 and 91).
    const Json hse = p.is_object() && p.contains("hse") ? p["hse"] : Json(nullptr);
    cell(89, 0, 90, 4, QStringLiteral("FIRMA HSE"), CellStyle::Label);
    cell(89, 5, 90, 14, QString(), CellStyle::Value);
    cell(89, 15, 90, 24, QStringLiteral("NOMBRE"), CellStyle::Label);
    cell(89, 25, 90, 33, jsonText(hse, "name"), CellStyle::Value);
    cell(89, 34, 90, 36, QStringLiteral("CARGO"), CellStyle::Label);
    cell(89, 37, 90, kLastColumn, jsonText(hse, "role"), CellStyle::Value);
    // Covers the same two-row range as the empty value cell next to FIRMA HSE.
    if (hse.is_object() && hse.contains("signature"))
        picture(89, 5, 90, 14, signaturePng(hse["signature"]));
    cell(kLastRow, 0, kLastRow, kLastColumn, QStringLiteral("REVISADO POR HSE · GENERADO POR VEKARO"),
         CellStyle::Item);
    return x;
}

// --- Workbook ---------------------------------------------------------------------

void writePreoperationalWorkbook(const QString &path, const Json *payload)
{
    const WorkbookLayout layout = preoperationalLayout(payload);
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options bookOptions{};
    // Constant memory mode needs cells written in row order. The layout goes back up the sheet,
    // adding all section titles before the items between them, so rows must be kept in memory.
    bookOptions.constant_memory = LXW_FALSE;
    lxw_workbook *book = workbook_new_opt(file.constData(), &bookOptions);
    if (!book)
        throw std::runtime_error("No fue posible crear el libro del preoperacional.");
    lxw_doc_properties properties{};
    // The library's title field is a non-const char pointer, hence a writable array instead of a
    // string literal.
    static char title[] = "Preoperacional de vehiculo";
    properties.title = title;
    properties.created = 1704067200; // fixed: the same layout gives the same file
    workbook_set_properties(book, &properties);
    // The book's default font sets the unit of every column width. Calibri
    // (the library's default) is missing where the converter runs, and its
    // stand-in is wider, which made the form too wide for one page; Liberation
    // Sans 10 gives the same column widths as Calibri 11 does in Excel. The
    // first format of the book is that default.
    if (lxw_format *defaultFormat = STAILQ_FIRST(book->formats)) {
        format_set_font_name(defaultFormat, "Liberation Sans");
        format_set_font_size(defaultFormat, 10);
    }
    lxw_worksheet *sheet = workbook_add_worksheet(book, "Preoperacional");

    // Creates a format owned by the workbook, so nothing here has to free it. A fill of 0 means no
    // background colour.
    auto format = [book](bool bold, int size, bool border, unsigned fill) {
        lxw_format *f = workbook_add_format(book);
        format_set_font_name(f, "Liberation Sans");
        format_set_font_size(f, size);
        if (bold)
            format_set_bold(f);
        if (border)
            format_set_border(f, LXW_BORDER_THIN);
        if (fill)
            format_set_bg_color(f, fill);
        // Vertical and horizontal alignment are stored separately, so the later LXW_ALIGN_CENTER
        // calls add to this setting and do not replace it.
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        return f;
    };
    lxw_format *titleFormat = format(true, 14, true, 0xDDEBF7);
    format_set_align(titleFormat, LXW_ALIGN_CENTER);
    lxw_format *label = format(true, 8, true, 0xF2F2F2);
    lxw_format *value = format(false, 8, true, 0);
    // Shrinking reduces a long text until it fits its range, which matters because row heights and
    // column widths are fixed.
    format_set_shrink(value);
    format_set_align(value, LXW_ALIGN_CENTER);
    lxw_format *section = format(true, 8, true, 0xDDEBF7);
    lxw_format *item = format(false, 8, true, 0);
    format_set_shrink(item);
    auto formatOf = [&](CellStyle style) {
        switch (style) {
        case CellStyle::Title: return titleFormat;
        case CellStyle::Label: return label;
        case CellStyle::Value: return value;
        case CellStyle::Section: return section;
        case CellStyle::Item: return item;
        }
        return value;
    };

    worksheet_set_column(sheet, 0, kLastColumn, kColumnWidth, nullptr);
    for (int r = 0; r <= kLastRow; ++r)
        worksheet_set_row(sheet, r, kRowPoints, nullptr);

    for (const LayoutCell &c : layout.cells) {
        const QByteArray utf8 = c.text.toUtf8();
        // The library refuses to merge a range of one cell, so such a cell has to be written
        // directly.
        if (c.firstRow == c.lastRow && c.firstColumn == c.lastColumn)
            worksheet_write_string(sheet, c.firstRow, c.firstColumn, utf8.constData(), formatOf(c.style));
        else
            worksheet_merge_range(sheet, c.firstRow, c.firstColumn, c.lastRow, c.lastColumn,
                                  utf8.constData(), formatOf(c.style));
    }
    // A signature fills its range but for a 2-pixel margin; the picture
    // buffers live in `layout` until the book is closed.
    for (const LayoutPicture &picture : layout.pictures) {
        // A daily signature spans five columns and one row: 5 * 26 - 4 = 126 pixels wide and 15 *
        // 4 / 3 - 4 = 16 high, where 4 / 3 converts points to pixels at 96 dpi. The lower bound of
        // 10 keeps the size positive for a very small range.
        const double boxWidth =
            std::max(10, (picture.lastColumn - picture.firstColumn + 1) * kColumnPixels - 4);
        const double boxHeight =
            std::max(10.0, (picture.lastRow - picture.firstRow + 1) * kRowPoints * 4.0 / 3.0 - 4);
        lxw_image_options options{};
        options.x_offset = 2;
        options.y_offset = 2;
        // 520 and 160 are the pixel size the signature pictures must have for this scale to fit.
        // The box of 126 by 16 gives factors of about 0.242 and 0.1, so the drawing is stretched
        // to the range without keeping its proportions.
        options.x_scale = boxWidth / 520.0;
        options.y_scale = boxHeight / 160.0;
        options.object_position = LXW_OBJECT_MOVE_AND_SIZE;
        worksheet_insert_image_buffer_opt(sheet, picture.firstRow, picture.firstColumn,
                                          reinterpret_cast<const unsigned char *>(picture.png.constData()),
                                          size_t(picture.png.size()), &options);
    }

    // Letter, portrait, centred; page 1 the header and sections 1 to 9, page 2
    // section 10, the findings and the HSE signature: one page wide, two
    // tall. The form is scaled to the paper's width; the height is left free
    // (0), because a page count in height makes the converter drop the manual
    // break, and page 1 is shorter than the paper at that scale, so the break
    // gives exactly two pages.
    worksheet_print_area(sheet, 0, 0, kLastRow, kLastColumn);
    worksheet_set_portrait(sheet);
    worksheet_set_paper(sheet, 1);
    worksheet_center_horizontally(sheet);
    worksheet_set_margins(sheet, 0.4, 0.4, 0.5, 0.5);
    worksheet_fit_to_pages(sheet, 1, 0);
    // The list ends with 0, as the library expects. A value of 65 breaks after sheet row 65, so
    // page 2 starts with the title of section 10 on row 66 and must follow that entry of
    // titleRows.
    static lxw_row_t breaks[] = {65, 0};
    worksheet_set_h_pagebreaks(sheet, breaks);

    // Closing is what writes the file, so disk errors appear only here. It also frees the workbook
    // with its sheet and formats, on failure too, so none of those pointers may be used
    // afterwards.
    const lxw_error result = workbook_close(book);
    if (result != LXW_NO_ERROR)
        throw std::runtime_error(std::string("No fue posible escribir el libro del preoperacional: ") +
                                 lxw_strerror(result));
}

} // namespace preoperational_pdf
