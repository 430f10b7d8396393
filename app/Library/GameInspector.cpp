#include "Library/GameInspector.hpp"

#include "Design/FocusRing.hpp"
#include "Design/LivePalette.hpp"
#include "Design/InPlace.hpp"
#include "Design/QtDesign.hpp"
#include "Design/Theme.hpp"
#include "Library/ArtworkImages.hpp"
#include "Library/BackupCounter.hpp"
#include "Library/CoverBackdrops.hpp"
#include "Library/FittedCoverImage.hpp"
#include "Library/LibraryButtons.hpp"
#include "Library/LibraryChips.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/LibraryStateReader.hpp"
#include "Library/LibrarySymbols.hpp"
#include "Library/WrapHStack.hpp"
#include "VantleController/SessionCoordinator.hpp"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace vantle::app {
namespace {

// A part of the inspector's column, `top` below the part above it.
std::pair<QWidget*, QVBoxLayout*> inspectorPart(QWidget* parent, int top) {
    auto* box = new QWidget(parent);
    box->setProperty("renderKey", top);
    auto* layout = new QVBoxLayout(box);
    // Room on the sides for the keyboard's ring around a button (the column's margin is that much less).
    const int ring = static_cast<int>(FocusRing::outset);
    layout->setContentsMargins(ring, top, ring, 0);
    layout->setSpacing(0);
    return {box, layout};
}

// The play control's buttons by what they do: a button made again for a new state is found by
// its name (the keyboard's place among them is kept).
QString inspectorButtonName(InspectorModel::Button::Action action) {
    using A = InspectorModel::Button::Action;
    switch (action) {
    case A::pickup: return QStringLiteral("inspectorPickup");
    case A::returnToHandheld: return QStringLiteral("inspectorReturn");
    case A::quit: return QStringLiteral("inspectorQuit");
    case A::play: return QStringLiteral("inspectorPlay");
    case A::reconnect: return QStringLiteral("inspectorReconnect");
    case A::reattach: return QStringLiteral("inspectorReattach");
    case A::continuity: return QStringLiteral("inspectorContinuity");
    case A::syncNow: return QStringLiteral("inspectorSyncNow");
    }
    return {};
}


// The cover at its own proportions (the system's when none is loaded), 300 wide at most, or "No
// artwork" on a faint fill.
class InspectorCover : public QWidget {
public:
    InspectorCover(QImage image, double fallbackAspect, QWidget* parent)
        : QWidget(parent), image_(std::move(image)), aspect_(fallbackAspect) {
        if (!image_.isNull() && image_.height() > 0) aspect_ = static_cast<double>(image_.width()) / image_.height();
        setProperty("renderKey", QStringLiteral("%1 %2").arg(image_.cacheKey()).arg(aspect_));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return std::min(static_cast<int>(std::ceil(std::min(width, 300) / aspect_)), mostHeight_) + 16;
    }
    // The tallest the cover may be drawn (the inspector keeps its play control in sight with it).
    int mostHeight() const { return mostHeight_; }
    void setMostHeight(int height) {
        if (height == mostHeight_) return;
        mostHeight_ = height;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override { return QSize(300, heightForWidth(300)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double h = std::min(std::min(width(), 300) / aspect_, static_cast<double>(mostHeight_));
        const double w = h * aspect_;
        const QRectF frame((width() - w) / 2, 0, w, h);
        const bool dark = LibraryLook::isDark(palette());
        // Shadow: black at 20 % (dark) or 10 % (light), radius 12, 4 down.
        painter.setPen(Qt::NoPen);
        for (int i = 6; i >= 1; --i) {
            painter.setBrush(QColor(0, 0, 0, static_cast<int>(255 * (dark ? 0.2 : 0.1) / 6)));
            painter.drawRoundedRect(frame.translated(0, 4).adjusted(-i, -i, i, i), 8 + i, 8 + i);
        }
        QPainterPath shape;
        shape.addRoundedRect(frame, 8, 8);
        painter.fillPath(shape, palette().color(QPalette::Window));
        painter.fillPath(shape, LibraryLook::withAlpha(LibraryLook::primary(palette()), 0.035));
        painter.save();
        painter.setClipPath(shape);
        if (!image_.isNull()) {
            painter.drawImage(FittedCoverImage::fitted(image_.size(), frame), image_);
        } else {
            QFont caption = font();
            caption.setPixelSize(11);
            painter.setFont(caption);
            painter.setPen(LibraryLook::secondary(palette()));
            painter.drawText(frame, Qt::AlignCenter, QStringLiteral("No artwork"));
        }
        painter.restore();
        painter.setPen(QPen(LibraryLook::current().coverBorder(palette()), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    }

private:
    QImage image_;
    double aspect_;
    int mostHeight_ = std::numeric_limits<int>::max();
};

// One attention row: the symbol in orange, the sentence, the buttons.
QWidget* attentionRow(const InspectorModel::AttentionItem& item, QWidget* parent,
                      const std::function<void(const InspectorModel::Button&)>& run) {
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("attention_") + QString::fromStdString(item.id).replace(QLatin1Char('|'), QLatin1Char('_')));
    const QColor fill = LibraryLook::withAlpha(LibraryLook::primary(parent->palette()), 0.04);
    row->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; }")
                           .arg(row->objectName(), fill.name(QColor::HexArgb)));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignTop);
    auto* symbol = new QLabel(row);
    symbol->setPixmap(librarySymbol(QString::fromStdString(item.symbol), QColor(255, 149, 0), 32).pixmap(14, 14));
    symbol->setContentsMargins(0, 1, 0, 0);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout();
    right->setSpacing(5);
    auto* text = new QLabel(QString::fromStdString(item.message), row);
    text->setWordWrap(true);
    QFont caption = text->font();
    caption.setPixelSize(11);
    text->setFont(caption);
    useSecondaryText(text);
    right->addWidget(text);
    if (!item.buttons.empty()) {
        auto* box = new QWidget(row);
        auto* buttons = new WrapHStack(6, 6, box);
        for (const auto& spec : item.buttons) {
            auto* button = new QPushButton(QString::fromStdString(spec.title), box);
            button->setObjectName(inspectorButtonName(spec.action) + QLatin1Char('_') + QString::fromStdString(spec.title));
            applyBorderedStyle(button, true);
            button->setEnabled(spec.enabled);
            button->setToolTip(QString::fromStdString(spec.help));
            // A disabled button still explains itself.
            button->setAttribute(Qt::WA_AlwaysShowToolTips, true);
            QObject::connect(button, &QPushButton::clicked, button, [run, spec] { run(spec); });
            buttons->addWidget(button);
        }
        right->addWidget(box);
    }
    layout->addLayout(right, 1);
    return row;
}

}  // namespace

GameInspector::GameInspector(SessionCoordinator* coordinator, GameInspectorHost host, const Clock* clock, QWidget* parent)
    : QWidget(parent), coordinator_(coordinator), host_(std::move(host)), clock_(clock ? clock : &SystemClock::shared()) {
    reader_ = new LibraryStateReader(coordinator, this);
    connect(reader_, &LibraryStateReader::changed, this, [this] { render(); });
    backups_ = new BackupCounter(this);
    // Built again for a backup count that arrives, not for the one a build itself starts: it reads
    // that count after starting it.
    connect(backups_, &BackupCounter::changed, this, [this] {
        if (!counting_) render();
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // Its buttons are the Tab stops; the column itself is none (it scrolls to the one focused).
    scroll_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(scroll_);
    content_ = new QWidget();
    content_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(20 - static_cast<int>(FocusRing::outset), 0, 20 - static_cast<int>(FocusRing::outset), 14);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop);
    column->addStretch(1);
    scroll_->setWidget(content_);
    parts_ = std::make_unique<KeyedRows>(column);
    makeControl();
    scroll_->viewport()->installEventFilter(this);
    render();
}

GameInspector::~GameInspector() = default;

const InspectorModel::BackupCount& GameInspector::backupCount() const { return backups_->current(); }

void GameInspector::setHome(bool isHome) {
    if (isHome_ == isHome) return;
    isHome_ = isHome;
    render();
}

void GameInspector::selectionChanged() { render(); }

bool GameInspector::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == scroll_->viewport()) scheduleFitCover();
    if (event->type() == QEvent::FocusOut) {
        for (std::size_t i = 0; i < controlSlots_.size(); ++i) {
            // Once the keyboard has gone where it goes (the window's focus widget is set after this).
            if (controlSlots_[i].button == watched && controlSlots_[i].waiting) {
                QTimer::singleShot(0, this, [this, i] { settleWaitingButton(i); });
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GameInspector::scheduleFitCover() {
    // After the layouts this resize or render started: never from inside them.
    fitPasses_ = 0;
    if (fitPending_) return;
    fitPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        fitPending_ = false;
        fitCover();
    }, Qt::QueuedConnection);
}

void GameInspector::fitCover() {
    // The parts on screen (a part rendered again may keep its old box).
    const auto shown = [this](const QString& name) -> QWidget* {
        for (QWidget* w : content_->findChildren<QWidget*>(name)) {
            if (!w->isHidden()) return w;
        }
        return nullptr;
    };
    QWidget* cover = shown(QStringLiteral("inspectorCover"));
    QWidget* control = shown(QStringLiteral("inspectorControl"));
    if (!cover || !control) return;
    // What stands above the control's end besides the cover does not change with the cover's
    // height: one more pass, once the column is laid out for the new height, finds the same.
    const int aboveAndBelow = control->geometry().bottom() + 1 - cover->height();
    const int most = std::max(96, scroll_->viewport()->height() - aboveAndBelow - 16 - 12);
    auto* view = static_cast<InspectorCover*>(cover);
    if (view->mostHeight() == most || ++fitPasses_ > 2) return;
    view->setMostHeight(most);
    fitPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        fitPending_ = false;
        fitCover();
    }, Qt::QueuedConnection);
}

void GameInspector::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are read when the rows are built: a new palette (light or dark) builds them again.
    if (event->type() == QEvent::PaletteChange) {
        // After every child has the new palette too.
        QTimer::singleShot(0, this, [this] { render(); });
    }
}

void GameInspector::loadCover(const Game* game) {
    std::string key = "none";
    std::pair<std::string, std::string> scope;
    if (game) {
        scope = coordinator_->artworkScope(*game);
        key = std::to_string(game->id.value_or(0)) + "-" + game->artworkPath.value_or("") + "-" + scope.first + "-" + scope.second;
    }
    if (key == artTaskID_) return;
    artTaskID_ = key;
    const auto token = coverGate_.claim();
    cover_ = QImage();
    backdrop_ = QImage();
    if (!game || !game->artworkPath || !ArtworkImages::fileExists(*game->artworkPath)) return;
    ArtworkImages::request(this, *game->artworkPath, 320, scope.first, scope.second, [this, token](const QImage& image) {
        if (!coverGate_.isCurrent(token)) return;
        cover_ = image;
        render();
        if (image.isNull()) return;
        // The blur is made on a worker; the band shows the window colour until it arrives.
        CoverBackdrops::shared().request(image, {52, 0.85, 0}, this, [this, token](const QImage& backdrop) {
            if (!coverGate_.isCurrent(token)) return;
            backdrop_ = backdrop;
            update();
        });
    });
}

void GameInspector::runButton(const InspectorModel::Button& button, const Game& game) {
    using A = InspectorModel::Button::Action;
    switch (button.action) {
    case A::pickup:
        if (button.deviceID) coordinator_->playExistingGameOnMac(*button.deviceID);
        break;
    case A::returnToHandheld: coordinator_->returnToHandheld(); break;
    case A::quit: coordinator_->quit(); break;
    case A::play:
        if (host_.onLaunch) host_.onLaunch(game);
        break;
    case A::reconnect:
        if (host_.reconnect && button.device) host_.reconnect(*button.device);
        break;
    case A::reattach: coordinator_->reattach(); break;
    case A::continuity:
        if (button.command) coordinator_->requestContinuity(*button.command, game.deviceID);
        break;
    case A::syncNow:
        if (button.device) coordinator_->syncNow(*button.device);
        break;
    }
}

void GameInspector::makeControl() {
    auto [box, part] = inspectorPart(content_, 14);
    box->setObjectName(QStringLiteral("inspectorControl"));
    part->setSpacing(8);
    box->hide();  // shown with the first game, once it has its place in the column
    control_ = box;
    controlLayout_ = part;
    // As many buttons as the control ever shows (Return to Handheld and Quit Session), made in
    // the order of the Tab chain.
    for (int i = 0; i < 2; ++i) addControlButton();
}

void GameInspector::addControlButton() {
    const std::size_t slot = controlSlots_.size();
    auto* button = new QPushButton(control_);
    button->hide();
    button->installEventFilter(this);
    // What the button does is read when it is clicked: the model's button of the last render. It
    // may render the inspector again; the button stays.
    connect(button, &QPushButton::clicked, this, [this, slot] {
        const ControlSlot& held = controlSlots_[slot];
        if (held.waiting || !held.shown || !controlGame_) return;
        const InspectorModel::Button model = held.model;
        const Game game = *controlGame_;
        runButton(model, game);
    });
    controlLayout_->addWidget(button);
    if (slot > 0) QWidget::setTabOrder(controlSlots_[slot - 1].button, button);
    controlSlots_.push_back(ControlSlot{button, {}, false, false, {}});
}

void GameInspector::updateControl(const std::vector<InspectorModel::Button>& buttons, const Game& game) {
    controlGame_ = game;
    while (controlSlots_.size() < buttons.size()) addControlButton();
    // The button with the keyboard: its own, or the first one when its own hides (the keyboard
    // stays in the control rather than going along the Tab chain).
    const QWidget* focused = window()->focusWidget();
    std::optional<std::size_t> keyboard;
    for (std::size_t i = 0; i < controlSlots_.size(); ++i) {
        if (controlSlots_[i].button == focused) keyboard = i;
    }
    const bool moveKeyboard = keyboard && *keyboard >= buttons.size() && !buttons.empty();
    if (moveKeyboard) keyboard = 0;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        ControlSlot& slot = controlSlots_[i];
        const InspectorModel::Button& model = buttons[i];
        QPushButton* button = slot.button;
        slot.model = model;
        slot.shown = true;
        const QString name = inspectorButtonName(model.action);
        if (button->objectName() != name) button->setObjectName(name);
        const QString title = QString::fromStdString(model.title);
        if (button->text() != title) button->setText(title);
        // The colours are read from the palette of the part: styled again when they change. (A
        // button whose style sheet is taken away keeps the palette it had under it: it is given
        // back the part's.)
        const bool bordered = model.action == InspectorModel::Button::Action::quit || !model.prominentStyle;
        const QPalette pal = control_->palette();
        QString styleKey = bordered ? QStringLiteral("bordered") : QStringLiteral("prominent");
        for (const auto role : {QPalette::Highlight, QPalette::HighlightedText, QPalette::Button, QPalette::ButtonText}) {
            styleKey += QLatin1Char(' ') + pal.color(role).name(QColor::HexArgb);
        }
        if (styleKey != slot.styleKey) {
            slot.styleKey = styleKey;
            if (bordered) {
                applyBorderedStyle(button);
                button->setPalette(QPalette());
            } else {
                applyPrimaryActionStyle(button, true, pal);
            }
        }
        const Qt::Alignment alignment = model.fullWidth ? Qt::Alignment() : Qt::AlignLeft;
        if (controlLayout_->itemAt(controlLayout_->indexOf(button))->alignment() != alignment) {
            controlLayout_->setAlignment(button, alignment);
        }
        const QString help = QString::fromStdString(model.help);
        if (button->toolTip() != help) button->setToolTip(help);
        // Disabling the button with the keyboard would send the keyboard along the Tab chain, out
        // of the inspector, and leave it there when the button comes back: it waits instead.
        slot.waiting = !model.enabled && keyboard == i;
        const bool enabled = model.enabled || slot.waiting;
        if (button->isEnabled() != enabled) button->setEnabled(enabled);
        if (button->isHidden()) button->show();
    }
    if (moveKeyboard) controlSlots_[0].button->setFocus(Qt::OtherFocusReason);
    for (std::size_t i = buttons.size(); i < controlSlots_.size(); ++i) {
        ControlSlot& slot = controlSlots_[i];
        slot.shown = false;
        slot.waiting = false;
        if (!slot.button->isHidden()) slot.button->hide();
    }
}

void GameInspector::settleWaitingButton(std::size_t slot) {
    if (slot >= controlSlots_.size()) return;
    ControlSlot& held = controlSlots_[slot];
    if (!held.waiting || window()->focusWidget() == held.button) return;
    held.waiting = false;
    held.button->setEnabled(held.model.enabled);
}

QPushButton* GameInspector::button(const QString& title) const {
    for (auto* b : findChildren<QPushButton*>()) {
        if (b->text() == title && !b->isHidden()) return b;
    }
    return nullptr;
}

void GameInspector::render() {
    ++renders_;
    reader_->markRead();
    const auto selection = host_.selection ? host_.selection() : LibraryStateReader::selectedIDs(*coordinator_);
    const LibraryState library = LibraryStateReader::read(*coordinator_, selection);
    shown_ = InspectorModel::shownGame(library, isHome_);
    loadCover(shown_ ? &*shown_ : nullptr);
    const std::optional<std::optional<int64_t>> id =
        shown_ ? std::optional<std::optional<int64_t>>(shown_->id) : std::optional<std::optional<int64_t>>();
    if (id != countedID_) {
        countedID_ = id;
        counting_ = true;
        backups_->count(coordinator_->store(), shown_ ? shown_->id : std::nullopt, shown_.has_value());
        counting_ = false;
    }

    // Each part of the column is a row keyed by what it is; a part that would look the same stays
    // as it is on screen (with the focus, a press and the scroll position around it).
    std::vector<std::pair<QString, QWidget*>> rows;
    fields_.clear();
    if (!shown_) {
        auto [box, part] = inspectorPart(content_, 100);
        auto* empty = new QLabel(QString::fromStdString(InspectorModel::emptyText(library)), box);
        empty->setObjectName(QStringLiteral("inspectorEmpty"));
        empty->setAlignment(Qt::AlignHCenter);
        useSecondaryText(empty);
        empty->setWordWrap(true);
        part->addWidget(empty);
        rows.emplace_back(QStringLiteral("empty"), box);
        // The play control stays, hidden, for the next game shown.
        if (parts_->widget(QStringLiteral("control")) == control_) {
            control_->hide();
            rows.emplace_back(QStringLiteral("control"), nullptr);
        }
    } else {
        const Game game = *shown_;
        {
            auto [box, part] = inspectorPart(content_, 22);
            auto* cover = new InspectorCover(cover_, boxArtAspect(game.system), box);
            cover->setObjectName(QStringLiteral("inspectorCover"));
            part->addWidget(cover);
            rows.emplace_back(QStringLiteral("cover"), box);
        }
        {
            auto [box, part] = inspectorPart(content_, 16);
            auto* title = new QLabel(QString::fromStdString(game.displayName), box);
            QFont titleFont = title->font();
            titleFont.setPixelSize(20);
            titleFont.setWeight(QFont::DemiBold);
            title->setFont(titleFont);
            title->setWordWrap(true);
            title->setMaximumHeight(QFontMetrics(titleFont).lineSpacing() * 3 + 2);
            part->addWidget(title);
            rows.emplace_back(QStringLiteral("title"), box);
        }
        {
            auto [box, part] = inspectorPart(content_, 10);
            auto* status = new QHBoxLayout();
            if (const auto live = InspectorModel::liveHandheld(library, game)) {
                auto* playing = new QLabel(QStringLiteral("Playing on ") + QString::fromStdString(library.deviceName(*live)), box);
                QFont caption = playing->font();
                caption.setPixelSize(11);
                caption.setWeight(QFont::Medium);
                playing->setFont(caption);
                QPalette pal = playing->palette();
                pal.setColor(QPalette::WindowText, themeColour(Theme::statusTextColour(Theme::Status::nowPlaying, LibraryLook::isDark(palette()))));
                playing->setPalette(pal);
                playing->setProperty("renderKey", pal.color(QPalette::WindowText).name());
                status->addWidget(playing);
            } else if (const auto checked = InspectorModel::checkedHandheld(library, game)) {
                // Neither "playing there" nor the game's own status until the handheld answers.
                auto* checking = new QLabel(QString::fromStdString(InspectorModel::checkingText(library, *checked)), box);
                checking->setObjectName(QStringLiteral("inspectorChecking"));
                QFont caption = checking->font();
                caption.setPixelSize(11);
                caption.setWeight(QFont::Medium);
                checking->setFont(caption);
                useSecondaryText(checking);
                status->addWidget(checking);
            } else {
                status->addWidget(new StatusPill(game.status, InspectorModel::isPlayingThis(library, game), box));
            }
            status->addStretch(1);
            part->addLayout(status);
            rows.emplace_back(QStringLiteral("status"), box);
        }
        {
            // Made once and updated in place (its own rows' fingerprints do not apply to it).
            const bool held = parts_->widget(QStringLiteral("control")) == control_;
            updateControl(InspectorModel::playControl(library, game, !isHome_).buttons, game);
            rows.emplace_back(QStringLiteral("control"), held ? nullptr : control_);
        }
        const auto items = InspectorModel::attentionItems(library, game);
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto [box, part] = inspectorPart(content_, i == 0 ? 12 : 8);
            part->addWidget(attentionRow(items[i], box, [this, game](const InspectorModel::Button& b) { runButton(b, game); }));
            rows.emplace_back(QStringLiteral("attention:") + QString::fromStdString(items[i].id), box);
        }
        fields_ = InspectorModel::fields(library, game, backups_->current(), clock_->now(),
                                         [](const std::string& path) { return ArtworkImages::fileExists(path); });
        auto [box, part] = inspectorPart(content_, 18);
        for (const auto& field : fields_) {
            auto* divider = new QFrame(box);
            divider->setFrameShape(QFrame::HLine);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                                       .arg(LibraryLook::withAlpha(LibraryLook::primary(palette()), 0.12).name(QColor::HexArgb)));
            part->addWidget(divider);
            auto* row = new QHBoxLayout();
            row->setContentsMargins(0, 8, 0, 8);
            row->setSpacing(8);
            auto* label = new QLabel(QString::fromStdString(field.label), box);
            QFont labelFont = label->font();
            labelFont.setPixelSize(11);
            labelFont.setWeight(QFont::Medium);
            label->setFont(labelFont);
            useSecondaryText(label);
            label->setFixedWidth(92);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            auto* value = new QLabel(QString::fromStdString(field.value), box);
            QFont valueFont = value->font();
            valueFont.setPixelSize(12);
            value->setFont(valueFont);
            value->setWordWrap(true);
            value->setMaximumHeight(QFontMetrics(valueFont).lineSpacing() * 4 + 2);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            row->addWidget(label, 0, Qt::AlignTop);
            row->addWidget(value, 1);
            part->addLayout(row);
        }
        rows.emplace_back(QStringLiteral("fields"), box);
    }
    parts_->show(std::move(rows));
    if (shown_ && control_->isHidden()) control_->show();
    // Once the column is laid out again: the cover of the game shown leaves its play control in sight.
    scheduleFitCover();
    update();
}

void GameInspector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor window = palette().color(QPalette::Window);
    painter.fillRect(rect(), window);
    if (backdrop_.isNull() || !LibraryLook::current().drawsDecorativeArtwork()) return;
    const QRectF band(0, 0, width(), 300);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(band);
    painter.setOpacity(LibraryLook::isDark(palette()) ? 0.22 : 0.10);
    painter.drawImage(FittedCoverImage::filling(backdrop_.size(), band), backdrop_);
    painter.setOpacity(1);
    QLinearGradient fade(band.topLeft(), band.bottomLeft());
    fade.setColorAt(0, LibraryLook::withAlpha(window, 0.12));
    fade.setColorAt(0.45, LibraryLook::withAlpha(window, 0.35));
    fade.setColorAt(0.75, LibraryLook::withAlpha(window, 0.75));
    fade.setColorAt(1, window);
    painter.fillRect(band, fade);
    painter.restore();
}

}  // namespace vantle::app
