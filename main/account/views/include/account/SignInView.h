// The full-window sign-in screen: a white form column on the left and, in windows at least 1000
// points wide, a dark showcase panel on the right. Always drawn light, whatever the system's
// colours. It holds no state: it shows AccountStore's state and message and calls its sign-in
// operations; the footer links open the maker's web site in the browser.
#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace kestrava::account {

class AccountStore;
class WebButton;

class SignInView : public QWidget {
    Q_OBJECT
public:
    // `logo` and `showcase` are the application's pictures; a null one is left out.
    SignInView(AccountStore& account, QPixmap logo = {}, QPixmap showcase = {}, QWidget* parent = nullptr);

    // The form column's width for a window `width` points wide.
    static int formWidth(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    AccountStore& m_account;
    QWidget* const m_form;
    QWidget* const m_showcase;
    QLabel* const m_title;
    QLabel* const m_subtitle;
    QLabel* const m_message;
    QStackedWidget* const m_actions;
};

} // namespace kestrava::account
