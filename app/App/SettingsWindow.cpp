/*
 * Builds the settings window: a tab widget with a General page, an App Icon pane and a Library
 * page, each wired to its data as it is built. The page builders fill their controls first and
 * connect them afterwards, so edits go straight to the preferences or the appearance model, and
 * there is no apply step. Changes made elsewhere come back through signals or an observer and
 * refresh the controls. The window itself restores the stored tab, records later switches and
 * handles palette changes, Escape and the Tab order.
 */
#include "App/SettingsWindow.hpp"

#include "Design/KeyboardFocus.hpp"
#include "Design/LivePalette.hpp"
#include "Design/PageTabs.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "App/AboutDialog.hpp"
#include "App/AppIconPane.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "App/SettingsModel.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Design/Glyphs.hpp"
#include "Design/QtDesign.hpp"
#include "Design/SettingsKit.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"

namespace vantle::app {
namespace {

// Wraps a page so that a window shorter than its content scrolls. The scroll area takes ownership
// of the content, and has no parent until it is added to the tabs.
QScrollArea* scrolling(QWidget* content) {
    auto* scroll = new QScrollArea;
    // Lets the page follow the viewport's width; without it the content would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No Tab stop of its own (a screen reader would hear a nameless pane): Tab goes to the page's
    // controls, and the area scrolls to each as it gets the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    return scroll;
}

// Builds the General page. The preferences are shared into the handlers by value, which keeps them
// alive as long as the controls that write them. Without an appearance model the page still opens,
// with the appearance choice disabled.
QWidget* generalPage(const std::shared_ptr<NotifyingPreferences>& preferences, AppearancePreferences* appearance) {
    auto* column = new SettingsPageColumn(nullptr, 20);
    column->setObjectName(QStringLiteral("generalPage"));
    column->add(makeSettingsPageHeader(QStringLiteral("General"),
                                       QStringLiteral("Choose Vantle’s appearance and playback behavior.")));
    auto* card = new SettingsCard;

    auto* appearanceRow = new QWidget;
    appearanceRow->setMinimumHeight(50);
    auto* appearanceLayout = new QHBoxLayout(appearanceRow);
    appearanceLayout->setContentsMargins(14, 0, 14, 0);
    appearanceLayout->addWidget(new QLabel(QStringLiteral("Appearance")));
    appearanceLayout->addStretch(1);
    auto* control = new AppearanceSegmentedControl(QStringLiteral("App appearance"));
    control->setObjectName(QStringLiteral("appAppearance"));
    appearanceLayout->addWidget(control);
    if (appearance) {
        // The current mode is shown before the connection below exists, so filling in the control
        // cannot write it back.
        control->setSelection(appearance->appAppearance());
        QObject::connect(control, &AppearanceSegmentedControl::changed, control,
                         [appearance](AppAppearanceMode mode) { appearance->setAppAppearance(mode); });
        // The observer is held by the appearance model and is not tied to the control's life as a
        // connection is. The guard turns null when the control is destroyed, and a later notice
        // then does nothing.
        QPointer<AppearanceSegmentedControl> guard(control);
        appearance->addObserver([guard, appearance] {
            if (guard) guard->setSelection(appearance->appAppearance());
        });
    } else {
        control->setEnabled(false);
    }
    card->add(appearanceRow);
    card->addHairline();

    auto* closeRow = new QWidget;
    auto* closeLayout = new QHBoxLayout(closeRow);
    closeLayout->setContentsMargins(14, 14, 14, 14);
    auto* closeLabel = new QLabel(QStringLiteral("When closing a game window"));
    closeLayout->addWidget(closeLabel);
    closeLayout->addStretch(1);
    auto* closeAction = new QComboBox;
    closeAction->setObjectName(QStringLiteral("closeAction"));
    // Named by its choice, as Qt names a combo box, and labelled by its label (the buddy): a
    // screen reader says both. A name of its own would hide the choice.
    closeLabel->setBuddy(closeAction);
    closeAction->addItem(QStringLiteral("Return to handheld"), QStringLiteral("handheld"));
    closeAction->addItem(QStringLiteral("Quit Game"), QStringLiteral("quit"));
    closeLayout->addWidget(closeAction);
    // Used both for the first display and for each later change of the stored value. The item's
    // data is what is searched, not its label: "quit" finds index 1, "Quit Game".
    const auto showCloseAction = [closeAction, preferences] {
        const auto value = QString::fromStdString(SettingsModel::closeAction(*preferences));
        const int index = closeAction->findData(value);
        // Keeps the combo box from announcing a change that came from the preferences and not from
        // the user.
        const QSignalBlocker block(closeAction);
        closeAction->setCurrentIndex(index);  // -1 (blank) for a stored text that names neither
    };
    showCloseAction();
    tellChoice(closeAction);
    // The activated signal comes only from the user's own pick, so showing a stored value never
    // writes one. A blank box therefore leaves an unrecognised stored text alone until something
    // is chosen.
    QObject::connect(closeAction, &QComboBox::activated, closeAction, [closeAction, preferences](int index) {
        preferences->setText(SettingsModel::closeActionKey, closeAction->itemData(index).toString().toStdString());
    });
    // Follows the same setting when it is changed elsewhere; other keys are ignored.
    QObject::connect(preferences.get(), &NotifyingPreferences::changed, closeAction, [showCloseAction](const QString& key) {
        if (key == QLatin1String(SettingsModel::closeActionKey)) showCloseAction();
    });
    card->add(closeRow);
    card->addHairline();

    auto* splashRow = new QWidget;
    auto* splashLayout = new QHBoxLayout(splashRow);
    splashLayout->setContentsMargins(14, 10, 14, 10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* splashLabel = new QLabel(QStringLiteral("Hide RetroArch load logo"));
    texts->addWidget(splashLabel);
    auto* detail = new QLabel(QStringLiteral(
        "Start games without the RetroArch logo or title screen. Applies the next time you play."));
    detail->setWordWrap(true);
    useSecondaryText(detail);
    texts->addWidget(detail);
    splashLayout->addLayout(texts, 1);
    auto* splash = new QCheckBox;
    splash->setObjectName(QStringLiteral("hideLoadSplash"));
    // The box has no text of its own, so a screen reader gets the name and explanation from the
    // labels beside it.
    splash->setAccessibleName(splashLabel->text());
    splash->setAccessibleDescription(detail->text());
    splashLabel->setBuddy(splash);
    // Set before toggled is connected; otherwise merely opening the window with the box checked
    // would store the default as if the user had chosen it.
    splash->setChecked(SettingsModel::hideLoadSplash(*preferences));
    QObject::connect(splash, &QCheckBox::toggled, splash,
                     [preferences](bool on) { preferences->setBool(SettingsModel::hideSplashKey, on); });
    splashLayout->addWidget(splash, 0, Qt::AlignVCenter);
    card->add(splashRow);
    column->add(card);

    auto* legal = new SettingsCard;
    auto* legalRow = new QWidget;
    legalRow->setMinimumHeight(44);
    auto* legalLayout = new QHBoxLayout(legalRow);
    legalLayout->setContentsMargins(14, 0, 14, 0);
    legalLayout->addWidget(makeLegalNoticeLinks());
    legalLayout->addStretch(1);
    legal->add(legalRow);
    column->add(legal);
    column->addStretch();
    return scrolling(column);
}

// Builds the Library page. Without a coordinator it shows 0 missing covers and the text for no
// connected handheld, and nothing refreshes it.
QWidget* libraryPage(SessionCoordinator* coordinator) {
    auto* column = new SettingsPageColumn;
    column->setObjectName(QStringLiteral("libraryPage"));
    column->add(makeSettingsPageHeader(QStringLiteral("Library"),
                                       QStringLiteral("Artwork for the games already on the handheld.")));
    auto* card = new SettingsCard;
    auto* count = new QLabel;
    count->setObjectName(QStringLiteral("missingCovers"));
    count->setFont(themeFont(Theme::TypeStyles::digits, count->font()));
    card->add(makeSettingsFormRow(QStringLiteral("Missing covers"), count));
    column->add(card);
    auto* footnote = new QLabel;
    footnote->setObjectName(QStringLiteral("footnote"));
    QFont font = footnote->font();
    font.setPixelSize(12);
    footnote->setFont(font);
    useSecondaryText(footnote);
    column->add(footnote);
    column->addStretch();
    const auto refresh = [count, footnote, coordinator] {
        // The library's read found the games without covers off this thread; the count leaves out
        // the systems excluded on their handhelds.
        const int missing =
            coordinator ? SettingsModel::missingCovers(coordinator->gamesMissingArtwork(), coordinator->excludedEngines()) : 0;
        count->setText(QString::number(missing));
        // A handheld that adb lists in another state than ready, or one that is not stored, does
        // not count as connected.
        const bool any = coordinator && !SettingsModel::connected(coordinator->devices(), coordinator->adbStates()).empty();
        footnote->setText(QString::fromStdString(SettingsModel::libraryFootnote(any)));
    };
    // The signals below report only later changes, so the first values are filled in here.
    refresh();
    if (coordinator) {
        // The four signals can share one list only because their member pointer types are the
        // same; one with other parameters needs a connect of its own. With the column as context,
        // the connections end when the page is destroyed, before refresh could touch deleted
        // labels.
        for (auto signal : {&SessionCoordinator::devicesChanged, &SessionCoordinator::adbStatesChanged,
                            &SessionCoordinator::gamesMissingArtworkChanged, &SessionCoordinator::excludedEnginesChanged}) {
            QObject::connect(coordinator, signal, column, refresh);
        }
    }
    return scrolling(column);
}

}  // namespace

// The order matters here: the tabs are added in the order tabIndex counts them, then get their
// icons, then the stored tab is selected, and only then are switches recorded.
SettingsWindow::SettingsWindow(std::shared_ptr<NotifyingPreferences> preferences, AppearancePreferences* appearance,
                               SessionCoordinator* coordinator, QWidget* parent)
    : QWidget(parent, Qt::Window), preferences_(std::move(preferences)) {
    setObjectName(QStringLiteral("settings"));
    setAccessibleRole(this, QAccessible::Window);
    KeyboardFocus::install();
    // The desktop adds the application's name: "Settings — Vantle".
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumSize(780, 600);
    resize(940, 720);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    tabs_ = new PageTabs(this);
    tabs_->setDocumentMode(true);
    tabs_->setIconSize(QSize(18, 18));
    tabs_->addTab(generalPage(preferences_, appearance), QStringLiteral("General"));
    tabs_->addTab(new AppIconPane(appearance), QStringLiteral("App Icon"));
    tabs_->addTab(libraryPage(coordinator), QStringLiteral("Library"));
    tintTabIcons();
    layout->addWidget(tabs_);
    // Reads the stored page while it is still untouched. With "library" stored, selection gives
    // library and tabIndex gives 2; with "controls" stored the result is General, index 0.
    tabs_->setCurrentIndex(SettingsModel::tabIndex(SettingsModel::selection(*preferences_)));
    // The keyboard reads the window as it stands: the tab bar, then the page; F6 goes between them.
    panes_ = new PaneOrder(this, {PaneOrder::Pane{tabs_->tabBar()}, PaneOrder::Pane{tabs_}});
    // Ctrl+W closes the window; so does an Escape that nothing inside it took (keyPressEvent): an
    // open list or a field that uses Escape keeps it.
    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    closeKey->setContext(Qt::WindowShortcut);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    // Connected last on purpose. Adding the first tab to an empty tab widget already emits
    // currentChanged(0), which would store "general" over the user's last page before it was read.
    connect(tabs_, &QTabWidget::currentChanged, this,
            [this](int index) { SettingsModel::select(*preferences_, SettingsModel::pageForTab(index)); });
}

// Draws the icons in the current text colour. The symbols are listed in tab order, so a tab added
// or moved must be matched here.
void SettingsWindow::tintTabIcons() {
    const QColor tint = palette().color(QPalette::WindowText);
    int index = 0;
    for (const char* symbol : {"gearshape", "square.grid.2x2", "books.vertical"}) {
        tabs_->setTabIcon(index++, symbolIcon(QString::fromLatin1(symbol), tint));
    }
}

void SettingsWindow::changeEvent(QEvent* event) {
    // The icons are drawn in a fixed colour, so a switch between light and dark needs them drawn
    // again. The tabs do not exist yet if the event comes early in construction.
    if (event->type() == QEvent::PaletteChange && tabs_) tintTabIcons();
    QWidget::changeEvent(event);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // Only a plain Escape closes; with a modifier held, the key goes on to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SettingsWindow::focusNextPrevChild(bool next) {
    // The pane order is asked first. Qt's own focus chain takes over when it does not move the
    // focus, or when it has not been created yet.
    return (panes_ && panes_->focusNext(next)) || QWidget::focusNextPrevChild(next);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    // Runs each time the window is shown, not just when it is built. The visible tab needs no
    // change, since selection already read such a stored page as General.
    SettingsModel::rewriteOnShowing(*preferences_);
    QWidget::showEvent(event);
}

}  // namespace vantle::app
