/*
 * Lets the user browse a handheld's storage in a dialog, scan a folder and import a playlist.
 * Clicks lead to descend, goUp, scanTapped or importTapped, which change model_ and, where the
 * handheld is needed, ask the coordinator. The reply callbacks write their result into model_ and
 * call rebuildRows. That makes the list anew from model_ and ends in render, which brings the
 * lasting widgets (buttons, location, spinner, messages) into line. The widgets hold no state of
 * their own, so a change to model_ shows only after one of these two has run.
 */
#include "Devices/ScanPromptSheet.hpp"
#include "Devices/DeviceSheets.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "Devices/DeviceWidgets.hpp"
#include "Devices/SheetSymbols.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::app {

namespace {

// A tooltip that shows a handheld-given text as it is: escaped, inside a rich-text span (a bare
// text that looks like markup would otherwise be rendered).
QString plainTip(const QString& text) { return QStringLiteral("<span>%1</span>").arg(text.toHtmlEscaped()); }

// The sheets' label, on one line.
QLabel* plainLabel(const QString& text, int pixelSize, bool secondaryStyle, QWidget* parent) {
    return sheetTextLabel(text, pixelSize, secondaryStyle, parent, false);
}

// A row button: a symbol and a name elided in the middle, the whole row clickable.
class RowButton final : public QPushButton {
public:
    // Keeps the full name in name_, because the label's own text is replaced by a shortened one on
    // resize.
    RowButton(const QString& symbol, const QString& name, QWidget* parent) : QPushButton(parent), name_(name) {
        setFlat(true);
        setAutoDefault(false);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 2, 6, 2);
        row->setSpacing(8);
        row->addWidget(sheetSymbolLabel(symbol, sheetTextRule, 16));
        label_ = new QLabel(name, this);
        label_->setTextFormat(Qt::PlainText);
        // Ignoring the text's width lets the row shrink below a long name instead of being pushed
        // wider by it.
        label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Without this the label would take the clicks and hover that belong to the button beneath
        // it.
        label_->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label_, 1);
        setMinimumHeight(26);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        // The label's width once the row has laid it out.
        const int available = width() - label_->x() - 6;
        // Shortens from name_ and not from the label's current text, so a row that grows gets its
        // characters back. The 6 is the right margin: in a 400-pixel row with the label at x 30,
        // 364 pixels remain. The floor of 40 covers a row that is still very narrow.
        label_->setText(label_->fontMetrics().elidedText(name_, Qt::ElideMiddle, std::max(40, available)));
    }

private:
    QString name_;
    QLabel* label_ = nullptr;
};

QPushButton* miniButton(const QString& title, const QString& accessible, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    // Buttons in a dialog are auto-default unless told otherwise; one that has the focus would
    // then take Enter from Done.
    button->setAutoDefault(false);
    button->setAccessibleName(accessible);
    QFont font = button->font();
    font.setPixelSize(11);
    button->setFont(font);
    return button;
}

}  // namespace

void ScanPromptSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A palette change can arrive while the constructor is still running, before the button
    // exists.
    if (event->type() == QEvent::PaletteChange && upButton_) drawUpButton();
}

void ScanPromptSheet::drawUpButton() {
    // The symbol is drawn in the text colour of the moment, so the icon does not follow a later
    // change of theme unless it is drawn again.
    upButton_->setIcon(QIcon(sheetSymbol(QStringLiteral("chevron.left"), palette().color(QPalette::WindowText), 16, 2.0)));
}

ScanPromptSheet::ScanPromptSheet(SessionCoordinator& coordinator, const Device& device, QWidget* parent)
    : QDialog(parent, sheetWindowFlags), coordinator_(&coordinator), device_(device) {
    // Closing the sheet, by Done too, deletes it; requests still under way then answer to an
    // object that is gone.
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent) setWindowModality(Qt::WindowModal);
    const QString name = qs(device_.resolvedName(coordinator.identifyDevice(device_)));
    setWindowTitle(QStringLiteral("Browse ") + name);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->setSizeConstraint(QLayout::SetFixedSize);  // 480 wide (the description's width and margins)

    auto* title = plainLabel(QStringLiteral("Browse ") + name, 15, false, this);
    title->setObjectName(QStringLiteral("title"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setWordWrap(true);
    title->setFixedWidth(440);
    // Room for two lines of the headline; the tooltip carries the name in full when it needs more.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    title->setToolTip(plainTip(name));
    column->addWidget(title);

    auto* description = plainLabel(qs(std::string(ScanBrowserModel::description)), 13, true, this);
    description->setWordWrap(true);
    description->setFixedWidth(440);
    // A wrapped label may be given less height than its text needs, so the height for a width of
    // 440 is set as the minimum.
    description->setMinimumHeight(description->heightForWidth(440));
    column->addWidget(description);

    auto* navigation = new QHBoxLayout;
    navigation->setSpacing(8);
    upButton_ = new QPushButton(this);
    upButton_->setObjectName(QStringLiteral("up"));
    drawUpButton();
    upButton_->setToolTip(QStringLiteral("Open the enclosing folder"));
    upButton_->setAccessibleName(QStringLiteral("Open the enclosing folder"));
    upButton_->setAutoDefault(false);
    connect(upButton_, &QPushButton::clicked, this, &ScanPromptSheet::goUp);
    navigation->addWidget(upButton_);
    location_ = plainLabel(QString(), 11, true, this);
    location_->setObjectName(QStringLiteral("location"));
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    location_->setFont(mono);
    location_->setAccessibleName(QStringLiteral("Current folder"));
    location_->setMinimumWidth(80);
    // A long path must not widen the sheet; render shortens the text to the width the label gets.
    location_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    navigation->addWidget(location_, 1);
    scanHere_ = new QPushButton(QStringLiteral("Scan This Folder"), this);
    scanHere_->setObjectName(QStringLiteral("scanHere"));
    scanHere_->setAutoDefault(false);
    connect(scanHere_, &QPushButton::clicked, this, [this] {
        // The volume list has no path, so there is nothing to scan from it.
        if (model_.path) scanTapped(*model_.path);
    });
    navigation->addWidget(scanHere_);
    column->addLayout(navigation);

    // The list area: a fixed 240 pixels high, the spinner or the rows.
    auto* area = new QWidget(this);
    area->setFixedHeight(240);
    // Shows one of its two pages at a time. render reaches this layout through the parent of
    // loading_, so that widget has to stay a direct child of the area.
    auto* stack = new QStackedLayout(area);
    loading_ = new QWidget(area);
    auto* loadingLayout = new QHBoxLayout(loading_);
    loadingLayout->addStretch(1);
    auto* spinner = new Spinner(16, loading_);
    spinner->setAccessibleName(QStringLiteral("Loading folders…"));
    loadingLayout->addWidget(spinner);
    loadingLayout->addWidget(plainLabel(QStringLiteral("Loading folders…"), 13, true, loading_));
    loadingLayout->addStretch(1);
    stack->addWidget(loading_);
    listArea_ = new QScrollArea(area);
    listArea_->setObjectName(QStringLiteral("list"));
    listArea_->setWidgetResizable(true);
    listArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack->addWidget(listArea_);
    column->addWidget(area);

    outcome_ = plainLabel(QString(), 13, true, this);
    outcome_->setObjectName(QStringLiteral("outcome"));
    outcome_->setWordWrap(true);
    outcome_->setFixedWidth(440);
    column->addWidget(outcome_);
    errorRow_ = new QWidget(this);
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    errorLayout->addWidget(sheetSymbolLabel(QStringLiteral("exclamationmark.triangle"), QColor(0xE0, 0x3B, 0x3B), 16),
                           0, Qt::AlignTop);
    error_ = plainLabel(QString(), 13, false, errorRow_);
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    // The 440 pixels of the column less the 16 of the symbol and the spacing of 6.
    error_->setFixedWidth(418);
    errorLayout->addWidget(error_, 1);
    column->addWidget(errorRow_);

    auto* bottom = new QHBoxLayout;
    working_ = new QWidget(this);
    auto* workingLayout = new QHBoxLayout(working_);
    workingLayout->setContentsMargins(0, 0, 0, 0);
    workingLayout->setSpacing(6);
    workingLayout->addWidget(new Spinner(16, working_));
    workingLayout->addWidget(plainLabel(QStringLiteral("Updating library…"), 13, false, working_));
    working_->setObjectName(QStringLiteral("working"));
    bottom->addWidget(working_);
    bottom->addStretch(1);
    auto* doneButton = new QPushButton(QStringLiteral("Done"), this);
    doneButton->setObjectName(QStringLiteral("done"));
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(doneButton);
    column->addLayout(bottom);

    // Comes after the last widget is made, because render uses them without checking for null.
    render();
    loadVolumes();
}

// Fetches the volume list, which stays in model_.volumes so that goUp can return to it without
// asking the handheld again.
void ScanPromptSheet::loadVolumes() {
    model_.error.reset();
    render();
    if (!coordinator_) return;
    // The reply can come after the sheet was closed and deleted; the QPointer is null by then and
    // the callback stops.
    QPointer<ScanPromptSheet> self(this);
    coordinator_->listVolumes(device_, [self](const std::vector<RemoteFile>& volumes,
                                              const std::optional<std::string>& failure) {
        if (!self) return;
        if (failure) {
            self->model_.error = failure;
        } else {
            self->model_.volumes = volumes;
        }
        // Set after a failure too: the wait is over either way, and the up and scan buttons stay
        // disabled while this is false.
        self->model_.loaded = true;
        self->rebuildRows();
    });
}

// Lists a folder and moves there only if that works. The path and its entries change together in
// the reply, so after a failure the sheet still shows the folder it was in, with the error below.
// Callers set loaded to false first, which brings up the spinner.
void ScanPromptSheet::load(const std::string& path) {
    model_.error.reset();
    render();
    if (!coordinator_) return;
    QPointer<ScanPromptSheet> self(this);
    coordinator_->listRemoteDirectory(path, device_, [self, path](const std::vector<RemoteFile>& entries,
                                                                  const std::optional<std::string>& failure) {
        if (!self) return;
        if (failure) {
            self->model_.error = failure;
        } else {
            self->model_.entries = entries;
            self->model_.path = path;
        }
        self->model_.loaded = true;
        self->rebuildRows();
    });
}

// Opens a volume or a folder alike, as both come as a RemoteFile with a path. It does nothing
// during a scan or an import.
void ScanPromptSheet::descend(const RemoteFile& entry) {
    if (model_.working) return;
    model_.loaded = false;
    render();
    load(entry.path);
}

void ScanPromptSheet::goUp() {
    if (!model_.path) return;
    // Above a volume comes the volume list, not the parent path: from "/storage/emulated" the
    // sheet goes to the list and not to "/storage". The volumes are already in the model, so no
    // request is made and loaded can be true at once.
    if (model_.isVolumeRoot()) {
        model_.path.reset();
        model_.entries.clear();
        model_.loaded = true;
        rebuildRows();
        return;
    }
    model_.loaded = false;
    render();
    load(ScanBrowserModel::parentPath(*model_.path));
}

// Starts a scan of the given folder, which need not be the one shown: the small Scan buttons pass
// a subfolder. The working flag lets one scan or import run at a time, and the rebuild that
// follows disables the row buttons.
void ScanPromptSheet::scanTapped(const std::string& path) {
    if (model_.working || !coordinator_) return;
    model_.working = true;
    // Clears the messages of the last action, so an old result is not read as the result of this
    // one.
    model_.outcome.reset();
    model_.error.reset();
    rebuildRows();
    QPointer<ScanPromptSheet> self(this);
    coordinator_->scan(path, device_, [self, path](std::optional<int> count, const std::optional<std::string>& failure) {
        if (!self) return;
        if (failure) {
            self->model_.error = failure;
        } else {
            // A reply with neither a failure nor a count is worded as zero games: "No supported
            // games under …".
            self->model_.outcome = ScanBrowserModel::scanOutcome(path, count.value_or(0));
        }
        // Has to be reset before the rebuild, since the new rows take their enabled state from it.
        self->model_.working = false;
        self->rebuildRows();
    });
}

// Runs like scanTapped and shares its working flag, so an import also waits for a scan to end. The
// count in the reply is not used; the message names the playlist instead.
void ScanPromptSheet::importTapped(const RemoteFile& playlist) {
    if (model_.working || !coordinator_) return;
    model_.working = true;
    model_.outcome.reset();
    model_.error.reset();
    rebuildRows();
    QPointer<ScanPromptSheet> self(this);
    // A copy for the callback, which runs when the row that was clicked may already have been
    // replaced.
    const std::string name = playlist.name;
    coordinator_->importRemotePlaylist(playlist.path, device_,
                                       [self, name](std::optional<int>, const std::optional<std::string>& failure) {
                                           if (!self) return;
                                           if (failure) {
                                               self->model_.error = failure;
                                           } else {
                                               self->model_.outcome = ScanBrowserModel::importOutcome(name);
                                           }
                                           self->model_.working = false;
                                           self->rebuildRows();
                                       });
}

// Makes the whole list anew from the model: the volumes when there is no path, otherwise folders,
// playlists, the count of other files and the note for an empty folder. Needed after a change to
// the path, the listings or the working flag; for the rest render is enough.
void ScanPromptSheet::rebuildRows() {
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("rows"));
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    const bool working = model_.working;
    if (!model_.path) {
        for (const auto& volume : model_.volumes) {
            auto* row = new RowButton(QStringLiteral("externaldrive"), qs(volume.name), rows);
            row->setObjectName(QStringLiteral("volume"));
            row->setToolTip(plainTip(qs(volume.path)));
            row->setAccessibleName(QStringLiteral("Open ") + qs(volume.name));
            row->setEnabled(!working);
            // The volume is captured by value, because the reference of the loop points into a
            // vector that a later listing can replace.
            connect(row, &QPushButton::clicked, this, [this, volume] { descend(volume); });
            layout->addWidget(row);
        }
    } else {
        for (const auto& folder : model_.directories()) {
            auto* line = new QHBoxLayout;
            auto* row = new RowButton(QStringLiteral("folder"), qs(folder.name), rows);
            row->setObjectName(QStringLiteral("folder"));
            row->setToolTip(plainTip(qs(folder.path)));
            row->setAccessibleName(QStringLiteral("Open folder ") + qs(folder.name));
            row->setEnabled(!working);
            connect(row, &QPushButton::clicked, this, [this, folder] { descend(folder); });
            line->addWidget(row, 1);
            auto* scan = miniButton(QStringLiteral("Scan"), QStringLiteral("Scan folder ") + qs(folder.name), rows);
            scan->setObjectName(QStringLiteral("scanFolder"));
            scan->setEnabled(!working);
            connect(scan, &QPushButton::clicked, this, [this, folder] { scanTapped(folder.path); });
            line->addWidget(scan);
            layout->addLayout(line);
        }
        // Playlists have no row button, as they cannot be opened; only their Import button acts.
        for (const auto& playlist : model_.playlists()) {
            auto* line = new QHBoxLayout;
            line->setContentsMargins(6, 2, 0, 2);
            line->addWidget(sheetSymbolLabel(QStringLiteral("list.bullet.rectangle"), sheetTextRule, 16));
            auto* label = plainLabel(qs(playlist.name), 13, false, rows);
            label->setObjectName(QStringLiteral("playlist"));
            label->setToolTip(plainTip(qs(playlist.path)));
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->addWidget(label, 1);
            auto* import = miniButton(QStringLiteral("Import"), QStringLiteral("Import playlist ") + qs(playlist.name), rows);
            import->setObjectName(QStringLiteral("importPlaylist"));
            import->setEnabled(!working);
            connect(import, &QPushButton::clicked, this, [this, playlist] { importTapped(playlist); });
            line->addWidget(import);
            layout->addLayout(line);
        }
        // The other files are only counted, and the line is left out when there are none, as the
        // text is then empty.
        if (const auto count = model_.fileCountText(); !count.empty()) {
            auto* files = plainLabel(qs(count), 11, true, rows);
            files->setObjectName(QStringLiteral("fileCount"));
            files->setContentsMargins(6, 4, 0, 0);
            layout->addWidget(files);
        }
        if (model_.isEmptyFolder()) {
            auto* empty = plainLabel(QStringLiteral("Empty folder"), 11, true, rows);
            empty->setObjectName(QStringLiteral("emptyFolder"));
            empty->setContentsMargins(6, 4, 0, 0);
            layout->addWidget(empty);
        }
    }
    // Takes up the spare height, so a few rows stay together at the top.
    layout->addStretch(1);
    // The scroll area takes ownership of the new widget and deletes the one before, with its rows
    // and their connections. The layout is filled first, as a scroll area expects its widget's
    // layout to be in place.
    listArea_->setWidget(rows);
    rows_ = rows;
    render();
}

// Brings the lasting widgets into line with the model without touching the rows. It can be called
// at any time after construction and as often as needed, since it only reads the model.
void ScanPromptSheet::render() {
    const bool working = model_.working;
    const bool loaded = model_.loaded;
    // Going up is off at the volume list, which has nothing above it, and while a listing, a scan
    // or an import is under way.
    upButton_->setEnabled(model_.path && !working && loaded);
    const QString where = qs(model_.location());
    // Cuts from the left, because the end of a path tells where one is. The label can still be
    // narrower than its minimum before the first layout, hence the floor of 80. The tooltip and
    // the accessible description carry the full path.
    location_->setText(location_->fontMetrics().elidedText(where, Qt::ElideLeft, std::max(80, location_->width())));
    location_->setToolTip(plainTip(where));
    location_->setAccessibleDescription(where);
    scanHere_->setVisible(model_.path.has_value());
    scanHere_->setEnabled(!working && loaded);
    scanHere_->setToolTip(plainTip((QStringLiteral("Scan ") + where)));
    auto* stack = static_cast<QStackedLayout*>(loading_->parentWidget()->layout());
    // An error takes precedence over the spinner, so a failure never leaves the sheet looking
    // busy. The cast gives both branches the type QWidget*.
    stack->setCurrentWidget(!loaded && !model_.error ? loading_ : static_cast<QWidget*>(listArea_));
    outcome_->setVisible(model_.outcome.has_value());
    outcome_->setText(model_.outcome ? qs(*model_.outcome) : QString());
    // Hidden rows take no room, so the sheet, whose size follows its layout, grows and shrinks
    // with its messages.
    errorRow_->setVisible(model_.error.has_value());
    error_->setText(model_.error ? qs(*model_.error) : QString());
    working_->setVisible(working);
}

}  // namespace vantle::app
