/*
 * Shows where the local engine's installation stands and, when it is missing or has failed, offers
 * the download. A state change from the engine clears the layout and builds the widgets for the
 * new state, while the other triggers only refresh the parts that depend on free disk space. The
 * consent is kept in m_agreed, outside the widgets, so it survives a rebuild. Download goes
 * through the assistant model, whereas Cancel goes straight to the engine.
 */
#include "InstallCard.h"

#include "ViewStyle.h"
#include "ai/AIEngine.h"
#include "assistant/AssistantModel.h"
#include "kestrava/net/Endpoints.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrava {

namespace {

using Case = ai::AIEngine::State::Case;

// Room left on the disk beyond the download itself.
constexpr double kSpareGB = 2;

} // namespace

QString pictureTime(double seconds) {
    // Rounds to the nearest minute with halves going up: 90 seconds gives 2, while 20 seconds
    // rounds to 0 and is raised to 1.
    return QStringLiteral("about %1 min").arg(std::max<qint64>(std::llround(seconds / 60), 1));
}

// The default disk reader has to be set before rebuild runs, because an offer calls it at once. A
// replacement assigned after construction therefore shows only from the next refresh on.
InstallCard::InstallCard(AssistantModel* assistant, ai::AIEngine* engine, QWidget* parent)
    : QWidget(parent), freeDiskGB([] { return ai::AIEngine::freeDiskGB(); }), m_assistant(assistant), m_engine(engine) {
    setObjectName(QStringLiteral("installCard"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(points(10), points(10), points(10), points(10));
    m_layout->setSpacing(points(8));
    connect(engine, &ai::AIEngine::stateChanged, this, &InstallCard::rebuild);
    // These signals do not alter the engine's state, so the numbers are updated in place and the
    // widgets, including the tick box, stay as they are.
    for (auto changed : {&AssistantModel::thinkingChanged, &AssistantModel::picturesChanged})
        connect(assistant, changed, this, &InstallCard::refreshFreeSpace);
    rebuild();
}

void InstallCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshFreeSpace();
}

void InstallCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // This event comes both when the window gains and when it loses activation; only the gain is
    // of interest.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refreshFreeSpace();
}

void InstallCard::refreshFreeSpace() {
    // m_size stands for all three offer pointers. They are reset together in rebuild and set
    // together in addOffer, so checking one is enough.
    if (!m_size) return;
    const double download = ai::AIEngine::downloadGB;
    // Read once, so that the text, the button and the note all follow from the same figure.
    const double free = freeDiskGB();
    // The spare room comes on top of the download: a 10 GB download would need 12 GB free. The
    // exact figure is compared, not the rounded one on display.
    const bool roomy = free >= download + kSpareGB;
    m_size->setText(QString::asprintf("%.1f GB \u00B7 %.0f GB free", download, free));
    // Download needs both the consent and the room, so this line runs after a change to either.
    m_download->setEnabled(m_agreed && roomy);
    m_diskNote->setVisible(!roomy);
}

void InstallCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Moving the edge in by half a pixel puts the one pixel outline on pixel centres and keeps it
    // wholly inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), points(9), points(9));
    painter.fillPath(path, QColor::fromRgbF(0.15f, 0.19f, 0.29f));
    painter.strokePath(path, QPen(QColor::fromRgbF(0.28f, 0.31f, 0.42f), 1));
}

void InstallCard::rebuild() {
    clearLayout(m_layout);
    // The pointers are dropped along with the cleared widgets. States that make no offer leave
    // them null, which turns refreshFreeSpace into a no-op there.
    m_size = nullptr;
    m_download = nullptr;
    m_diskNote = nullptr;
    const ai::AIEngine::State& state = m_engine->state();
    switch (state.kind) {
    case Case::unavailable:
        m_layout->addWidget(paragraph(state.reason, systemFont(12), Qt::white, this));
        break;
    case Case::ready: {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(this);
        icon->setPixmap(Icons::tinted(QStringLiteral("checkmark.circle.fill"), 12, systemGreen()));
        row->addWidget(icon);
        QLabel* done =
            textLabel(QStringLiteral("Set up. It works offline from now on."), systemFont(12), systemGreen(), this);
        done->setObjectName(QStringLiteral("installReady"));
        row->addWidget(done, 1);
        m_layout->addLayout(row);
        break;
    }
    case Case::installing: {
        QLabel* step = textLabel(state.step, systemFont(12.5, QFont::DemiBold), Qt::white, this);
        step->setObjectName(QStringLiteral("installStep"));
        m_layout->addWidget(step);
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("installProgress"));
        bar->setRange(0, 1000);
        // The bar takes whole numbers, so the fraction is scaled to thousandths for smoother
        // movement: 0.4567 becomes 457.
        bar->setValue(int(std::round(state.fraction * 1000)));
        bar->setTextVisible(false);
        bar->setFixedHeight(points(6));
        // The second marker appears twice and one arg call fills both, so the track and the filled
        // part get the same corner radius.
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: %2px; }"
                                          "QProgressBar::chunk { background: %3; border-radius: %2px; }")
                               .arg(grey(0.3).name())
                               .arg(points(3))
                               .arg(systemPurple().name()));
        m_layout->addWidget(bar);
        m_layout->addWidget(textLabel(state.detail, systemFont(11), Theme::dim(), this));
        m_layout->addWidget(paragraph(QStringLiteral("You can close this panel and keep working. Your request starts "
                                                     "when it's done."),
                                      systemFont(11), Theme::dim(), this));
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QStringLiteral("installCancel"));
        cancel->setFont(systemFont(11));
        // The click changes nothing on the card itself; the card is redrawn when the engine
        // reports its next state.
        connect(cancel, &QPushButton::clicked, m_engine, &ai::AIEngine::cancelInstall);
        auto* row = new QHBoxLayout;
        row->addWidget(cancel);
        row->addStretch();
        m_layout->addLayout(row);
        break;
    }
    case Case::notInstalled:
        // The empty braces make a null string, which addOffer takes to mean that no earlier try
        // failed.
        addOffer({});
        break;
    case Case::failed:
        addOffer(state.message);
        break;
    }
}

// Serves both the first offer and the retry after a failure, which differ only in the failure
// line. It appends to m_layout, so rebuild has to have cleared that first.
void InstallCard::addOffer(const QString& failure) {
    const double download = ai::AIEngine::downloadGB;
    m_layout->addWidget(
        textLabel(QStringLiteral("A one-time download"), systemFont(12.5, QFont::DemiBold), Qt::white, this));
    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(points(10));
    facts->setVerticalSpacing(points(3));
    const QStringList rows[] = {
        {QStringLiteral("Size"), {}}, // filled in by refreshFreeSpace
        {QStringLiteral("Memory"),
         QStringLiteral("%1 GB here \u00B7 16 GB needed \u2713").arg(ai::AIEngine::memoryGB())},
        {QStringLiteral("Speed"), pictureTime(m_engine->pictureSeconds()) + QStringLiteral(" per picture")},
        {QStringLiteral("Cost"), QStringLiteral("free, no credits, works offline")},
    };
    // The bound must match the number of rows above, and Size must stay first because its value
    // label is picked out by index. The row's name also ends the object name, as in
    // installFactSize, so rewording a row renames its label.
    for (int r = 0; r < 4; ++r) {
        facts->addWidget(textLabel(rows[r][0], systemFont(11.5), Theme::dim(), this), r, 0);
        QLabel* value = textLabel(rows[r][1], systemFont(11.5), Qt::white, this);
        value->setObjectName(QStringLiteral("installFact") + rows[r][0]);
        facts->addWidget(value, r, 1);
        if (r == 0) m_size = value;
    }
    facts->setColumnStretch(1, 1);
    m_layout->addLayout(facts);
    // Tests for null and not for empty, so a failure whose message is empty but not null still
    // gets its line.
    if (!failure.isNull()) {
        QLabel* line =
            paragraph(QStringLiteral("The last try stopped: ") + failure, systemFont(11), systemOrange(), this);
        line->setObjectName(QStringLiteral("installFailure"));
        m_layout->addWidget(line);
    }
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    // A plain widget paints no background of its own; with auto-fill on, the palette's Window
    // colour set below becomes the visible line.
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 255, 77));
    divider->setPalette(palette);
    m_layout->addWidget(divider);
    // The licences of the models this program installs.
    m_layout->addWidget(paragraph(QStringLiteral("Pictures are made by FLUX.2 [klein] 4B (Black Forest Labs, Apache "
                                                 "2.0), which allows commercial use. The chat runs on Qwen3 (Apache "
                                                 "2.0)."),
                                  systemFont(11), QColor(255, 255, 255, 191), this));
    QUrl licence = net::Endpoints::production().modelHubBase;
    // Replaces whatever path the base address has and keeps its scheme and host.
    licence.setPath(QStringLiteral("/black-forest-labs/FLUX.2-klein-4B"));
    // The address is escaped because it sits inside a quoted attribute. Both values go in through
    // a single arg call, so a percent escape in the address could not be mistaken for a marker.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color: %2\">Read the image model's licence</a>")
                                .arg(licence.toString(QUrl::FullyEncoded).toHtmlEscaped(), Theme::accent().name()),
                            this);
    link->setObjectName(QStringLiteral("installLicence"));
    link->setFont(systemFont(11));
    link->setTextFormat(Qt::RichText);
    // Without this a click would only emit linkActivated, which nothing here listens to.
    link->setOpenExternalLinks(true);
    m_layout->addWidget(link);
    auto* agree = new QCheckBox(QStringLiteral("My business can use it"), this);
    agree->setObjectName(QStringLiteral("installAgree"));
    agree->setFont(systemFont(12));
    // The tick is restored before toggled is connected. The other way round, the handler would
    // call refreshFreeSpace while m_size is already set but m_download and m_diskNote are still
    // null.
    agree->setChecked(m_agreed);
    m_layout->addWidget(agree);

    auto* row = new QHBoxLayout;
    auto* button = new QPushButton(QString::asprintf("Download %.1f GB", download), this);
    button->setObjectName(QStringLiteral("installDownload"));
    button->setFont(systemFont(11));
    // The style covers only the enabled state, so a disabled button falls back to the normal look
    // and is easy to tell apart.
    button->setStyleSheet(QStringLiteral("QPushButton:enabled { background: %1; color: white; border: none; "
                                         "border-radius: %2px; padding: %3px %4px; }")
                              .arg(Theme::accent().name())
                              .arg(points(5))
                              .arg(points(3))
                              .arg(points(8)));
    connect(agree, &QCheckBox::toggled, this, [this](bool on) {
        m_agreed = on;
        refreshFreeSpace();
    });
    connect(button, &QPushButton::clicked, m_assistant, &AssistantModel::installThenContinue);
    row->addWidget(button);
    m_download = button;
    m_diskNote = textLabel(QStringLiteral("Not enough free disk space."), systemFont(11), systemOrange(), this);
    m_diskNote->setObjectName(QStringLiteral("installDiskNote"));
    row->addWidget(m_diskNote);
    row->addStretch();
    m_layout->addLayout(row);
    // Fills in the Size row and settles the button and the disk note. It must come last, once all
    // three pointers are set.
    refreshFreeSpace();
}

} // namespace kestrava
