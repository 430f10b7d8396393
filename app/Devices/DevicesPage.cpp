/*
 * Lays out a scrolling page of handheld cards under a header and a search field, and keeps it in
 * step with the coordinator, the link and the width. The constructor makes the parts that stay and
 * fills the page once; after that, change signals, typed text and a resize across the compact
 * limit go through one queued rebuild. A rebuild gathers the current facts, turns them into a
 * view, and hands freshly made rows with their keys to the row keeper. The Tab order is read back
 * from those rows, so it is laid after they are shown.
 */
#include "Devices/DevicesPage.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Design/InPlace.hpp"
#include "Design/QtDesign.hpp"
#include "Devices/AttachedHandheld.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle::app {
namespace {

// A handheld's card: a surface that opens its page when clicked or, with the keyboard, on Return or Space.
class CardButton final : public DeviceSurface {
public:
    // Passes false for the highlight, so a card has the faint outline, with corners of radius 12.
    // The height is a minimum, which leaves a card free to grow when its chip sits below the text.
    explicit CardButton(std::function<void()> open) : DeviceSurface(false, 12) {
        setMinimumHeight(74);
        setOpenAction(std::move(open));
    }
};

// Centred message that takes the place of the cards. The box is returned without a parent, so the
// caller has to pass it on to an owner; the action may be null, and otherwise becomes a child of
// the box through its layout.
QWidget* unavailable(const QString& title, const QString& description, QPushButton* action) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("unavailable"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 40, 0, 40);
    column->setSpacing(8);
    auto* t = textLabel(title, 17, QFont::DemiBold);
    t->setAlignment(Qt::AlignCenter);
    column->addWidget(t);
    auto* d = textLabel(description, 13, QFont::Normal, true, 0);
    d->setAlignment(Qt::AlignCenter);
    column->addWidget(d);
    if (action) column->addWidget(action, 0, Qt::AlignCenter);
    return box;
}

}  // namespace

DevicesPage::DevicesPage(SessionCoordinator* coordinator, DeviceLinkAccess* link, QWidget* parent)
    : QWidget(parent), coordinator_(coordinator), link_(link) {
    setObjectName(QStringLiteral("devicesPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    // Lets the body follow the width of the viewport. Otherwise it would stay at its own preferred
    // size, and the cards would not narrow with the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No Tab stop of its own (a screen reader would hear a nameless pane): Tab goes to the page's
    // controls, and the area scrolls to each as it gets the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    body_ = new QWidget;
    // The body gets its layout before the scroll area takes it over, so the area can size it from
    // its contents from the start.
    bodyLayout_ = new QVBoxLayout(body_);
    scroll->setWidget(body_);

    header_ = new QWidget;
    bodyLayout_->addWidget(header_);

    searchRow_ = new QWidget;
    auto* searchLine = new QHBoxLayout(searchRow_);
    searchLine->setContentsMargins(0, 0, 0, 0);
    searchLine->setSpacing(12);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("findDevice"));
    search_->setPlaceholderText(QStringLiteral("Find a device"));
    // The placeholder is drawn, not carried to assistive technology: the field is named as well.
    search_->setAccessibleName(QStringLiteral("Find a device"));
    search_->setMaximumWidth(320);
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, this, &DevicesPage::scheduleRebuild);
    searchLine->addWidget(search_, 1);
    // The paired count is appended after this stretch by the first rebuild, which puts it at the
    // far end of the row.
    searchLine->addStretch(0);
    bodyLayout_->addWidget(searchRow_);

    cardsArea_ = new QWidget;
    cards_ = new QVBoxLayout(cardsArea_);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(8);
    cardRows_ = std::make_unique<KeyedRows>(cards_);
    bodyLayout_->addWidget(cardsArea_);
    bodyLayout_->addStretch(1);

    if (coordinator_) {
        // The loop needs signals of one type: the braced list deduces a single member pointer
        // type, so a signal with other parameters has to be connected separately.
        for (auto signal : {&SessionCoordinator::devicesChanged, &SessionCoordinator::adbStatesChanged,
                            &SessionCoordinator::identityPropsChanged, &SessionCoordinator::issuesChanged,
                            &SessionCoordinator::hardwareSerialsChanged}) {
            connect(coordinator_, signal, this, &DevicesPage::scheduleRebuild);
        }
    }
    if (link_) connect(link_, &DeviceLinkAccess::changed, this, &DevicesPage::scheduleRebuild);
    // Called directly rather than queued, so the header, the count and the rows exist when the
    // constructor returns. The page has not been laid out yet, so the width used here is
    // provisional; a resize that changes the arrangement corrects it.
    rebuild();
}

void DevicesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Compares with the arrangement of the last rebuild, so dragging the window edge within one
    // arrangement rebuilds nothing.
    if (DevicesPageView::compact(event->size().width()) != compact_) scheduleRebuild();
}

// Folds a burst of changes into one rebuild: if three signals arrive before the event loop runs
// again, the first queues the call and the other two return at the flag. Queuing also lets the
// sender finish before rows are replaced, and the call is dropped if the page is destroyed first.
void DevicesPage::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void DevicesPage::rebuild() {
    // Cleared before any work, so a change reported while the rebuild runs queues another one
    // instead of being lost.
    rebuildQueued_ = false;
    const bool compact = DevicesPageView::compact(width());
    // Has to be worked out before compact_ is overwritten below. The headerBuilt_ test makes the
    // first pass build the header even when the width matches the initial value of compact_.
    const bool layoutChanged = !headerBuilt_ || compact != compact_;
    compact_ = compact;
    const int inset = compact_ ? 16 : 24;
    bodyLayout_->setContentsMargins(inset, inset, inset, inset);
    bodyLayout_->setSpacing(compact_ ? 20 : 24);

    DevicesPageView::Facts facts;
    facts.query = search_->text().toStdString();
    facts.now = SystemClock::shared().now();
    facts.groupSeparator = groupSeparator();
    if (coordinator_) {
        const auto* coordinator = coordinator_.data();
        facts.devices = coordinator->devices();
        facts.adbStates = coordinator->adbStates();
        facts.identify = [coordinator](const Device& device) { return coordinator->identifyDevice(device); };
        facts.libraryUnavailable = AttachedHandheld::libraryUnavailable(*coordinator);
        facts.hardwareSerials = coordinator->hardwareSerialByADBSerial();
        // Looks a handheld up in the manifest from its serial alone; the other evidence fields
        // keep their defaults.
        facts.identifySerial = [](const std::string& serial) {
            DeviceManifestEvidence evidence;
            evidence.adbSerial = serial;
            return DeviceManifest::shared().match(evidence);
        };
    }
    if (link_) facts.vitals = link_->vitals();
    view_ = DevicesPageView::make(facts);

    // Header: its texts never change; its arrangement follows the width.
    if (layoutChanged) {
        headerBuilt_ = true;
        // A widget holds one layout at a time, so the old one must go before the new one is
        // installed. Deleting it leaves the widgets it arranged as children of the header, hence
        // the loop that retires them.
        delete header_->layout();
        for (auto* child : header_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) retireWidget(child);
        // The casts give both branches the common base type, which the conditional expression
        // needs.
        QBoxLayout* headerLayout = compact_ ? static_cast<QBoxLayout*>(new QVBoxLayout(header_))
                                            : static_cast<QBoxLayout*>(new QHBoxLayout(header_));
        headerLayout->setContentsMargins(0, 0, 0, 0);
        headerLayout->setSpacing(compact_ ? 12 : 16);
        auto* titleBlock = new QVBoxLayout;
        titleBlock->setSpacing(6);
        auto* title = textLabel(QStringLiteral("Devices"), 22, QFont::DemiBold);
        if (!compact_) title->setFont(themeFont(Theme::TypeStyles::heroTitle, title->font()));
        titleBlock->addWidget(title);
        titleBlock->addWidget(textLabel(QStringLiteral("Manage your handhelds, controls, and systems."), 13, QFont::Normal,
                                        true, 0));
        headerLayout->addLayout(titleBlock, compact_ ? 0 : 1);
        auto* add = new QPushButton(QStringLiteral("Add Device"));
        add->setObjectName(QStringLiteral("addDevice"));
        add->setDefault(true);
        connect(add, &QPushButton::clicked, this, &DevicesPage::addRequested);
        addButton_ = add;
        headerLayout->addWidget(add, 0, compact_ ? Qt::AlignLeft : Qt::AlignTop);
    }

    // Search row's count, updated in place.
    if (!paired_) {
        paired_ = textLabel(QString(), 13, QFont::Normal, true);
        paired_->setObjectName(QStringLiteral("pairedLabel"));
        paired_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        static_cast<QHBoxLayout*>(searchRow_->layout())->addWidget(paired_);
    }
    // Without a label the text becomes empty; the widget itself stays in the row.
    const QString pairedText = qs(view_.pairedLabel.value_or(""));
    if (paired_->text() != pairedText) paired_->setText(pairedText);
    // Stays visible when a search finds nothing, so the text can still be edited.
    searchRow_->setVisible(view_.content != DevicesPageView::Content::noDevices);

    // The cards, keyed by handheld: one that looks the same stays, with a click under way on it.
    std::vector<std::pair<QString, QWidget*>> rows;
    if (view_.content == DevicesPageView::Content::noDevices) {
        rows.emplace_back(QStringLiteral("noDevices"),
                          unavailable(QStringLiteral("No Devices Yet"),
                                      QStringLiteral("Add a handheld to manage its library, controls, and systems."), nullptr));
        cardRows_->show(std::move(rows));
        orderTabStops();
        return;
    }
    if (view_.content == DevicesPageView::Content::noMatch) {
        auto* clear = new QPushButton(QStringLiteral("Clear Search"));
        clear->setObjectName(QStringLiteral("clearSearch"));
        // Clearing emits textChanged, which only queues a rebuild, so this button is not replaced
        // in the middle of its own click.
        connect(clear, &QPushButton::clicked, search_, &QLineEdit::clear);
        rows.emplace_back(QStringLiteral("noMatch"), unavailable(QStringLiteral("No Devices Found"), qs(view_.noMatchDescription), clear));
        cardRows_->show(std::move(rows));
        orderTabStops();
        return;
    }
    for (const auto& card : view_.cards) {
        // A copy for the closure below, because the next rebuild assigns view_ anew while a kept
        // card may still hold its older action.
        const auto device = card.device;
        auto* button = new CardButton([this, device] {
            emit openRequested(device);
            // A handheld without a stored id is announced by the first signal alone.
            if (device.id) emit openDevice(*device.id);
        });
        button->setObjectName(QStringLiteral("deviceRow"));
        button->setProperty("cardKey", qs(card.key));
        button->setAccessibleName(qs(card.accessibleName));
        button->setAccessibleDescription(QStringLiteral("Opens device settings"));
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(14);
        row->addWidget(new DeviceMarkWidget(card.match, compact_ ? 36 : 44));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* name = textLabel(qs(card.name), 15, QFont::DemiBold);
        name->setObjectName(QStringLiteral("deviceName"));
        texts->addWidget(name);
        auto* subtitle = textLabel(qs(card.subtitle), 12, QFont::Normal, true, compact_ ? 2 : 1);
        subtitle->setObjectName(QStringLiteral("deviceSubtitle"));
        texts->addWidget(subtitle);
        if (compact_) {
            texts->addSpacing(2);
            texts->addWidget(new ChipWidget(card.chip), 0, Qt::AlignLeft);
        }
        // The texts take the spare width, which keeps the chevron, and the chip when it is beside
        // them, at the right edge.
        row->addLayout(texts, 1);
        if (!compact_) row->addWidget(new ChipWidget(card.chip));
        auto* chevron = textLabel(QStringLiteral("›"), 17, QFont::DemiBold, true);
        chevron->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(chevron);
        // The arrangement is part of the key: a handheld with key 7 is "card:7" when wide and
        // "card:7:compact" when narrow, so crossing the limit does not match a card against one
        // laid out differently.
        rows.emplace_back(QStringLiteral("card:") + qs(card.key) + (compact_ ? QStringLiteral(":compact") : QString()), button);
    }
    cardRows_->show(std::move(rows));
    orderTabStops();
}

void DevicesPage::orderTabStops() {
    // The header and the cards are made after the search field (and again as the width or the
    // handhelds change), so they would join the window's Tab chain after it and after the
    // window's notice: the page's stops are laid in the order on screen.
    const auto takesTab = [](const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy(); };
    std::vector<QWidget*> stops;
    if (addButton_) stops.push_back(addButton_);
    stops.push_back(search_);
    for (const QString& key : cardRows_->keys()) {
        QWidget* row = cardRows_->widget(key);
        if (!row) continue;
        if (takesTab(row)) stops.push_back(row);
        for (QWidget* inside : row->findChildren<QWidget*>()) {
            if (takesTab(inside)) stops.push_back(inside);
        }
    }
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

}  // namespace vantle::app
