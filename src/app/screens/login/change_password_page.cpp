/*
 * Makes the user choose a new password and then opens the user's shell in place of the pages shown
 * so far. The constructor lays out a title bar and a scrolling card, and leads both Return in the
 * second field and the button to save(). save() compares the fields, stores the password through
 * the local database, reads the user again and passes the fresh record to the database and to the
 * routing. Refusals and failures end in one label through showError(), and m_saving keeps a second
 * save from starting while one runs.
 */
#include "screens/login/change_password_page.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "screens/login/user_routing.h"
#include "screens/navigation_stack.h"
#include "widgets/icons.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

ChangePasswordPage::ChangePasswordPage(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_password(new QLineEdit)
    , m_confirm(new QLineEdit)
    , m_error(new QLabel)
    , m_saveButton(new QPushButton(QStringLiteral("GUARDAR Y CONTINUAR")))
{
    setObjectName(QStringLiteral("changePasswordPage"));
    setAttribute(Qt::WA_StyledBackground);
    setProperty("page", true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar: title only; there is nothing below this page to go back to.
    auto *appBar = new QFrame(this);
    appBar->setObjectName(QStringLiteral("appBar"));
    appBar->setAttribute(Qt::WA_StyledBackground);
    appBar->setStyleSheet(QStringLiteral("QFrame#appBar { background: #FFFEFA; border-bottom: 1px solid #D5E3EF; }"));
    auto *barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(20, 14, 20, 14);
    auto *title = new QLabel(QStringLiteral("PRIMER INGRESO"), appBar);
    title->setObjectName(QStringLiteral("appBarTitle"));
    title->setProperty("role", QStringLiteral("title"));
    barLayout->addWidget(title);
    layout->addWidget(appBar);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("changePasswordScroll"));
    // The canvas follows the size of the viewport, so the stretches around the card can center it;
    // a card taller than the window scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *canvas = new QWidget;
    canvas->setProperty("page", true);
    canvas->setAttribute(Qt::WA_StyledBackground);
    auto *canvasLayout = new QVBoxLayout(canvas);
    canvasLayout->setContentsMargins(20, 24, 20, 24);
    canvasLayout->addStretch(1);

    auto *card = new QFrame(canvas);
    card->setObjectName(QStringLiteral("changePasswordCard"));
    card->setProperty("card", true);
    card->setMaximumWidth(560);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(26, 26, 26, 26);
    cardLayout->setSpacing(14);

    auto *icon = new QLabel(card);
    icon->setPixmap(icons::pixmap(QStringLiteral("password"), 54, QColor(0x8F, 0xB8, 0xDE)));
    icon->setAlignment(Qt::AlignCenter);
    cardLayout->addWidget(icon);

    auto *heading = new QLabel(QStringLiteral("CAMBIA TU CONTRASEÑA"), card);
    heading->setProperty("role", QStringLiteral("headline"));
    heading->setAlignment(Qt::AlignCenter);
    cardLayout->addWidget(heading);

    auto *text = new QLabel(QStringLiteral("TU ACCESO INICIAL USA LA CÉDULA COMO CONTRASEÑA. DEBES "
                                           "CREAR UNA CONTRASEÑA NUEVA ANTES DE CONTINUAR."),
                            card);
    text->setProperty("role", QStringLiteral("muted"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    cardLayout->addWidget(text);

    m_password->setObjectName(QStringLiteral("newPasswordField"));
    m_password->setPlaceholderText(QStringLiteral("NUEVA CONTRASEÑA"));
    m_password->setEchoMode(QLineEdit::Password);
    m_confirm->setObjectName(QStringLiteral("confirmPasswordField"));
    m_confirm->setPlaceholderText(QStringLiteral("CONFIRMAR CONTRASEÑA"));
    m_confirm->setEchoMode(QLineEdit::Password);
    // The fields were created before the card existed, so the card becomes their parent and owner
    // only here.
    for (QLineEdit *field : {m_password, m_confirm}) {
        field->setParent(card);
        field->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    }
    auto *newLabel = new QLabel(QStringLiteral("NUEVA CONTRASEÑA"), card);
    cardLayout->addWidget(newLabel);
    cardLayout->addWidget(m_password);
    auto *confirmLabel = new QLabel(QStringLiteral("CONFIRMAR CONTRASEÑA"), card);
    cardLayout->addWidget(confirmLabel);
    cardLayout->addWidget(m_confirm);

    m_error->setParent(card);
    m_error->setObjectName(QStringLiteral("errorLabel"));
    m_error->setStyleSheet(QStringLiteral("color: #BA1A1A; font-weight: 600;"));
    m_error->setWordWrap(true);
    m_error->hide();
    cardLayout->addWidget(m_error);

    m_saveButton->setParent(card);
    m_saveButton->setObjectName(QStringLiteral("savePasswordButton"));
    m_saveButton->setProperty("variant", QStringLiteral("filled"));
    m_saveButton->setMinimumHeight(48);
    cardLayout->addWidget(m_saveButton);

    // Each side stretch counts 1 against the card's 100, so the card fills the row up to its
    // maximum of 560 px and the sides share the rest: a row of 1000 px leaves about 220 on each
    // side.
    auto *centered = new QHBoxLayout;
    centered->addStretch(1);
    centered->addWidget(card, 100);
    centered->addStretch(1);
    canvasLayout->addLayout(centered);
    canvasLayout->addStretch(1);
    scroll->setWidget(canvas);
    layout->addWidget(scroll, 1);

    // Return in the first field only moves the focus on. setFocus() has two overloads, and the
    // empty argument list picks the one a signal without arguments can call.
    connect(m_password, &QLineEdit::returnPressed, m_confirm, qOverload<>(&QWidget::setFocus));
    connect(m_confirm, &QLineEdit::returnPressed, this, &ChangePasswordPage::save);
    connect(m_saveButton, &QPushButton::clicked, this, &ChangePasswordPage::save);
}

QString ChangePasswordPage::errorText() const
{
    // isHidden() reads the label's own flag, so the message is reported even while the page itself
    // is not on screen; isVisible() would be false then.
    return m_error->isHidden() ? QString() : m_error->text();
}

void ChangePasswordPage::showError(const QString &message)
{
    m_error->setText(message);
    // An empty message takes the label out of the layout.
    m_error->setVisible(!message.isEmpty());
}

void ChangePasswordPage::save()
{
    if (m_saving)
        return;
    const QString password = m_password->text();
    // The text counts as typed, spaces included: "abc12" is refused with 5 characters, "abc123"
    // passes with 6. Two short entries that also differ get the message about the length, because
    // this test comes first.
    if (password.size() < 6) {
        showError(QStringLiteral("La nueva contraseña debe tener al menos 6 caracteres."));
        return;
    }
    if (m_confirm->text() != password) {
        showError(QStringLiteral("Las contraseñas no coinciden."));
        return;
    }
    // Only the catch below undoes these two lines; after a success the page is replaced and the
    // form stays locked.
    m_saving = true;
    m_saveButton->setEnabled(false);

    LocalDatabase &db = LocalDatabase::instance();
    try {
        db.auth().changePassword(password, m_user.id);
        // m_user was copied before the change, so the stored record is read again for the session
        // and the routing. A user who is no longer active becomes an exception and takes the same
        // way out as a failing store.
        std::optional<AppUser> user = db.auth().getActiveUserById(m_user.id);
        if (!user)
            throw std::runtime_error("user no longer active");
        // Set before the shell is built, so that code asking for the current user during its
        // construction gets the fresh record.
        db.setCurrentUser(*user);
        NavigationStack *stack = NavigationStack::of(this);
        if (!stack)
            throw std::runtime_error("no navigation stack");
        stack->replaceAll(shellForUser(*user));
    } catch (const std::exception &) {
        // Whichever step threw, the user sees the same message and can try again with the fields
        // as they are.
        m_saving = false;
        m_saveButton->setEnabled(true);
        showError(QStringLiteral("No se pudo cambiar la contraseña."));
    }
}
