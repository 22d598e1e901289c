#pragma once

#include "models/app_user.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// The page a user with a temporary password must pass: a new password typed
// twice, then the user's shell in place of every page.
class ChangePasswordPage : public QWidget
{
    Q_OBJECT
public:
    explicit ChangePasswordPage(const AppUser &user, QWidget *parent = nullptr);

    QString errorText() const;
    bool isSaving() const { return m_saving; }

public slots:
    void save();

private:
    void showError(const QString &message);

    AppUser m_user;
    QLineEdit *m_password;
    QLineEdit *m_confirm;
    QLabel *m_error;
    QPushButton *m_saveButton;
    bool m_saving = false;
};
