#pragma once

#include "models/warehouse_catalog_item.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The basic data of a catalog article as the catalog dialog returns it.
struct WarehouseCatalogDraft
{
    QString type;
    QString name;  // trimmed
    QString code;  // trimmed; null when blank
    double quantity = 0;
    // The edited article's total when the dialog opened: the store changes the
    // total by quantity - shownQuantity. None for a new article.
    std::optional<double> shownQuantity;
    QString unit;
    QString status;
    QString notes; // trimmed; null when blank
};

// "REGISTRAR EN ALMACÉN" for a new article or "EDITAR ARTÍCULO" for an
// existing one: kind, name, code, registered quantity and unit (not for a
// vehicle, which always counts one "UND"), status and notes. "GUARDAR"
// closes it with a draft once name, a finite quantity of zero or more and
// unit are given; otherwise it stays open with the reason under the fields.
class WarehouseCatalogDialog : public FormDialog
{
    Q_OBJECT
public:
    WarehouseCatalogDialog(QWidget *anchor, const std::optional<WarehouseCatalogItem> &item);

    // The result once the dialog was accepted.
    const std::optional<WarehouseCatalogDraft> &draft() const { return m_draft; }

    QComboBox *typeBox() const { return m_type; }
    QComboBox *statusBox() const { return m_status; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *codeField() const { return m_code; }
    QLineEdit *quantityField() const { return m_quantity; }
    QLineEdit *unitField() const { return m_unit; }
    QPlainTextEdit *notesField() const { return m_notes; }
    QLabel *codeLabel() const { return m_codeLabel; }
    QWidget *quantityRow() const { return m_quantityRow; }

private:
    bool save();
    void typeChosen();

    QComboBox *m_type;
    QComboBox *m_status;
    QLineEdit *m_name;
    QLineEdit *m_code;
    QLineEdit *m_quantity;
    QLineEdit *m_unit;
    QPlainTextEdit *m_notes;
    QLabel *m_codeLabel;
    QWidget *m_quantityRow;
    std::optional<WarehouseCatalogDraft> m_draft;
    std::optional<double> m_shownQuantity;
    QString m_shownQuantityText;
};
