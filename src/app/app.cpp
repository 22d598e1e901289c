#include "app.h"

#include "data/local_database.h"
#include "widgets/theme.h"

#include <QApplication>

#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

VekaroApp::VekaroApp(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vekaroApp"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("VEKARO"), this);
    title->setObjectName(QStringLiteral("appTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
}

QWidget *vekaroAppMain(const QStringList &arguments, QWidget *parent)
{
    Q_UNUSED(arguments);
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        theme::apply(*application);
    try {
        LocalDatabase::instance().initialize();
    } catch (const std::exception &error) {
        QMessageBox::critical(parent, QStringLiteral("vekaro"),
                              QStringLiteral("No se pudo abrir la base local: %1")
                                  .arg(QString::fromUtf8(error.what())));
        return nullptr;
    }
    return new VekaroApp(parent);
}
