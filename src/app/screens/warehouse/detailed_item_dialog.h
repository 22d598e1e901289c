#pragma once

#include "data/sqlite.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

// The checklist of an equipment item as stored: a JSON array whose elements
// are taken as text, trimmed and upper-cased, empty ones dropped; anything
// else reads as an empty list.
QStringList decodeChecklist(const QVariant &stored);

// "ELEMENTOS DEL CHECK LIST": edits a copy of an equipment checklist.
class ChecklistEditorDialog : public OverlayDialog
{
    Q_OBJECT
public:
    ChecklistEditorDialog(QWidget *anchor, const QStringList &entries);

    QStringList entries() const { return m_entries; }
    QLineEdit *entryField() const { return m_entry; }
    void addEntry();
    void removeEntry(int index);

private:
    void redraw();

    QStringList m_entries;
    QLineEdit *m_entry;
    QVBoxLayout *m_rows;
};

// The form of a catalog item of one kind (SUPPLY, TOOL, EQUIPMENT, VEHICLE):
// new when the row is empty, else the row's values. Accepted either with the
// item's values (draft()) or with the deletion asked for (answeredDelete()).
class DetailedItemDialog : public FormDialog
{
    Q_OBJECT
public:
    DetailedItemDialog(QWidget *anchor, const QString &type, const Row &item,
                       const QStringList &equipmentTypes);

    bool answeredDelete() const { return m_delete; }
    WarehouseItemInput draft() const { return m_draft; }
    QStringList photoPaths() const { return m_photos; }
    QStringList checklist() const { return m_checklist; }

    // The dialog's attachments, as its buttons run them.
    void pickTechnicalSheet();
    void pickSafetySheet();
    void pickPhotos();
    void takePhoto();
    void pickSoatExpiry();
    void pickInspectionExpiry();
    void editChecklist();

    // "AGREGAR FECHA DE VENCIMIENTO" or "VENCE DD/MM/YYYY".
    static QString dateLabel(const QString &value);

private:
    QLineEdit *lineField(const QString &name, const QString &text);
    QPlainTextEdit *areaField(const QString &name, const QString &text);
    QComboBox *choiceField(const QString &name, const QList<std::pair<QString, QString>> &options,
                           const QString &current);
    QString pickPdf();
    void pickExpiry(QString &value, QPushButton *button);
    void refreshLabels();
    bool save();

    QString m_kind;
    bool m_editing;
    bool m_delete = false;
    WarehouseItemInput m_draft;
    // The stored total of an edited item and the text its field opened with.
    std::optional<double> m_shownQuantity;
    QString m_shownQuantityText;

    QString m_unit, m_status, m_powerType, m_vehicleClass, m_groupName, m_code, m_assignedTo;
    QString m_technicalSheet, m_safetySheet, m_soatExpiry, m_inspectionExpiry;
    QStringList m_photos;
    QStringList m_checklist;

    QLineEdit *m_name = nullptr;
    QLineEdit *m_plate = nullptr;
    QLineEdit *m_quantity = nullptr;
    QLineEdit *m_safetyStock = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QPlainTextEdit *m_observations = nullptr;
    QLineEdit *m_brand = nullptr;
    QLineEdit *m_serial = nullptr;
    QLineEdit *m_supplier = nullptr;
    QLineEdit *m_groupText = nullptr;
    QLineEdit *m_make = nullptr;
    QLineEdit *m_model = nullptr;
    QLineEdit *m_vehicleType = nullptr;
    QPushButton *m_technicalButton = nullptr;
    QPushButton *m_safetyButton = nullptr;
    QPushButton *m_soatDate = nullptr;
    QPushButton *m_inspectionDate = nullptr;
    QPushButton *m_photosButton = nullptr;
    QPushButton *m_cameraButton = nullptr;
    QLabel *m_checklistCount = nullptr;
};
