#include "account/SignInView.h"

#include "SignInWidgets.h"
#include "account/AccountStore.h"
#include "kestrava/net/UrlSession.h"
#include "uikit/Label.h"
#include "uikit/Points.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace kestrava::account {

namespace {

enum ActionPage { CheckingPage, SigningInPage, SignedOutPage };

// The dark picture panel beside the form in wide windows.
class ShowcasePanel : public QWidget {
public:
    ShowcasePanel(QPixmap picture, QWidget* parent) : QWidget(parent), m_picture(std::move(picture)) {
        setObjectName(QStringLiteral("showcase"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(points(56), points(56), points(56), points(56));
        layout->setSpacing(0);
        layout->addStretch();
        const QFont font = systemFont(26, QFont::DemiBold);
        auto* first = makeLabel(QStringLiteral("headline"), font, Qt::white, this);
        first->setText(QStringLiteral("Photoreal product images, on your computer."));
        QColor faded(Qt::white);
        faded.setAlphaF(0.6);
        auto* second = makeLabel(QStringLiteral("headlineDetail"), font, faded, this);
        second->setText(QStringLiteral("Path-traced renders of every product and variant."));
        for (QLabel* label : {first, second}) {
            label->setWordWrap(true);
            layout->addWidget(label);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF area = rect();
        painter.fillRect(area, Web::slate950());
        if (!m_picture.isNull()) {
            // Scaled to fill, centred and clipped.
            const QSizeF size = m_picture.size().scaled(area.size().toSize(), Qt::KeepAspectRatioByExpanding);
            painter.drawPixmap(QRectF(area.center() - QPointF(size.width(), size.height()) / 2, size), m_picture,
                               m_picture.rect());
        }
        QLinearGradient diagonal(area.topLeft(), area.bottomRight());
        diagonal.setColorAt(0.0, QColor::fromRgbF(0.388f, 0.4f, 0.945f, 0.25f));
        diagonal.setColorAt(0.5, QColor::fromRgbF(0.192f, 0.18f, 0.506f, 0.2f));
        QColor slate = Web::slate950();
        slate.setAlphaF(0.4f);
        diagonal.setColorAt(1.0, slate);
        painter.fillRect(area, diagonal);
        const qreal shadeHeight = points(520);
        const QRectF shade(area.left(), area.bottom() - shadeHeight, area.width(), shadeHeight);
        QLinearGradient bottom(shade.topLeft(), shade.bottomLeft());
        bottom.setColorAt(0.0, Qt::transparent);
        slate.setAlphaF(0.85f);
        bottom.setColorAt(0.5, slate);
        bottom.setColorAt(1.0, Web::slate950());
        painter.fillRect(shade, bottom);
    }

private:
    QPixmap m_picture;
};

} // namespace

int SignInView::formWidth(int width) { return width < 1000 ? width : int(std::lround(width * 0.45)); }

SignInView::SignInView(AccountStore& account, QPixmap logo, QPixmap showcase, QWidget* parent)
    : QWidget(parent),
      m_account(account),
      m_form(new QWidget(this)),
      m_showcase(new ShowcasePanel(showcase, this)),
      m_title(makeLabel(QStringLiteral("title"), systemFont(28, QFont::DemiBold), Web::gray900(), m_form)),
      m_subtitle(makeLabel(QStringLiteral("subtitle"), systemFont(13.5), Web::gray500(), m_form)),
      m_message(makeLabel(QStringLiteral("message"), systemFont(13), Web::red700(), m_form)),
      m_actions(new QStackedWidget(m_form)) {
    setObjectName(QStringLiteral("signInView"));
    m_form->setObjectName(QStringLiteral("form"));
    m_form->setAutoFillBackground(true);
    QPalette light = m_form->palette();
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Web::gray900());
    m_form->setPalette(light);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_form);
    row->addWidget(m_showcase);

    auto* column = new QVBoxLayout(m_form);
    column->setContentsMargins(points(56), points(36), points(56), points(36));
    column->setSpacing(0);
    column->addSpacing(points(28));
    if (!logo.isNull()) {
        auto* image = new QLabel(m_form);
        image->setObjectName(QStringLiteral("logo"));
        image->setPixmap(logo.scaledToHeight(points(32), Qt::SmoothTransformation));
        column->addWidget(image, 0, Qt::AlignLeft);
    }
    column->addStretch();

    // The central block: at most 384 points wide, centred in the column.
    auto* block = new QWidget(m_form);
    block->setMaximumWidth(points(384));
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(0);
    QFont titleFont = m_title->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    m_title->setFont(titleFont);
    m_title->setParent(block);
    blockLayout->addWidget(m_title);
    blockLayout->addSpacing(points(10));
    m_subtitle->setParent(block);
    m_subtitle->setWordWrap(true);
    blockLayout->addWidget(m_subtitle);
    blockLayout->addSpacing(points(36));

    m_message->setParent(block);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(points(12), points(9), points(12), points(9));
    m_message->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: %2px; color: %3; }")
                                 .arg(Web::red50().name(), QString::number(points(8)), Web::red700().name()));
    blockLayout->addWidget(m_message);
    blockLayout->addSpacing(points(18));

    // Checking: a spinner and "Checking your session…".
    auto* checking = new QWidget(block);
    auto* checkingRow = new QHBoxLayout(checking);
    checkingRow->setContentsMargins(0, 0, 0, 0);
    checkingRow->setSpacing(points(10));
    checkingRow->addWidget(new Spinner(Web::gray500(), checking));
    auto* checkingText = makeLabel(QStringLiteral("checkingText"), systemFont(13.5), Web::gray500(), checking);
    checkingText->setText(QStringLiteral("Checking your session…"));
    checkingRow->addWidget(checkingText);
    checkingRow->addStretch();

    // Signing in: the busy button and "Cancel".
    auto* signingIn = new QWidget(block);
    auto* signingInColumn = new QVBoxLayout(signingIn);
    signingInColumn->setContentsMargins(0, 0, 0, 0);
    signingInColumn->setSpacing(points(18));
    auto* busy = new WebButton(QStringLiteral("Continue in your browser…"), true, signingIn);
    busy->setObjectName(QStringLiteral("continueButton"));
    signingInColumn->addWidget(busy);
    auto* cancel = new LinkText(QStringLiteral("Cancel"), Web::gray500(), signingIn);
    cancel->setObjectName(QStringLiteral("cancelLink"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_account.cancelSignIn(); });
    signingInColumn->addWidget(cancel, 0, Qt::AlignHCenter);

    // Signed out: "Sign in with Kestrava", then "New to Kestrava?" with "Create an account".
    auto* signedOut = new QWidget(block);
    auto* signedOutColumn = new QVBoxLayout(signedOut);
    signedOutColumn->setContentsMargins(0, 0, 0, 0);
    signedOutColumn->setSpacing(points(18));
    auto* signIn = new WebButton(QStringLiteral("Sign in with Kestrava"), false, signedOut);
    signIn->setObjectName(QStringLiteral("signInButton"));
    connect(signIn, &QAbstractButton::clicked, this, [this] { m_account.signIn(); });
    signedOutColumn->addWidget(signIn);
    auto* newRow = new QHBoxLayout;
    newRow->setSpacing(points(4));
    newRow->addStretch();
    auto* newText = makeLabel(QStringLiteral("newText"), systemFont(13.5), Web::gray500(), signedOut);
    newText->setText(QStringLiteral("New to Kestrava?"));
    newRow->addWidget(newText);
    auto* create = new LinkText(QStringLiteral("Create an account"), Web::indigo600(), signedOut);
    create->setObjectName(QStringLiteral("createAccountLink"));
    connect(create, &QAbstractButton::clicked, this, [this] { m_account.openSignUp(); });
    newRow->addWidget(create);
    newRow->addStretch();
    signedOutColumn->addLayout(newRow);

    m_actions->insertWidget(CheckingPage, checking);
    m_actions->insertWidget(SigningInPage, signingIn);
    m_actions->insertWidget(SignedOutPage, signedOut);
    m_actions->setParent(block);
    blockLayout->addWidget(m_actions);
    column->addWidget(block, 0, Qt::AlignHCenter);
    column->addStretch();

    // Footer: "By signing in you agree to the Terms and Privacy Policy".
    auto* footer = new QHBoxLayout;
    footer->setSpacing(points(4));
    footer->addStretch();
    const auto footerText = [this](const QString& text) {
        auto* label = makeLabel(QString(), systemFont(11.5), Web::gray500(), m_form);
        label->setText(text);
        return label;
    };
    const auto footerLink = [this](const QString& objectName, const QString& text, const QString& fragment) {
        auto* link = new LinkText(text, Web::gray900(), m_form, 11.5);
        link->setObjectName(objectName);
        connect(link, &QAbstractButton::clicked, this, [this, fragment] {
            QUrl page = net::appendPath(m_account.endpoints().makerSite, QStringLiteral("trust-center.html"));
            page.setFragment(fragment);
            if (m_account.endpoints().openUrl) m_account.endpoints().openUrl(page);
        });
        return link;
    };
    footer->addWidget(footerText(QStringLiteral("By signing in you agree to the")));
    footer->addWidget(footerLink(QStringLiteral("termsLink"), QStringLiteral("Terms"), QStringLiteral("tos")));
    footer->addWidget(footerText(QStringLiteral("and")));
    footer->addWidget(
        footerLink(QStringLiteral("privacyLink"), QStringLiteral("Privacy Policy"), QStringLiteral("privacy")));
    footer->addStretch();
    column->addLayout(footer);

    connect(&m_account, &AccountStore::stateChanged, this, &SignInView::refresh);
    connect(&m_account, &AccountStore::messageChanged, this, &SignInView::refresh);
    refresh();
}

void SignInView::refresh() {
    const AccountStore::State state = m_account.state();
    m_title->setText(state == AccountStore::State::Checking ? QStringLiteral("Welcome back")
                                                            : QStringLiteral("Sign in to Kestrava Studio"));
    switch (state) {
    case AccountStore::State::Checking:
        m_subtitle->setText(QStringLiteral("Restoring your Kestrava session."));
        m_actions->setCurrentIndex(CheckingPage);
        break;
    case AccountStore::State::SigningIn:
        m_subtitle->setText(QStringLiteral("Finish signing in in the browser window. Use any way you sign in to "
                                           "Kestrava: email, an email link, Google or Microsoft."));
        m_actions->setCurrentIndex(SigningInPage);
        break;
    default: {
        const QString host = m_account.webBase().host();
        m_subtitle->setText(QStringLiteral("Kestrava Studio uses your Kestrava account. Signing in opens %1 in a "
                                           "browser window.")
                                .arg(host.isEmpty() ? QStringLiteral("Kestrava") : host));
        m_actions->setCurrentIndex(SignedOutPage);
        break;
    }
    }
    m_message->setText(m_account.messageText());
    m_message->setVisible(m_account.message().has_value());
}

void SignInView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int width = event->size().width();
    const int form = formWidth(width);
    m_form->setFixedWidth(form);
    m_showcase->setVisible(width >= 1000);
    if (width >= 1000) m_showcase->setFixedWidth(width - form);
}

} // namespace kestrava::account
