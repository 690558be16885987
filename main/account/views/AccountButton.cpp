#include "account/AccountButton.h"

#include "account/AccountStore.h"
#include "kestrava/net/UrlSession.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QMenu>
#include <QPainter>

namespace kestrava::account {

AccountButton::AccountButton(AccountStore& account, QWidget* parent)
    : QToolButton(parent), m_account(account), m_name(new QAction(this)), m_email(new QAction(this)) {
    setObjectName(QStringLiteral("accountButton"));
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);

    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("accountMenu"));
    m_name->setObjectName(QStringLiteral("accountName"));
    m_email->setObjectName(QStringLiteral("accountEmail"));
    for (QAction* line : {m_name, m_email}) {
        line->setEnabled(false); // plain text lines
        menu->addAction(line);
    }
    menu->addSeparator();
    QAction* manage = menu->addAction(QStringLiteral("Manage Account…"));
    manage->setObjectName(QStringLiteral("manageAccount"));
    connect(manage, &QAction::triggered, this, [this] {
        if (m_account.endpoints().openUrl)
            m_account.endpoints().openUrl(net::appendPath(m_account.webBase(), QStringLiteral("profile")));
    });
    QAction* signOut = menu->addAction(QStringLiteral("Sign Out"));
    signOut->setObjectName(QStringLiteral("signOut"));
    connect(signOut, &QAction::triggered, this, [this] { m_account.signOut(); });
    setMenu(menu);

    connect(&m_account, &AccountStore::stateChanged, this, &AccountButton::refresh);
    refresh();
}

void AccountButton::refresh() {
    const std::optional<Account> account = m_account.account();
    setVisible(account.has_value());
    if (!account) return;
    m_name->setText(account->displayName());
    m_email->setText(account->email);
    m_email->setVisible(account->name && !account->name->isEmpty());
    setText(account->initial());
    setToolTip(account->email);
    update();
}

QSize AccountButton::sizeHint() const { return {points(26), points(26)}; }

void AccountButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = points(26);
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accent());
    painter.drawEllipse(circle);
    painter.setPen(Qt::white);
    painter.setFont(systemFont(12, QFont::DemiBold));
    painter.drawText(circle, Qt::AlignCenter, text());
}

} // namespace kestrava::account
