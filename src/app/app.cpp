#include "app.h"

#include "data/instance_lock.h"
#include "data/local_database.h"
#include "screens/login/login_page.h"
#include "screens/navigation_stack.h"
#include "screens/shell/shell_common.h"
#include "screens/sync/sync_registration.h"
#include "screens/chat/chat_registration.h"
#include "services/app_startup_io.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/theme.h"
#include "screens/workorders/work_order_notifications_source.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

VekaroApp::VekaroApp(QWidget *parent)
    : QWidget(parent)
    , m_navigation(new NavigationStack(this))
{
    setObjectName(QStringLiteral("vekaroApp"));
    setWindowTitle(QStringLiteral("VEKARO"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigation);
    m_navigation->push(new LoginPage);
}

QWidget *vekaroAppMain(const QStringList &arguments, QWidget *parent)
{
    Q_UNUSED(arguments);
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        theme::apply(*application);
        // The toolkit's own Spanish texts for its standard dialogs and menus.
        auto *translator = new QTranslator(application);
        if (translator->load(QLocale(QLocale::Spanish, QLocale::Colombia), QStringLiteral("qtbase"),
                             QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            application->installTranslator(translator);
        else
            delete translator;
    }
    OperationNotificationsSource::setDefaultSource(
        std::make_shared<WorkOrderNotificationsSource>());
    shellCommon::registerNotificationsButton([](const AppUser &user, QWidget *parent) -> QWidget * {
        return new OperationNotificationsButton(user, nullptr, parent);
    });

    // A second start on the same data folder ends here, before the store opens.
    if (!InstanceLock::holdForProcess(LocalDatabase::dataDirectory())) {
        QMessageBox::warning(parent, QStringLiteral("vekaro"), InstanceLock::alreadyOpenMessage());
        return nullptr;
    }
    registerSyncScreensAndServices();
    registerChatScreensAndServices();
    QCoro::waitFor(configurePlatformBeforeDatabase());
    try {
        LocalDatabase::instance().initialize();
    } catch (const std::exception &error) {
        QMessageBox::critical(parent, QStringLiteral("vekaro"),
                              QStringLiteral("No se pudo abrir la base local: %1")
                                  .arg(QString::fromUtf8(error.what())));
        return nullptr;
    }
    QCoro::waitFor(configurePlatformAfterDatabase());

    auto *root = new VekaroApp(parent);
    // Runs once the event loop turns, after the host has shown the root view.
    QTimer::singleShot(0, root, [] { startPlatformBackgroundServices(); });
    return root;
}
