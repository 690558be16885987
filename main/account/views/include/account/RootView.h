// The editor window's content: the editor for a signed-in user, the sign-in screen for everybody
// else. Each time a user is signed in (after a sign-out, or when the account changes) it runs the
// cloud library's reload once; a token refresh of the same user does not.
#pragma once

#include <QStackedWidget>
#include <QString>

#include <functional>

namespace kestrava::account {

class AccountStore;
class SignInView;

class RootView : public QStackedWidget {
    Q_OBJECT
public:
    // `editor` is the editor's main view (owned from now on); `reloadLibrary` starts the cloud
    // library's reload for the signed-in user.
    RootView(AccountStore& account, SignInView* signIn, QWidget* editor, std::function<void()> reloadLibrary,
             QWidget* parent = nullptr);

private:
    void refresh();

    AccountStore& m_account;
    SignInView* const m_signIn;
    QWidget* const m_editor;
    std::function<void()> m_reloadLibrary;
    std::optional<QString> m_shownUid; // the user the editor was last shown for
};

} // namespace kestrava::account
