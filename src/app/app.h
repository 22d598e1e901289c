#pragma once

#include <QStringList>
#include <QWidget>

#if defined(VEKARO_APP_LIBRARY)
#define VEKARO_APP_EXPORT Q_DECL_EXPORT
#else
#define VEKARO_APP_EXPORT Q_DECL_IMPORT
#endif

// The root view of the application.
class VEKARO_APP_EXPORT VekaroApp : public QWidget
{
    Q_OBJECT
public:
    explicit VekaroApp(QWidget *parent = nullptr);
};

// Application entry: opens the store and builds the root view with the
// arguments the host passes (without the program name). Returns nullptr after
// telling the person why when the store cannot be opened.
VEKARO_APP_EXPORT QWidget *vekaroAppMain(const QStringList &arguments, QWidget *parent);
