#include "App/AppIconPane.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "Design/AppIconPaneModel.hpp"
#include "Design/AppearancePreferences.hpp"
#include "Design/QtDesign.hpp"
#include "Design/SettingsKit.hpp"

namespace vantle::app {
namespace {

// The variant's preview, or a swatch painted from its colours when it has no raster.
QPixmap artwork(const AppIconCatalog& catalog, const std::optional<AppIconVariant>& variant, bool lettering, int size) {
    if (variant) {
        if (const auto image = catalog.loadVariant(variant->id, lettering, true)) {
            return toQIcon(image).pixmap(size, size);
        }
    }
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const double inset = size * 0.06;
    shape.addRoundedRect(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), size * 0.2, size * 0.2);
    QLinearGradient gradient(0, 0, 0, size);
    const auto& shell = variant ? variant->shell : std::vector<std::string>{};
    gradient.setColorAt(0, themeColour(AppIconSwatch::color(shell.empty() ? "" : shell.front())));
    gradient.setColorAt(1, themeColour(AppIconSwatch::color(shell.empty() ? "" : shell.back())));
    painter.fillPath(shape, gradient);
    if (variant) {
        painter.setBrush(themeColour(AppIconSwatch::color(variant->button)));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(size * 0.7, size * 0.72), size * 0.07, size * 0.07);
    }
    return pixmap;
}

QLabel* sideLabel(IconSide side, bool current, bool showsSaved) {
    QString text = side == IconSide::light ? QStringLiteral("Light") : QStringLiteral("Dark");
    if (current) text += QStringLiteral(" · In use");
    else if (showsSaved) text += QStringLiteral(" · Saved");
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    if (!current) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

AppIconPane::AppIconPane(AppearancePreferences* appearance, QWidget* parent)
    : QWidget(parent), appearance_(appearance) {
    setObjectName(QStringLiteral("appIconPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 24, 24, 36);
    auto* column = new QWidget(content);
    column->setMaximumWidth(860);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(22);
    centre->addWidget(column, 1, Qt::AlignTop);
    scroll->setWidget(content);

    layout->addWidget(makeSettingsPageHeader(
        QStringLiteral("App Icon"), QStringLiteral("Choose a light and dark icon for Vantle in the taskbar and app switcher.")));
    dynamic_ = new QWidget(column);
    dynamicLayout_ = new QVBoxLayout(dynamic_);
    dynamicLayout_->setContentsMargins(0, 0, 0, 0);
    dynamicLayout_->setSpacing(22);

    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("iconSearch"));
    search_->setPlaceholderText(QStringLiteral("Search icons"));
    search_->setAccessibleName(QStringLiteral("Search systems or colors"));
    search_->setClearButtonEnabled(true);
    search_->setFixedSize(220, 26);
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });

    layout->addWidget(dynamic_);
    layout->addStretch(1);
    if (appearance_) {
        QPointer<AppIconPane> guard(this);
        appearance_->addObserver([guard] {
            if (guard) QMetaObject::invokeMethod(guard, [guard] { if (guard) guard->rebuild(); }, Qt::QueuedConnection);
        });
    }
    rebuild();
}

void AppIconPane::rebuild() {
    // The search field survives the rebuild (it keeps its focus and text).
    search_->setParent(nullptr);
    while (auto* item = dynamicLayout_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (!appearance_) return;
    const auto& catalog = appearance_->catalog();
    const auto mode = appearance_->iconMode();
    const auto style = appearance_->systemIconStyle();
    const bool lettering = appearance_->showsLettering();

    auto* block = new QWidget;
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(10);
    auto* control = new AppearanceSegmentedControl(QStringLiteral("Icon appearance"));
    control->setObjectName(QStringLiteral("iconAppearance"));
    control->setToolTip(QStringLiteral("System follows the desktop. Light or Dark keeps one icon."));
    control->setSelection(AppIconPaneModel::controlValue(mode, appearance_->appAppearance()));
    connect(control, &AppearanceSegmentedControl::changed, this,
            [this](AppAppearanceMode value) { appearance_->setIconMode(AppIconPaneModel::modeForControl(value)); });
    blockLayout->addWidget(control);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    for (const auto side : {IconSide::light, IconSide::dark}) {
        const auto& id = side == IconSide::light ? appearance_->lightIconID() : appearance_->darkIconID();
        const auto variant = catalog.variant(id);
        const AppIconRow* row = nullptr;
        for (const auto& r : catalog.rows()) {
            if (r.light.id == id || r.dark.id == id) {
                row = &r;
                break;
            }
        }
        const bool current = AppIconPaneModel::isCurrentIcon(mode, style, side);
        auto* card = new SettingsCard;
        card->setObjectName(side == IconSide::light ? QStringLiteral("lightCard") : QStringLiteral("darkCard"));
        auto* inner = new QWidget;
        inner->setMinimumHeight(104);
        auto* innerLayout = new QHBoxLayout(inner);
        innerLayout->setContentsMargins(12, 10, 12, 10);
        innerLayout->setSpacing(8);
        auto* art = new QLabel;
        art->setPixmap(artwork(catalog, variant, lettering, 84));
        innerLayout->addWidget(art);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(sideLabel(side, current, true));
        auto* system = new QLabel(row ? QString::fromStdString(row->system) : QStringLiteral("Vantle"));
        QFont systemFont = system->font();
        systemFont.setPixelSize(15);
        systemFont.setWeight(QFont::DemiBold);
        system->setFont(systemFont);
        texts->addWidget(system);
        auto* name = new QLabel(variant ? QString::fromStdString(variant->name) : QStringLiteral("Original"));
        name->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(name);
        texts->addStretch(1);
        innerLayout->addLayout(texts, 1);
        card->add(inner);
        cards->addWidget(card, 1);
    }
    blockLayout->addLayout(cards);

    auto* descriptionRow = new QHBoxLayout;
    auto* description = new QLabel(QString::fromStdString(AppIconPaneModel::appearanceDescription(mode, style)));
    description->setObjectName(QStringLiteral("iconDescription"));
    description->setForegroundRole(QPalette::PlaceholderText);
    descriptionRow->addWidget(description);
    descriptionRow->addStretch(1);
    auto* marks = new QCheckBox(QStringLiteral("Button marks"));
    marks->setObjectName(QStringLiteral("buttonMarks"));
    marks->setToolTip(QStringLiteral("Show controller letters and symbols on the icons."));
    marks->setChecked(lettering);
    connect(marks, &QCheckBox::toggled, this, [this](bool on) { appearance_->setShowsLettering(on); });
    descriptionRow->addWidget(marks);
    blockLayout->addLayout(descriptionRow);
    dynamicLayout_->addWidget(block);

    auto* filterRow = new QWidget;
    auto* filterLayout = new QHBoxLayout(filterRow);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(0);
    filterRow->setStyleSheet(segmentStyle());
    auto* group = new QButtonGroup(filterRow);
    int index = 0;
    for (const auto filter : allIconGroupFilters) {
        auto* button = new QPushButton(QString::fromStdString(std::string(rawValue(filter))));
        button->setCheckable(true);
        button->setChecked(filter == filter_);
        button->setMinimumWidth(84);
        group->addButton(button, index++);
        filterLayout->addWidget(button);
    }
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        filter_ = allIconGroupFilters[id];
        QMetaObject::invokeMethod(this, &AppIconPane::rebuild, Qt::QueuedConnection);
    });
    filterLayout->addSpacing(16);
    filterLayout->addStretch(1);
    filterLayout->addWidget(search_);
    dynamicLayout_->addWidget(filterRow);

    const auto sections = AppIconPaneModel::sections(catalog.rows(), filter_, search_->text().toStdString());
    if (sections.empty()) {
        auto* none = new QLabel(QStringLiteral("No Results for “%1”").arg(search_->text()));
        none->setObjectName(QStringLiteral("noResults"));
        none->setAlignment(Qt::AlignCenter);
        none->setForegroundRole(QPalette::PlaceholderText);
        dynamicLayout_->addWidget(none);
    }
    for (const auto& section : sections) {
        auto* block2 = new QWidget;
        block2->setObjectName(QString::fromStdString(section.id()));
        auto* sectionLayout = new QVBoxLayout(block2);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        sectionLayout->setSpacing(8);
        auto* title = new QLabel(QString::fromStdString(section.group));
        QFont titleFont = title->font();
        titleFont.setPixelSize(12);
        titleFont.setWeight(QFont::DemiBold);
        title->setFont(titleFont);
        title->setForegroundRole(QPalette::PlaceholderText);
        sectionLayout->addWidget(title);
        auto* labels = new QHBoxLayout;
        labels->setSpacing(12);
        for (const auto side : {IconSide::light, IconSide::dark}) {
            labels->addWidget(sideLabel(side, AppIconPaneModel::isCurrentIcon(mode, style, side), false), 1);
        }
        sectionLayout->addLayout(labels);
        for (const auto& row : section.rows) {
            auto* pair = new QHBoxLayout;
            pair->setSpacing(12);
            for (const auto side : {IconSide::light, IconSide::dark}) {
                const auto& variant = side == IconSide::light ? row.light : row.dark;
                const auto& chosen = side == IconSide::light ? appearance_->lightIconID() : appearance_->darkIconID();
                auto* tile = new QToolButton;
                tile->setObjectName(QString::fromStdString(variant.id));
                tile->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
                tile->setIconSize(QSize(56, 56));
                tile->setIcon(QIcon(artwork(catalog, variant, lettering, 56)));
                tile->setText(QString::fromStdString(row.system + "\n" + variant.name));
                tile->setCheckable(true);
                tile->setChecked(chosen == variant.id);
                tile->setAutoRaise(true);
                tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                tile->setMinimumHeight(68);
                const std::string id = variant.id;
                connect(tile, &QToolButton::clicked, this, [this, side, id] {
                    if (side == IconSide::light) appearance_->setLightIconID(id);
                    else appearance_->setDarkIconID(id);
                });
                pair->addWidget(tile, 1);
            }
            sectionLayout->addLayout(pair);
        }
        dynamicLayout_->addWidget(block2);
    }
}

}  // namespace vantle::app
