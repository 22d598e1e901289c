#pragma once

// The small dialogs of the warehouse catalog pages: stock received, tool units
// taken out, equipment types, and the read-only views (field, checklist,
// observation).

#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

// "AGREGAR EXISTENCIA": quantity received, invoice photo and a note.
class StockDialog : public FormDialog
{
    Q_OBJECT
public:
    StockDialog(QWidget *anchor, const QString &itemName);

    double quantity() const { return m_quantity; }
    QString invoicePath() const { return m_invoice; }
    // Trimmed; null when blank.
    QString notes() const;

    QLineEdit *quantityField() const { return m_quantityField; }
    QPushButton *invoiceButton() const { return m_invoiceButton; }
    QPlainTextEdit *notesField() const { return m_notes; }

    void pickInvoice();

private:
    QLineEdit *m_quantityField;
    QPushButton *m_invoiceButton;
    QPlainTextEdit *m_notes;
    QString m_invoice;
    double m_quantity = 0;
};

// "ELIMINAR CANTIDAD · <name>": how many tool units leave the warehouse.
class RemoveQuantityDialog : public FormDialog
{
    Q_OBJECT
public:
    RemoveQuantityDialog(QWidget *anchor, const QString &itemName, double inWarehouse);

    double quantity() const { return m_quantity; }
    QLineEdit *quantityField() const { return m_field; }

private:
    QLineEdit *m_field;
    double m_quantity = 0;
};

// A title, content and "CERRAR"; a tap outside closes it too.
class CatalogInfoDialog : public OverlayDialog
{
    Q_OBJECT
public:
    CatalogInfoDialog(QWidget *anchor, const QString &title, const QString &objectName);
    QVBoxLayout *body() const { return m_body; }

private:
    QVBoxLayout *m_body;
};

// "TIPOS DE EQUIPO": the branch's equipment types, added and deleted at once.
class EquipmentTypesDialog : public OverlayDialog
{
    Q_OBJECT
public:
    EquipmentTypesDialog(QWidget *anchor, const QString &branchId);

    QLineEdit *nameField() const { return m_name; }
    void addType();
    void deleteType(const QString &typeId);
    // Reads the types again and redraws the list.
    void refresh();

private:
    QString m_branchId;
    bool m_mayDelete = false;
    QLineEdit *m_name;
    QWidget *m_list;
    QVBoxLayout *m_rows;
};
