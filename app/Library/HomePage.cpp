#include "Library/HomePage.hpp"

#include "Library/HomeHeroCard.hpp"
#include "Library/HomeShelf.hpp"
#include "Library/HomeShelfStack.hpp"
#include "Library/LibraryLook.hpp"
#include "Library/LibraryStateReader.hpp"
#include "Library/LibrarySymbols.hpp"
#include "Library/LiveMenuPlay.hpp"
#include "Library/PlayAvailability.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/ArtworkAspect.hpp"
#include "Design/LivePalette.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vantle::app {

HomePage::HomePage(SessionCoordinator* coordinator, HomePageHost host, const Clock* clock, QWidget* parent)
    : QWidget(parent), coordinator_(coordinator), host_(std::move(host)), clock_(clock ? clock : &SystemClock::shared()) {
    reader_ = new LibraryStateReader(coordinator, this);
    connect(reader_, &LibraryStateReader::changed, this, [this] { render(); });
    // The played list follows the games and the exclusions whatever the page shows.
    connect(coordinator, &SessionCoordinator::gamesChanged, this, [this] { recomputePlayed(); });
    connect(coordinator, &SessionCoordinator::libraryGamesChanged, this, [this] { recomputePlayed(); });
    connect(coordinator, &SessionCoordinator::excludedEnginesChanged, this, [this] { recomputePlayed(); });

    stack_ = new QStackedLayout(this);

    loading_ = new QWidget(this);
    {
        auto* column = new QVBoxLayout(loading_);
        column->addStretch(1);
        auto* bar = new QProgressBar(loading_);
        bar->setRange(0, 0);
        bar->setMaximumWidth(160);
        column->addWidget(bar, 0, Qt::AlignHCenter);
        auto* text = new QLabel(QStringLiteral("Loading library\u2026"), loading_);
        column->addWidget(text, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    stack_->addWidget(loading_);

    // The empty state scrolls when the window is too short for it and its text wraps to the pane's
    // width (at most 420), so a narrow pane or a large scale never cuts it.
    emptyArea_ = new QScrollArea(this);
    emptyArea_->setFrameShape(QFrame::NoFrame);
    emptyArea_->setWidgetResizable(true);
    emptyArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    emptyArea_->setFocusPolicy(Qt::NoFocus);
    empty_ = new QWidget();
    {
        auto* column = new QVBoxLayout(empty_);
        column->setSpacing(10);
        column->addStretch(1);
        emptySymbol_ = new QLabel(empty_);
        column->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
        emptyTitle_ = new QLabel(empty_);
        QFont titleFont = emptyTitle_->font();
        titleFont.setPixelSize(20);
        titleFont.setWeight(QFont::DemiBold);
        emptyTitle_->setFont(titleFont);
        emptyTitle_->setWordWrap(true);
        emptyTitle_->setAlignment(Qt::AlignHCenter);
        column->addWidget(emptyTitle_);
        emptyDescription_ = new QLabel(empty_);
        emptyDescription_->setWordWrap(true);
        emptyDescription_->setAlignment(Qt::AlignHCenter);
        // As wide as the pane allows up to 420, in the middle: a row where the label takes nearly
        // all the room until its maximum and two stretches share the rest (the row's height
        // follows the lines the label's own width gives).
        emptyDescription_->setMaximumWidth(420);
        // Commands it names can be selected and copied; the label takes no keyboard focus.
        emptyDescription_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        useSecondaryText(emptyDescription_);
        auto* descriptionRow = new QHBoxLayout();
        descriptionRow->addStretch(1);
        descriptionRow->addWidget(emptyDescription_, 100);
        descriptionRow->addStretch(1);
        column->addLayout(descriptionRow);
        emptyButton_ = new QPushButton(empty_);
        column->addWidget(emptyButton_, 0, Qt::AlignHCenter);
        column->addStretch(1);
        connect(emptyButton_, &QPushButton::clicked, this, [this] {
            switch (page_.kind) {
            case HomeModel::PageKind::failed: coordinator_->refresh(); break;
            case HomeModel::PageKind::noHandheld:
            case HomeModel::PageKind::handheldAttached:
                if (host_.onAddDevice) host_.onAddDevice();
                break;
            case HomeModel::PageKind::handheldForgotten:
                if (host_.onAddForgottenAgain) host_.onAddForgottenAgain(page_.serial);
                break;
            case HomeModel::PageKind::nothingToContinue:
                if (page_.syncTarget) coordinator_->syncNow(*page_.syncTarget);
                break;
            case HomeModel::PageKind::handheldBlocked:
                QGuiApplication::clipboard()->setText(QString::fromStdString(page_.copyText));
                break;
            default: break;
            }
        });
    }
    emptyArea_->setWidget(empty_);
    stack_->addWidget(emptyArea_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No Tab stop of its own (a screen reader would hear a nameless pane): Tab goes to the hero and
    // the shelves, and the area scrolls to each as it gets the focus.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->installEventFilter(this);
    content_ = new QWidget();
    column_ = new QVBoxLayout(content_);
    column_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    HomeHeroActions actions;
    actions.select = [this](const Game& game) { selectGame(game); };
    actions.launch = [this](const Game& game) {
        if (host_.onLaunch) host_.onLaunch(game);
    };
    actions.playExistingOnPC = [this](int64_t deviceID) { coordinator_->playExistingGameOnMac(deviceID); };
    actions.returnToHandheld = [this] { coordinator_->returnToHandheld(); };
    hero_ = new HomeHeroCard(std::move(actions), content_);
    column_->addWidget(hero_);
    shelves_ = new HomeShelfStack(content_);
    column_->addWidget(shelves_);
    column_->addStretch(1);
    scroll_->setWidget(content_);
    stack_->addWidget(scroll_);

    recomputePlayed();
}

HomePage::~HomePage() = default;

void HomePage::recomputePlayed() {
    played_ = HomeModel::played(coordinator_->sharedLibraryGames());
    render();
}

void HomePage::selectionChanged() { render(); }

void HomePage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // After every child has the new palette too.
        QTimer::singleShot(0, this, [this] { render(); });
    }
}

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    recomputePlayed();
    // Coming into view selects the featured game again.
    if (page_.kind == HomeModel::PageKind::normal && featured_ && featured_->id) {
        selectID(*featured_->id);
    }
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    renderSoon();
}

void HomePage::renderSoon() {
    if (renderPending_) return;
    renderPending_ = true;
    QTimer::singleShot(0, this, [this] {
        renderPending_ = false;
        render();
    });
}

bool HomePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) renderSoon();
    return QWidget::eventFilter(watched, event);
}

double HomePage::pageWidth() const {
    const int viewport = scroll_->viewport()->width();
    return viewport > 0 ? viewport : width();
}

void HomePage::selectID(int64_t id) {
    if (host_.select) {
        host_.select({id});
    } else {
        coordinator_->setSelection({id});
    }
}

void HomePage::selectGame(const Game& game) {
    if (game.id) selectID(*game.id);
}

void HomePage::render() {
    reader_->markRead();
    const auto selection = host_.selection ? host_.selection() : LibraryStateReader::selectedIDs(*coordinator_);
    const LibraryState library = LibraryStateReader::read(*coordinator_, selection);
    featured_ = HomeModel::featured(library, played_);
    const HomeModel::PageKind before = page_.kind;
    page_ = HomeModel::pageState(library, featured_);
    // While another page of the window shows, the page keeps what it features and its state and
    // leaves its hero and shelves as they are: they are made again as it comes into view. (A
    // selection change in a big library's list would otherwise rebuild shelves nobody sees.)
    if (!isVisible()) return;
    if (page_.kind == HomeModel::PageKind::normal) {
        // The normal page comes into view in place of a loading or empty state (the library arrived,
        // a handheld came or a game was played): it selects the featured game, as on coming into view.
        if (before != HomeModel::PageKind::normal && isVisible() && featured_->id) {
            const int64_t id = *featured_->id;
            QTimer::singleShot(0, this, [this, id] { selectID(id); });
        }
        // The scroll area in front first: laid out at the page's width, it gives the hero and the
        // shelves the width they will have, not that of an area still hidden behind another state.
        stack_->setCurrentWidget(scroll_);
        if (scroll_->width() != width()) stack_->setGeometry(rect());
        renderNormal(library);
        return;
    }
    // The hero and the shelves leave the page: a menu one of them left open (a shelf's cover's,
    // the hero's) would go on offering what the page no longer shows.
    for (QMenu* menu : content_->findChildren<QMenu*>()) {
        if (menu->isVisible()) menu->close();
    }
    if (page_.kind == HomeModel::PageKind::loading) {
        stack_->setCurrentWidget(loading_);
    } else {
        renderEmpty();
        stack_->setCurrentWidget(emptyArea_);
    }
}

void HomePage::renderEmpty() {
    emptySymbol_->setPixmap(librarySymbol(QString::fromStdString(page_.symbol), LibraryLook::secondary(palette()), 96).pixmap(48, 48));
    emptyTitle_->setText(QString::fromStdString(page_.title));
    emptyDescription_->setText(QString::fromStdString(page_.description));
    emptyButton_->setText(QString::fromStdString(page_.button));
    emptyButton_->setVisible(!page_.button.empty());
    emptyButton_->setEnabled(page_.buttonEnabled);
    // A button that copies says what it copies, to the pointer and to a screen reader.
    const QString copies = page_.copyText.empty() ? QString()
                                                  : QStringLiteral("Copies \u201C%1\u201D").arg(QString::fromStdString(page_.copyText));
    emptyButton_->setToolTip(copies);
    emptyButton_->setAccessibleDescription(copies);
}

void HomePage::renderNormal(const LibraryState& library) {
    const Game& game = *featured_;
    // The selection follows a change of the featured game (not its first value: coming into view
    // does that).
    const bool featuredChanged = lastFeaturedID_.has_value() && lastFeaturedID_ != game.id;
    lastFeaturedID_ = game.id ? game.id : std::optional<int64_t>(-1);
    if (featuredChanged && game.id && isVisible()) {
        // After this render: the host answers a selection change by asking the page to render.
        const int64_t id = *game.id;
        QTimer::singleShot(0, this, [this, id] { selectID(id); });
    }
    // The shelves' lists; their covers' ratios and the featured cover's are looked up in one. The
    // featured cover is asked again at the next render while another look is under way.
    auto lists = HomeModel::shelves(library, played_, game);
    const bool featuredArtNew = game.artworkPath != lastFeaturedArt_;
    std::vector<GameList> looked;
    looked.reserve(lists.size() + 1);
    if (featuredArtNew && game.artworkPath) looked.push_back(GameList(std::vector<Game>{game}));
    for (const auto& shelf : lists) looked.push_back(shelf.games);
    if (resolveAspects(std::move(looked)) && featuredArtNew) lastFeaturedArt_ = game.artworkPath;

    const double width = pageWidth();
    const double aspect = HomeModel::measuredAspect(game, artworkAspects_, [](const std::string& path) {
        return ArtworkAspect::cached(path);
    });
    const auto geometry = HomeModel::geometry(width, aspect);
    column_->setContentsMargins(static_cast<int>(geometry.padding), static_cast<int>(geometry.padding),
                                static_cast<int>(geometry.padding), static_cast<int>(geometry.padding));
    column_->setSpacing(static_cast<int>(geometry.spacing));
    const auto scope = coordinator_->artworkScope(game);
    hero_->show(library, game, geometry, aspect, scope.first, scope.second, clock_->now());
    hero_->setFixedWidth(static_cast<int>(std::max(0.0, geometry.contentWidth)));

    // Shelves: kept where they show the same list again (a click on a cover may be what asked for
    // this render), made for new lists; the covers themselves are painted by one view each.
    std::vector<HomeShelf*> kept;
    const auto& before = shelves_->shelves();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        auto& list = lists[i];
        HomeShelfHooks hooks;
        hooks.seeAll = host_.onSeeAll;
        hooks.onSelect = [this](const Game& g) { selectGame(g); };
        hooks.onPlay = [this](const Game& g) {
            if (host_.onLaunch) host_.onLaunch(g);
        };
        SessionCoordinator* coordinator = coordinator_;
        hooks.isReachable = [coordinator](const Game& g) { return coordinator->isReachable(g); };
        hooks.artworkScope = [coordinator](const Game& g) { return coordinator->artworkScope(g); };
        hooks.followPlay = [guard = QPointer<SessionCoordinator>(coordinator)](QAction* action, const Game& g) {
            followPlayAvailability(action, guard, [guard, g] {
                return guard && guard->isReachable(g) && !PlayAvailability::offReason(*guard);
            });
        };
        const auto selection = library.selection;
        hooks.isSelected = [selection](const Game& g) { return g.id && selection.contains(*g.id); };
        const QString title = QString::fromStdString(list.title);
        // Keyed by title: a shelf that moved (another one came above it) is the same shelf.
        HomeShelf* shelf = nullptr;
        for (HomeShelf* held : before) {
            if (held->title() == title) shelf = held;
        }
        if (shelf) {
            shelf->setHooks(std::move(hooks));
        } else {
            shelf = new HomeShelf(title, std::move(hooks), shelves_);
        }
        // The list is handed over, not copied: Recently Played holds every played game.
        shelf->setGames(std::move(list.games), geometry.shelvesWidth, artworkAspects_);
        kept.push_back(shelf);
    }
    shelves_->setShelves(std::move(kept), static_cast<int>(std::ceil(geometry.shelvesWidth)));
    // The column follows at once as well (the scroll area would lay it out on a later turn): the
    // shelves move under a hero that changed height before anything is drawn.
    const int needed = std::max(column_->totalMinimumSize().height(),
                                column_->hasHeightForWidth() ? column_->totalHeightForWidth(content_->width()) : 0);
    if (content_->height() < needed) content_->resize(content_->width(), needed);
    column_->invalidate();
    column_->activate();
}

std::vector<HomeShelf*> HomePage::shelves() const { return shelves_->shelves(); }

bool HomePage::resolveAspects(std::vector<GameList> lists) {
    // Each cover is looked at once, on a worker: whether its ratio is already known for the file
    // as it is on disk is a look at the disk too, and the shelves of a big library hold thousands.
    // Here only the table is read (nothing is copied or allocated for a cover): the worker is
    // handed the lists themselves and sends back a table of every file in them, ratio or not a
    // number, whose entries are moved into the page's. One worker at a time; a render while it
    // reads looks again once it is back.
    if (aspectsRunning_) {
        aspectsAgain_ = true;
        return false;
    }
    const auto unknown = [this](const GameList& list) {
        return std::any_of(list.begin(), list.end(), [this](const Game& game) {
            return game.artworkPath && !artworkAspects_.contains(*game.artworkPath);
        });
    };
    if (std::none_of(lists.begin(), lists.end(), unknown)) return true;
    aspectsRunning_ = true;
    QPointer<HomePage> self(this);
    QThreadPool::globalInstance()->start([self, lists = std::move(lists)]() mutable {
        auto learnt = std::make_shared<CoverPacker::Aspects>();
        for (const auto& list : lists) {
            for (const auto& game : list) {
                if (!game.artworkPath || learnt->contains(*game.artworkPath)) continue;
                const auto aspect = ArtworkAspect::resolve(*game.artworkPath);
                learnt->emplace(*game.artworkPath, aspect ? *aspect : std::numeric_limits<double>::quiet_NaN());
            }
        }
        lists.clear();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, learnt] {
                if (!self) return;
                self->aspectsRunning_ = false;
                const bool again = std::exchange(self->aspectsAgain_, false);
                bool changed = false;
                auto& known = self->artworkAspects_;
                for (auto it = learnt->begin(); it != learnt->end();) {
                    const auto at = known.find(it->first);
                    if (at == known.end()) {
                        // The entry itself moves over: no text is copied.
                        changed = changed || std::isfinite(it->second);
                        known.insert(learnt->extract(it++));
                        continue;
                    }
                    const bool same = at->second == it->second || (std::isnan(at->second) && std::isnan(it->second));
                    if (!same) {
                        at->second = it->second;
                        changed = true;
                    }
                    ++it;
                }
                // What is left (files known already) is freed off this thread.
                if (!learnt->empty()) QThreadPool::globalInstance()->start([learnt]() mutable { learnt.reset(); });
                if (changed || again) self->render();
            },
            Qt::QueuedConnection);
    });
    return true;
}

}  // namespace vantle::app
