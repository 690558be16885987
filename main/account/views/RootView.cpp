#include "account/RootView.h"

#include "account/AccountStore.h"
#include "account/SignInView.h"

namespace kestrava::account {

RootView::RootView(AccountStore& account, SignInView* signIn, QWidget* editor, std::function<void()> reloadLibrary,
                   QWidget* parent)
    : QStackedWidget(parent),
      m_account(account),
      m_signIn(signIn),
      m_editor(editor),
      m_reloadLibrary(std::move(reloadLibrary)) {
    setObjectName(QStringLiteral("rootView"));
    addWidget(m_signIn);
    addWidget(m_editor);
    connect(&m_account, &AccountStore::stateChanged, this, &RootView::refresh);
    refresh();
}

void RootView::refresh() {
    const std::optional<Account> account = m_account.account();
    if (!account) {
        m_shownUid.reset();
        setCurrentWidget(m_signIn);
        return;
    }
    setCurrentWidget(m_editor);
    if (m_shownUid != account->uid) {
        m_shownUid = account->uid;
        if (m_reloadLibrary) m_reloadLibrary();
    }
}

} // namespace kestrava::account
