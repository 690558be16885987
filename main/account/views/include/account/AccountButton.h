// The signed-in user's menu at the trailing end of the editor's top bar: a round avatar with the
// user's initial; its menu names the user and offers "Manage Account…" and "Sign Out". Empty
// (hidden) while nobody is signed in.
#pragma once

#include <QToolButton>

class QAction;

namespace kestrava::account {

class AccountStore;

class AccountButton : public QToolButton {
    Q_OBJECT
public:
    explicit AccountButton(AccountStore& account, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    AccountStore& m_account;
    QAction* const m_name;
    QAction* const m_email;
};

} // namespace kestrava::account
