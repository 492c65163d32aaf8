// The popover's column, its cards for what is missing, its switches and its height.
#include "ui/tray/StatusPopover.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "settings/OverlaySettings.h"
#include "ui/settings/kit/FlatGroupBox.h"
#include "ui/settings/kit/StyleOpacityControls.h"
#include "ui/settings/kit/SymbolIcon.h"
#include "ui/tray/LivePreviewHeader.h"

namespace velaro {
namespace {

// Padding around the column on every side and the gap between its rows, in pixels.
constexpr int kPadding = 14;
constexpr int kSpacing = 14;

// Takes the font by value and returns a changed copy: the point size is multiplied by factor and
// the weight is replaced. For example, a 10 pt font with factor 0.85 comes back at 8.5 pt.
QFont scaled(QFont font, double factor, QFont::Weight weight = QFont::Normal) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// A mask icon drawn in one colour, as the header shows the status icon in the accent colour.
QPixmap tinted(const QIcon& icon, int size, const QColor& colour) {
    // A null pixmap is returned as it is, with nothing painted on it. Otherwise SourceIn keeps the
    // icon's own alpha and takes the colour from the fill, so only the icon's shape shows, in one
    // flat colour.
    QPixmap pixmap = icon.pixmap(size, size);
    if (pixmap.isNull()) return pixmap;
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), colour);
    return pixmap;
}

// A card: the row of symbol, texts and button on a rounded plate edged in the card's colour.
class Card final : public QWidget {
public:
    // The colour is used only for the edge; the plate's fill comes from the palette's
    // AlternateBase.
    Card(QColor colour, QWidget* parent) : QWidget(parent), colour_(std::move(colour)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel so the 1 px pen falls on pixel centres and the edge is not clipped
        // at the widget's border.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(palette().color(QPalette::AlternateBase));
        QColor edge = colour_;
        // The edge is drawn at half opacity of the card's colour.
        edge.setAlphaF(0.5);
        p.setPen(QPen(edge, 1));
        p.drawRoundedRect(r, 10, 10);
    }

private:
    QColor colour_;
};

}  // namespace

// The order of the steps below matters. The cards must exist before applyCapabilities walks
// capabilityCards_. overlaySwitch_, masterButton_ and styleControls_ are made by the make* helpers
// before refresh() and applyStyleReveal() use them. styleReveal_ starts at the overlay setting's
// current value, so the first showing does not animate.
StatusPopover::StatusPopover(Model model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      capabilities_(model_.permissions),
      overlayBinding_(deferredBinding(model_.loop, settingBinding(model_.settings.overlayEnabled))),
      styleReveal_(model_.loop, model_.settings.overlayEnabled() ? 1.0 : 0.0),
      refresh_(model_.loop, [this] { refresh(); }) {
    auto* outer = new QVBoxLayout(this);
    // Room for the edge (paintEvent).
    outer->setContentsMargins(frameWidth, frameWidth, frameWidth, frameWidth);
    // The width is fixed, so there is no horizontal bar. A vertical bar appears only when
    // popoverHeight() caps the window below the column's height.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);

    // Created without a parent; scroll->setWidget below reparents it into the scroll area, which
    // then owns it.
    column_ = new QWidget;
    auto* columnLayout = new QVBoxLayout(column_);
    columnLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    columnLayout->setSpacing(kSpacing);

    columnLayout->addWidget(makeHeader());
    columnLayout->addWidget(new LivePreviewHeader::StatusRow(model_.sampler, model_.settings,
                                                             model_.appWatcher, model_.loop, column_));
    // No player running is how the desktop is between tracks, not something to set up: the media player has
    // no card (the progress bar simply waits), where the tour's page lists it.
    struct CardCopy {
        Capability capability;
        const char* symbol;
        QColor colour;
        const char* title;
        const char* detail;
    };
    // Each card is paired with its capability in capabilityCards_, so applyCapabilities can show
    // or hide it. The clearPanel card's empty texts are filled in there.
    for (const CardCopy& copy : {
             CardCopy{Capability::x11Session, "inset.filled.topthird.rectangle", QColor(255, 59, 48),
                      "X11 Session Required", "Velaro reads and tints the screen only in an X11 session"},
             CardCopy{Capability::compositor, "circle.dashed", QColor(255, 149, 0), "No Compositing Manager",
                      "Without one the overlay is opaque and the visualizer stays dark"},
             CardCopy{Capability::soundServer, "waveform", QColor(255, 149, 0), "No Sound Server",
                      "The music visualizer needs PulseAudio or PipeWire to hear what plays"},
             // Its heading and detail say what is wrong with the top panels (applyCapabilities).
             CardCopy{Capability::clearPanel, "menubar.rectangle", QColor(255, 149, 0), "", ""},
         }) {
        // The capability is captured by value, so each card's button opens help for its own
        // capability.
        QWidget* card = makeCard(copy.symbol, copy.colour, copy.title, copy.detail, "Open Help",
                                 [this, c = copy.capability] { openHelp(c); });
        columnLayout->addWidget(card);
        capabilityCards_.emplace_back(copy.capability, card);
    }
    auto* preview = new LivePreviewHeader::Preview(model_.sampler, model_.settings, model_.appWatcher,
                                                   model_.loop, column_);
    columnLayout->addWidget(preview);
    columnLayout->addWidget(makeStyleGroup());
    columnLayout->addWidget(makeBottomRow());
    columnLayout->addStretch(1);
    scroll->setWidget(column_);
    // The filter catches the column's LayoutRequest to re-measure the height. The destructor
    // removes it.
    column_->installEventFilter(this);

    // A settings change schedules refresh_ rather than calling refresh() directly.
    watch_ = model_.settings.objectWillChange().sink([this](const std::monostate&) { refresh_.schedule(); });
    capabilityWatch_ = capabilities_.statuses().changes().sink(
        [this](const CapabilityStatuses& statuses) { applyCapabilities(statuses); });
    // The current statuses are applied once now, so the cards are right before any change arrives.
    applyCapabilities(capabilities_.statuses()());
    styleReveal_.setOnChange([this] { applyStyleReveal(); });
    applyStyleReveal();
    refresh();
    // The first size uses the initial contentHeight_. columnHeightChanged then posts the column's
    // measured height.
    applyHeight();
    columnHeightChanged(column_->sizeHint().height());
}

// Child widgets are deleted by the QWidget base destructor, after this class's part is gone.
// Removing the filter keeps eventFilter from running on a half-destroyed popover.
StatusPopover::~StatusPopover() {
    column_->removeEventFilter(this);
}

QWidget* StatusPopover::makeHeader() {
    auto* header = new QWidget(column_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = new QLabel(header);
    // The label is fixed at 22×22 and scales its pixmap, which is tinted at that same size.
    icon->setFixedSize(22, 22);
    icon->setScaledContents(true);
    icon->setPixmap(tinted(model_.statusIcon, 22, palette().color(QPalette::Highlight)));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(QStringLiteral("Velaro"), header);
    name->setFont(scaled(name->font(), 1.0, QFont::DemiBold));
    texts->addWidget(name);
    auto* tagline = new QLabel(QStringLiteral("Tinting the top panel"), header);
    tagline->setFont(scaled(tagline->font(), 0.85));
    tagline->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(tagline);
    row->addLayout(texts);
    row->addStretch(1);
    return header;
}

QWidget* StatusPopover::makeCard(const char* symbol, const QColor& colour, const char* title,
                                 const char* detail, const char* button, std::function<void()> action) {
    auto* card = new Card(colour, column_);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 10, 10);
    auto* glyph = new QLabel(card);
    glyph->setPixmap(tinted(symbolIcon(symbol), 16, colour));
    row->addWidget(glyph);
    auto* texts = new QVBoxLayout;
    auto* heading = new QLabel(QString::fromUtf8(title), card);
    // The object names let applyCapabilities find these labels again with findChild and rewrite
    // the clearPanel card's texts.
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(scaled(heading->font(), 1.0, QFont::DemiBold));
    texts->addWidget(heading);
    auto* line = new QLabel(QString::fromUtf8(detail), card);
    line->setObjectName(QStringLiteral("detail"));
    line->setWordWrap(true);
    line->setFont(scaled(line->font(), 0.85));
    line->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(line);
    row->addLayout(texts, 1);
    auto* press = new QPushButton(QString::fromUtf8(button), card);
    // The card is the connection's context, so the action is dropped together with the card.
    QObject::connect(press, &QPushButton::clicked, card, [action = std::move(action)] { action(); });
    row->addWidget(press);
    return card;
}

QWidget* StatusPopover::makeStyleGroup() {
    auto* box = new FlatGroupBox(QStringLiteral("Overlay Style"), symbolIcon("paintbrush.fill"), column_);
    overlaySwitch_ = new QCheckBox(QStringLiteral("Enable overlay"), box);
    overlaySwitch_->setToolTip(QStringLiteral("Turns the top panel overlay off without disabling the app"));
    // Only user toggles reach the binding: refresh() sets the check under a QSignalBlocker.
    QObject::connect(overlaySwitch_, &QCheckBox::toggled, box, [this](bool on) { overlayBinding_.set(on); });
    box->contentLayout()->addWidget(overlaySwitch_);
    styleControls_ = new StyleOpacityControls(model_.settings, model_.loop, box);
    box->contentLayout()->addWidget(styleControls_);
    return box;
}

QWidget* StatusPopover::makeBottomRow() {
    auto* holder = new QWidget(column_);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    masterButton_ = new QPushButton(holder);
    // The fixed width holds either the eye icon alone or the On/Off text that refresh() falls back
    // to.
    masterButton_->setFixedWidth(44);
    QObject::connect(masterButton_, &QPushButton::clicked, holder, [this] { toggleMaster(); });
    row->addWidget(masterButton_);
    auto* settingsButton = new QPushButton(symbolIcon("gearshape"), QStringLiteral("Settings…"), holder);
    settingsButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(settingsButton, &QPushButton::clicked, holder, [this] {
        // Both callbacks may be empty, so each is checked before it is called.
        if (model_.openSettings) model_.openSettings();
    });
    row->addWidget(settingsButton);
    auto* quitButton = new QPushButton(symbolIcon("power"), QStringLiteral("Quit"), holder);
    quitButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPalette red = quitButton->palette();
    // Only the quit button's text turns red; the palette change is local to this button.
    red.setColor(QPalette::ButtonText, QColor(255, 59, 48));
    quitButton->setPalette(red);
    QObject::connect(quitButton, &QPushButton::clicked, holder, [this] {
        if (model_.quit) model_.quit();
    });
    row->addWidget(quitButton);
    return holder;
}

// ---- what the session has ----

void StatusPopover::refreshPermissions() {
    capabilities_.refresh();
}

void StatusPopover::openHelp(Capability capability) {
    // Opening the help page changes nothing: the card stays until a later showing finds what it asks for.
    capabilities_.openHelp(capability);
}

// Every card other than clearPanel shows exactly when its status is missing. The clearPanel card's
// visibility comes from tellsOfClearPanel(), and its texts come from clearPanelSaid(). The detail
// is the two detail lines joined by a space. findChild depends on the object names set in
// makeCard.
void StatusPopover::applyCapabilities(const CapabilityStatuses& statuses) {
    // A card shows only once the desktop said no: an answer still on its way leaves it hidden. One cause
    // has one card: a panel's background is no cause of its own without a compositor.
    for (const auto& [capability, card] : capabilityCards_) {
        if (capability != Capability::clearPanel) {
            card->setVisible(statuses[capability] == CapabilityStatus::missing);
            continue;
        }
        card->setVisible(statuses.tellsOfClearPanel());
        // The panel's card says which panels hide the overlay, or that there is none.
        const auto said = clearPanelSaid(statuses);
        card->findChild<QLabel*>(QStringLiteral("heading"))->setText(QString::fromStdString(said.heading));
        card->findChild<QLabel*>(QStringLiteral("detail"))
            ->setText(QString::fromStdString(said.detail[0] + ' ' + said.detail[1]));
    }
}

// The new value is the negation of the value read now. It is stored and persisted under the
// masterEnabled key in one call.
void StatusPopover::toggleMaster() {
    // Written and persisted now, not on the next turn: the switch is the user's way out of a bad state.
    model_.settings.setBoolAndPersist(!model_.settings.masterEnabled(), model_.settings.masterEnabled,
                                      settings_keys::masterEnabled.key);
}

// ---- height ----

void StatusPopover::columnHeightChanged(double height) {
    // An unchanged height does nothing. Otherwise the update is posted to the loop through
    // lifetime_.guard, and only then stored and applied.
    if (height == contentHeight_) return;
    model_.loop.post(lifetime_.guard([this, height] {
        contentHeight_ = height;
        applyHeight();
    }));
}

void StatusPopover::setAvailableHeight(int points) {
    // A non-positive value leaves availableHeight_ as it was.
    if (points <= 0) return;  // no screen to measure: the cap alone
    // The room is capped at maxHeight. For example, with 2000 points and a maxHeight of 600, the
    // room is 600.
    const double room = std::min<double>(points, maxHeight);
    if (room == availableHeight_) return;
    availableHeight_ = room;
    applyHeight();
}

int StatusPopover::popoverHeight() const {
    // The content plus a frame at top and bottom, capped at maxHeight and rounded up, then limited
    // by the available room rounded down. For example, with frameWidth 1, a content height of
    // 512.3 gives 514.3, which rounds up to 515; an available height of 480.7 floors to 480, so
    // the result is 480.
    return static_cast<int>(std::min(std::ceil(std::min(contentHeight_ + 2 * frameWidth, maxHeight)),
                                     std::floor(availableHeight_)));
}

void StatusPopover::applyHeight() {
    // The width is always popoverWidth; only the height follows the content and the screen.
    setFixedSize(popoverWidth, popoverHeight());
    updateGeometry();
}

bool StatusPopover::eventFilter(QObject* watched, QEvent* event) {
    // The column's sizeHint is read in a posted call, not here, so it reflects the layout once it
    // has settled.
    if (watched == column_ && event->type() == QEvent::LayoutRequest) {
        // After the layout settles, so the measured height is the new one.
        model_.loop.post(lifetime_.guard([this] { columnHeightChanged(column_->sizeHint().height()); }));
    }
    // The base class's answer is returned, so the layout request still reaches the column.
    return QWidget::eventFilter(watched, event);
}

void StatusPopover::paintEvent(QPaintEvent*) {
    // A popup window gets no frame or shadow from the window manager, and a compositor may give it none:
    // the edge keeps it apart from a window of the same colour behind it.
    QPainter p(this);
    // The window colour is painted over the whole rect before the edge.
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(QPen(palette().color(QPalette::Mid), frameWidth));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its line. Insetting by half its width keeps the whole stroke inside the
    // widget; for example, frameWidth 2 gives an inset of 1.
    const double half = frameWidth / 2.0;
    p.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}

void StatusPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The session's capabilities are asked again at each showing, so the cards follow what has
    // changed since the last one.
    refreshPermissions();
}

// ---- state to view ----

void StatusPopover::refresh() {
    const bool master = model_.settings.masterEnabled();
    const bool overlay = model_.settings.overlayEnabled();
    {
        // The blocker's scope ends right after setChecked, so no toggled signal writes the value
        // back through overlayBinding_.
        const QSignalBlocker quiet(overlaySwitch_);
        overlaySwitch_->setChecked(overlay);
    }
    // The style controls animate open when the overlay is on and closed when it is off;
    // applyStyleReveal follows each step.
    styleReveal_.set(overlay ? 1.0 : 0.0, OverlayAnimation{styleRevealSeconds, TimingCurve::easeInEaseOut});

    const QIcon eye = symbolIcon(master ? "eye" : "eye.slash");
    masterButton_->setIcon(eye);
    // The On or Off text appears only when the symbol icon cannot be found.
    masterButton_->setText(eye.isNull() ? (master ? QStringLiteral("On") : QStringLiteral("Off"))
                                        : QString());
    masterButton_->setAccessibleName(master ? QStringLiteral("Disable") : QStringLiteral("Enable"));
    masterButton_->setToolTip(master ? QStringLiteral("Disable Velaro: hide every overlay")
                                     : QStringLiteral("Enable Velaro: show the overlays again"));
    QPalette tint = masterButton_->palette();
    // The icon and text are green while the master switch is on and grey while it is off.
    tint.setColor(QPalette::ButtonText, master ? QColor(52, 199, 89) : QColor(142, 142, 147));
    masterButton_->setPalette(tint);
}

void StatusPopover::applyStyleReveal() {
    const double shown = styleReveal_.value();
    // At zero the controls are hidden outright. At one the height cap is lifted. In between, the
    // height is that fraction of the controls' preferred height; for example, 0.5 of a sizeHint of
    // 120 caps them at 60.
    if (shown <= 0) {
        styleControls_->hide();
        return;
    }
    styleControls_->show();
    styleControls_->setMaximumHeight(
        shown >= 1 ? QWIDGETSIZE_MAX
                   : static_cast<int>(std::lround(shown * styleControls_->sizeHint().height())));
}

}  // namespace velaro
