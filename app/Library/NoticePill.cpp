#include "Library/NoticePill.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Design/InPlace.hpp"
#include "Devices/FlowLayout.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/NoticeText.hpp"
#include "Library/StreamServerDialog.hpp"
#include "Library/WindowSymbols.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/ShortError.hpp"
#include "VantlePlayer/Announcer.hpp"

namespace vantle::app {
namespace {

constexpr int maxWidth = 460;

// The property naming the symbol of a part drawn in the secondary colour, which a new palette
// draws again.
constexpr const char* secondarySymbolProperty = "vantleSecondarySymbol";

QLabel* symbolLabel(const QString& name, const QColor& colour, int size, QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(parent);
    label->setPixmap(windowSymbol(name, colour, size).pixmap(size, size));
    label->setFixedSize(size, size);
    if (secondary) label->setProperty(secondarySymbolProperty, name);
    return label;
}

QLabel* textLabel(const std::string& text, bool wraps, QWidget* parent) {
    const QString plain = QString::fromStdString(text);
    QLabel* label = wraps ? new NoticeText(plain, parent) : new QLabel(plain, parent);
    label->setObjectName(QStringLiteral("message"));
    label->setTextFormat(Qt::PlainText);
    if (!wraps) label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The pill is a status panel to assistive technology, named by what it says. Its notices are
// said through the window's announcer, once each: a notification role here would be spoken again
// whenever the pill shows again with the page or window around it.
class NoticeAccessible final : public QAccessibleWidget {
public:
    explicit NoticeAccessible(QWidget* pill) : QAccessibleWidget(pill, QAccessible::StatusBar) {}
};

QAccessibleInterface* noticeAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("vantle::app::NoticePill") || !object || !object->isWidgetType()) return nullptr;
    return new NoticeAccessible(static_cast<QWidget*>(object));
}

}  // namespace

// The values the front notice's parts show: the notice, the colour of its symbols and what its
// buttons offer. Two looks with one key make the same parts.
struct NoticePill::Look {
    LibraryNotice notice;
    QColor secondary;
    bool quitEnabled = false;                // session: Quit follows the armed flag
    SetupIssue::Recovery recovery;           // setup
    std::optional<Device> target;            // connect: Reconnect's handheld; syncIssue: Retry's
    bool reconnecting = false;               // connect
    std::string summary;                     // armed: where the game may be
    std::optional<int64_t> recoverDeviceID;  // armed: Recover offered for this handheld
    bool offersServer = false;               // error: a failed play that the stream server's download mends

    QString key() const {
        QStringList values{QString::fromStdString(notice.key()), QString::fromStdString(notice.text),
                           secondary.name(QColor::HexArgb), QString::number(int(quitEnabled)),
                           QString::fromStdString(recovery.message),
                           recovery.action ? QString::fromStdString(recovery.action->title() + "|" + recovery.action->command)
                                           : QString(),
                           target && target->id ? QString::number(*target->id) : QStringLiteral("-"),
                           QString::number(int(reconnecting)), QString::fromStdString(summary),
                           notice.runningGame ? QString::number(notice.runningGame->deviceID) + "|" +
                                                    QString::fromStdString(notice.runningGame->handheldName)
                                              : QStringLiteral("-"),
                           recoverDeviceID ? QString::number(*recoverDeviceID) : QStringLiteral("-"),
                           QString::number(int(offersServer))};
        return values.join(QChar(0x1f));
    }
};

NoticePill::NoticePill(LibraryWindowModel& model, QWidget* columnParent) : QWidget(columnParent), model_(model) {
    static const bool factory = (QAccessible::installFactory(noticeAccessible), true);
    (void)factory;
    setObjectName(QStringLiteral("noticePill"));
    setAttribute(Qt::WA_TranslucentBackground);
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1.0);
    opacity_->setEnabled(false);  // only while fading: a resting pill paints directly
    setGraphicsEffect(opacity_);
    fade_ = new QPropertyAnimation(opacity_, "opacity", this);
    fade_->setDuration(200);
    connect(fade_, &QPropertyAnimation::finished, this, [this] { opacity_->setEnabled(false); });
    slide_ = new QPropertyAnimation(this, "pos", this);
    slide_->setDuration(220);
    slide_->setEasingCurve(QEasingCurve::OutBack);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    connect(&model_, &LibraryWindowModel::noticesChanged, this, &NoticePill::refresh);
    connect(&model_, &LibraryWindowModel::streamServerWanted, this,
            [this] { StreamServerDialog::open(model_.coordinator(), this); });
    // The session pill's Quit follows the armed flag, which may change while the notices stay the
    // same ("Launching…" published before the session is armed): updated in place.
    connect(&model_.coordinator(), &SessionCoordinator::hasArmedSessionChanged, this, [this] {
        if (auto* quit = findChild<QPushButton*>(QStringLiteral("Quit"), Qt::FindDirectChildrenOnly)) {
            quit->setEnabled(model_.coordinator().hasArmedSession());
            const auto now = look();
            partsKey_ = now ? now->key() : QString();  // the parts show what fresh ones would now
        }
    });
    hide();
    refresh();
}

void NoticePill::place() {
    QWidget* column = parentWidget();
    if (!column || !content_) return;
    const int width = std::min(maxWidth, column->width() - 24);
    layout()->invalidate();
    layout()->activate();
    int height = layout()->totalSizeHint().height();
    if (layout()->hasHeightForWidth()) height = std::max(height, layout()->totalHeightForWidth(width));
    height = std::max(height, layout()->totalMinimumSize().height());
    setFixedSize(width, height);
    // Centred in the column; a column that changes width during the entrance moves where the
    // slide goes, so the pill does not end where the old width put it.
    const int left = (column->width() - width) / 2;
    if (slide_->state() == QAbstractAnimation::Running) {
        slide_->setStartValue(QPoint(left, slide_->startValue().toPoint().y()));
        slide_->setEndValue(QPoint(left, 8));
        move(left, y());
    } else {
        move(left, 8);
    }
    reportReserved();
}

int NoticePill::reservedHeight() const { return isHidden() || !content_ ? 0 : 8 + height() + 8; }

void NoticePill::reportReserved() {
    const int reserved = reservedHeight();
    if (reserved == reported_) return;
    reported_ = reserved;
    emit reservedHeightChanged(reserved);
}

void NoticePill::refresh() {
    const auto& notices = model_.notices();
    const std::string key = notices.empty() ? std::string() : notices.front().key();
    // The parts are made again only when what they show changes (buttons whose state follows the
    // coordinator, Quit and Reconnecting…, included).
    const auto shown = look();
    const QString partsKey = shown ? shown->key() : QString();
    if (partsKey != partsKey_) {
        partsKey_ = partsKey;
        replaceParts(shown);
    }
    if (notices.empty()) {
        delete content_;
        content_ = nullptr;
    } else if (!content_) {
        content_ = new QWidget(this);  // a marker that content exists
        content_->hide();
    }
    showParts();
    // A notice that stays listed, behind another for a moment (a launch's or a quit's brief notice in
    // front of the session's step), is the same notice when it comes back to the front: it was said.
    std::set<std::string> listed;
    for (const auto& notice : notices) listed.insert(notice.key());
    std::erase_if(told_, [&](const std::string& told) { return !listed.contains(told); });
    if (notices.empty()) {
        key_.clear();
        emptySince_.start();
        hide();
        reportReserved();
        return;
    }
    const bool fresh = key != key_;
    key_ = key;
    QStringList said;
    for (const auto* label : findChildren<QLabel*>()) {
        if (!label->isHidden() && !label->text().isEmpty()) said << label->text();
    }
    const QString name = said.join(QLatin1Char(' '));
    setAccessibleName(name);
    // A new notice is said once. The same words coming back to the front are not said again:
    // after a notice with nothing to read, another kind with the same words, or a list that
    // emptied for a moment only (the session's sources are published one after another, so the
    // list can be empty between two of them); after a real pause they are a new notice.
    // The words are the notice's own; the labels shown with it may still be changing as the
    // parts follow the notice (those are the pill's name).
    const QString words = notices.front().text.empty() ? name : QString::fromStdString(notices.front().text);
    const bool pausedLong = emptySince_.isValid() && emptySince_.elapsed() >= 1000;
    if (fresh && !words.isEmpty() && !told_.contains(key) && (words != said_ || pausedLong)) {
        // Words that go on from those just said (where a failed play's game is, added to its
        // failure) are said from where they go on: the rest was heard. Unless the rest still waits
        // to be said: then these words take its place, and are said whole.
        const bool goesOn = !pausedLong && !said_.isEmpty() && words.startsWith(said_ + QLatin1Char(' ')) &&
                            !Announcer::waiting(this, asked_);
        const QString added = goesOn ? words.mid(said_.size() + 1) : words;
        said_ = words;
        asked_ = added;
        Announcer::say(this, added);
    }
    if (!words.isEmpty()) told_.insert(key);
    emptySince_.invalidate();
    show();
    raise();
    place();
    if (!fresh) return;
    const bool reduceMotion = LibraryLook::current().reduceMotion;
    fade_->stop();
    opacity_->setEnabled(true);
    opacity_->setOpacity(0.0);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->start();
    if (!reduceMotion) {
        slide_->stop();
        slide_->setStartValue(QPoint(x(), -height()));
        slide_->setEndValue(QPoint(x(), 8));
        slide_->start();
    }
}

std::optional<NoticePill::Look> NoticePill::look() const {
    const auto& notices = model_.notices();
    if (notices.empty()) return std::nullopt;
    auto& c = model_.coordinator();
    Look look;
    look.notice = notices.front();
    look.secondary = LibraryLook::secondary(palette());
    const LibraryNotice& notice = look.notice;
    using Kind = LibraryNotice::Kind;
    switch (notice.kind) {
    case Kind::session:
        look.quitEnabled = c.hasArmedSession();
        break;
    case Kind::setup:
        look.recovery = notice.setup->recovery(useLegacyScrcpy());
        break;
    case Kind::connect:
        if (DeviceLink* link = model_.deviceLink(); link && link->connectNoticeDeviceID()) {
            look.target = model_.storedDevice(*link->connectNoticeDeviceID());
            look.reconnecting = look.target && link->reconnectingDevices().contains(*look.target->id);
        }
        break;
    case Kind::syncIssue:
        if (notice.syncIssue) look.target = model_.storedDevice(notice.syncIssue->deviceID);
        break;
    case Kind::armed: {
        const auto picture = c.continuityPicture(std::nullopt);
        if (!notice.text.empty()) look.summary = notice.text;  // what a waiting quit says
        else look.summary = picture.location ? picture.location->summary : "A game may still be running";
        if (picture.subjectDeviceID) {
            for (const auto& control : picture.controls) {
                if (control.command == ContinuityCommand::recover && control.isEnabled) {
                    look.recoverDeviceID = picture.subjectDeviceID;
                    break;
                }
            }
        }
        break;
    }
    case Kind::error:
        // A play that failed for want of the stream server (missing, or of another version); an
        // unrelated failure meanwhile offers nothing of it.
        look.offersServer = notice.offersStreamServer && !useLegacyScrcpy();
        break;
    case Kind::launch:
    case Kind::quit:
    case Kind::sync:
    case Kind::recovery:
        break;
    }
    return look;
}

void NoticePill::replaceParts(const std::optional<Look>& look) {
    auto* layout = static_cast<QHBoxLayout*>(this->layout());
    while (auto* item = layout->takeAt(0)) {
        retireWidget(item->widget());
        delete item;
    }
    if (look) build(*look, this, layout);
}

void NoticePill::build(const Look& look, QWidget* host, QHBoxLayout* layout) {
    auto& c = model_.coordinator();
    const LibraryNotice& notice = look.notice;
    const QColor secondary = look.secondary;
    const QColor red(220, 60, 50), orange(230, 140, 30), green(52, 199, 89);
    auto addButton = [&](const QString& title, auto action, bool enabled = true) {
        auto* button = new QPushButton(title, host);
        button->setObjectName(title);
        button->setEnabled(enabled);
        // Deferred: the action may rebuild this pill, its own button among the rest.
        connect(button, &QPushButton::clicked, this, [this, action] { QMetaObject::invokeMethod(this, action, Qt::QueuedConnection); });
        layout->addWidget(button);
        return button;
    };
    auto addDismiss = [&](auto action) {
        auto* button = new QToolButton(host);
        button->setObjectName(QStringLiteral("Dismiss"));
        button->setAccessibleName(QStringLiteral("Dismiss"));
        button->setAutoRaise(true);
        button->setFixedSize(24, 24);
        button->setIcon(windowSymbol(QStringLiteral("xmark"), secondary, 16));
        button->setProperty(secondarySymbolProperty, QStringLiteral("xmark"));
        connect(button, &QToolButton::clicked, this, [this, action] { QMetaObject::invokeMethod(this, action, Qt::QueuedConnection); });
        layout->addWidget(button);
    };
    using Kind = LibraryNotice::Kind;
    switch (notice.kind) {
    case Kind::session: {
        auto* dot = new QLabel(host);
        dot->setFixedSize(7, 7);
        dot->setStyleSheet(QStringLiteral("background:%1;border-radius:3px;").arg(green.name()));
        layout->addWidget(dot);
        layout->addWidget(textLabel(notice.text, false, host), 1);
        addButton(QStringLiteral("Quit"), [&c] { c.quit(); }, look.quitEnabled);
        break;
    }
    case Kind::launch:
        layout->addWidget(symbolLabel(QStringLiteral("play.fill"), secondary, 14, host, true));
        layout->addWidget(textLabel(notice.text, false, host), 1);
        break;
    case Kind::quit:
        layout->addWidget(textLabel(notice.text, true, host), 1);
        addDismiss([&c] { c.setQuitNotice(std::nullopt); });
        break;
    case Kind::error:
        layout->addWidget(symbolLabel(QStringLiteral("exclamationmark.circle"), red, 18, host));
        if (notice.runningGame || look.offersServer) {
            // A failed play whose game runs on the handheld, or that wants the stream server: what
            // can be done about it is offered under the words (either choice for the running game
            // takes the notice away).
            auto* column = new QWidget(host);
            auto* rows = new QVBoxLayout(column);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(8);
            rows->addWidget(textLabel(notice.text, true, column));
            auto* buttonRow = new QWidget(column);
            buttonRow->setObjectName(notice.runningGame ? QStringLiteral("runningGameButtons") : QStringLiteral("serverButtons"));
            auto* buttons = new FlowLayout(buttonRow, 6, 6);
            auto offer = [&](const QString& title, const QString& help, auto action) {
                auto* button = new QPushButton(title, buttonRow);
                button->setObjectName(title);
                button->setToolTip(help);
                connect(button, &QPushButton::clicked, this, [this, action] {
                    QMetaObject::invokeMethod(this, action, Qt::QueuedConnection);
                });
                buttons->addWidget(button);
            };
            if (notice.runningGame) {
                const int64_t id = notice.runningGame->deviceID;
                const QString handheld = QString::fromStdString(notice.runningGame->handheldName);
                offer(QStringLiteral("Play on PC"), QStringLiteral("Shows the game on this PC, where it is. Nothing is launched again."),
                      [&c, id] {
                          c.setErrorMessage(std::nullopt);
                          c.playExistingGameOnMac(id);
                      });
                offer(QStringLiteral("Quit on ") + handheld,
                      QStringLiteral("Closes the game on ") + handheld + QStringLiteral(" and backs up its saves on this PC."),
                      [&c, id] {
                          c.setErrorMessage(std::nullopt);
                          c.quitOnHandheld(id);
                      });
            } else {
                const SetupIssue::RecoveryAction get{SetupIssue::RecoveryAction::Kind::getStreamServer, {}};
                offer(QString::fromStdString(get.title()),
                      QStringLiteral("Downloads the official stream server file and checks it before it is kept."),
                      [this, get] { model_.runSetupAction(get); });
            }
            rows->addWidget(buttonRow);
            layout->addWidget(column, 1);
        } else {
            layout->addWidget(textLabel(notice.text, true, host), 1);
        }
        addDismiss([&c] { c.setErrorMessage(std::nullopt); });
        break;
    case Kind::setup: {
        const auto& recovery = look.recovery;
        layout->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), orange, 18, host));
        auto* column = new QWidget(host);
        auto* rows = new QVBoxLayout(column);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(4);
        rows->addWidget(textLabel(recovery.message, true, column));
        // The buttons go on as many lines as the pill's width needs (a narrow page).
        auto* buttonRow = new QWidget(column);
        buttonRow->setObjectName(QStringLiteral("setupButtons"));
        auto* buttons = new FlowLayout(buttonRow, 6, 6);
        rows->addWidget(buttonRow);
        const SetupIssue issue = *notice.setup;
        auto* retry = new QPushButton(QStringLiteral("Retry"), buttonRow);
        retry->setObjectName(QStringLiteral("Retry"));
        connect(retry, &QPushButton::clicked, this, [this, issue] {
            QMetaObject::invokeMethod(this, [this, issue] { model_.coordinator().reprobe(issue); }, Qt::QueuedConnection);
        });
        buttons->addWidget(retry);
        if (recovery.action) {
            const auto action = *recovery.action;
            const QString title = QString::fromStdString(action.title());
            auto* button = new QPushButton(title, buttonRow);
            button->setObjectName(title);
            connect(button, &QPushButton::clicked, this, [this, action] { model_.runSetupAction(action); });
            buttons->addWidget(button);
        }
        column->setMaximumWidth(400);
        layout->addWidget(column, 1);
        break;
    }
    case Kind::connect: {
        layout->addWidget(symbolLabel(QStringLiteral("wifi.exclamationmark"), orange, 18, host));
        layout->addWidget(textLabel(notice.text, true, host), 1);
        if (DeviceLink* link = model_.deviceLink(); link && look.target) {
            const Device target = *look.target;
            addButton(look.reconnecting ? QStringLiteral("Reconnecting…") : QStringLiteral("Reconnect"),
                      [link, target] { link->reconnect(target, true); }, !look.reconnecting);
        }
        break;
    }
    case Kind::sync: {
        auto* spinner = new QProgressBar(host);
        spinner->setRange(0, 0);
        spinner->setFixedSize(48, 8);
        spinner->setTextVisible(false);
        layout->addWidget(spinner);
        layout->addWidget(textLabel(notice.text, false, host), 1);
        break;
    }
    case Kind::syncIssue: {
        const bool failed = notice.syncIssue && notice.syncIssue->failed;
        layout->addWidget(symbolLabel(failed ? QStringLiteral("exclamationmark.circle") : QStringLiteral("exclamationmark.triangle"),
                                      failed ? red : orange, 18, host));
        layout->addWidget(textLabel(notice.text, true, host), 1);
        if (look.target) {
            const Device target = *look.target;
            addButton(QStringLiteral("Retry"), [&c, target] { c.syncNow(target); });
        }
        addDismiss([&c] { c.setSyncNotice(std::nullopt); });
        break;
    }
    case Kind::recovery:
        layout->addWidget(symbolLabel(QStringLiteral("info.circle"), secondary, 18, host, true));
        layout->addWidget(textLabel(notice.text, true, host), 1);
        addDismiss([&c] { c.setRecoveryNotice(std::nullopt); });
        break;
    case Kind::armed: {
        auto* column = new QWidget(host);
        auto* rows = new QVBoxLayout(column);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        auto* title = new QHBoxLayout();
        title->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), orange, 16, column));
        title->addWidget(textLabel(look.summary, true, column), 1);
        rows->addLayout(title);
        // The buttons go on as many lines as the pill's width needs.
        auto* buttonRow = new QWidget(column);
        buttonRow->setObjectName(QStringLiteral("armedButtons"));
        auto* buttons = new FlowLayout(buttonRow, 6, 6);
        auto small = [&](const QString& text, const QString& help, auto action) {
            auto* button = new QPushButton(text, buttonRow);
            button->setObjectName(text);
            button->setToolTip(help);
            connect(button, &QPushButton::clicked, this, [this, action] { QMetaObject::invokeMethod(this, action, Qt::QueuedConnection); });
            buttons->addWidget(button);
        };
        // A quit waiting for a silent handheld (the notice says so) is not turned into a stream.
        const bool quitWaits = !notice.text.empty();
        if (!quitWaits) {
            small(QStringLiteral("Reattach"), QStringLiteral("Opens the stream again. This does not move the game."),
                  [&c] { c.reattach(); });
        }
        if (look.recoverDeviceID && !quitWaits) {
            const int64_t id = *look.recoverDeviceID;
            small(QStringLiteral("Recover"), QStringLiteral("Look for the same game where it is. Does not launch a second copy."),
                  [&c, id] { c.requestContinuity(ContinuityCommand::recover, id); });
        }
        small(QStringLiteral("Quit"), QString(), [&c] { c.quit(); });
        small(QStringLiteral("Force Stop…"), QString(), [&c] { c.requestEmergencyStop(); });
        rows->addWidget(buttonRow);
        layout->addWidget(column, 1);
        break;
    }
    }
}

void NoticePill::showParts() {
    // Widgets made while the pill is already shown start hidden: show this notice's parts.
    for (QWidget* part : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (part != content_) part->show();
    }
}

void NoticePill::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    // After every child has the new palette too. The symbols are drawn again in place, so that a
    // part the keyboard is on keeps it.
    QTimer::singleShot(0, this, [this] {
        const auto shown = look();
        if (!shown) return;
        for (QWidget* part : findChildren<QWidget*>()) {
            const QString symbol = part->property(secondarySymbolProperty).toString();
            if (symbol.isEmpty()) continue;
            if (auto* label = qobject_cast<QLabel*>(part)) {
                label->setPixmap(windowSymbol(symbol, shown->secondary, label->width()).pixmap(label->size()));
            } else if (auto* button = qobject_cast<QToolButton*>(part)) {
                button->setIcon(windowSymbol(symbol, shown->secondary, 16));
            }
        }
        partsKey_ = shown->key();  // the parts show what fresh ones would now
    });
}

void NoticePill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    const LibraryLook look = LibraryLook::current();
    QColor fill = palette().color(QPalette::Window);
    if (!look.reduceTransparency && !look.increasedContrast) fill = fill.lighter(LibraryLook::isDark(palette()) ? 130 : 103);
    painter.fillPath(shape, fill);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(look.reduceTransparency || look.increasedContrast ? 0.5 : 0.12);
    painter.setPen(QPen(line, 1));
    painter.drawPath(shape);
}

}  // namespace vantle::app
